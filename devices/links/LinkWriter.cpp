/*
 * Runs one link's writes on a thread of its own. Queue counts each text into the page's backlog
 * and appends it. Run takes the texts one at a time and writes them outside the lock. Done takes
 * finished bytes back out and wakes WaitBelow. stopping_ and broken_ close both the queue and the
 * thread, and Stop joins the thread.
 */
#include "devices/links/LinkWriter.h"

#include <exception>

namespace pellion {

TLinkWriter::TLinkWriter(TWrite write, TFailed failed, std::shared_ptr<TConnectionBacklog> backlog)
    : write_(std::move(write)), failed_(std::move(failed)), backlog_(std::move(backlog)) {}

TLinkWriter::~TLinkWriter() {
  Stop();
}

TLinkWriter::TQueued TLinkWriter::Queue(std::string bytes) {
  if (bytes.empty())
    return TQueued::Queued;
  {
    std::lock_guard lock(lock_);
    if (stopping_ || broken_)
      return TQueued::Ended;
    // Counted before the writer can take it (and count it out).
    if (backlog_ && !backlog_->AddWrites(bytes.size()))
      return TQueued::Refused;
    waiting_ += bytes.size();
    texts_.push_back(std::move(bytes));
  }
  queued_.notify_one();
  // Started by the owner's thread only, after the first text is in place.
  if (!thread_)
    thread_ = std::make_unique<Thread>([this] { Run(); });
  return TQueued::Queued;
}

size_t TLinkWriter::Waiting() const {
  std::lock_guard lock(lock_);
  return waiting_;
}

bool TLinkWriter::WaitBelow(size_t bound, std::chrono::milliseconds most) {
  std::unique_lock lock(lock_);
  return drained_.wait_for(lock, most, [&] { return waiting_ < bound; });
}

void TLinkWriter::Done(size_t bytes, std::unique_lock<std::mutex>& lock) {
  waiting_ -= bytes;
  lock.unlock();
  if (backlog_)
    backlog_->RemoveWrites(bytes);
  drained_.notify_all();
}

void TLinkWriter::BeginStop() {
  {
    std::unique_lock lock(lock_);
    stopping_ = true;
    texts_.clear();
    // This also counts out the text under way. With 100 bytes being written and 200 waiting,
    // Done(300) leaves waiting_ at 0, so Run must not count that text again.
    Done(waiting_, lock);
  }
  queued_.notify_all();
}

void TLinkWriter::Stop() {
  BeginStop();
  if (thread_) {
    thread_->Join();
    thread_.reset();
  }
}

void TLinkWriter::Run() {
  // stopping_ is read under the lock on each check, because BeginStop may set it from another
  // thread while write_ waits.
  auto stopped = [this] {
    std::lock_guard lock(lock_);
    return stopping_;
  };
  for (;;) {
    std::string text;
    {
      std::unique_lock lock(lock_);
      queued_.wait(lock, [this] { return stopping_ || !texts_.empty(); });
      if (stopping_)
        return;
      text = std::move(texts_.front());
      texts_.pop_front();
    }
    std::string failure;
    try {
      failure = write_(text, stopped);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    std::unique_lock lock(lock_);
    // Stop has counted out everything.
    if (stopping_)
      return;
    if (failure.empty()) {
      Done(text.size(), lock);
      continue;
    }
    broken_ = true;
    texts_.clear();
    // Done releases the lock, so failed_ runs without the writer's lock held.
    Done(waiting_, lock);
    failed_(failure);
    return;
  }
}

} // namespace pellion
