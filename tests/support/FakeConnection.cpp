/*
 * Records every frame the dispatcher sends in a list guarded by a mutex and wakes waiters on each
 * new one. Deliver and Close run the connection's events directly on the caller's thread. Frames,
 * Texts and ClearFrames work on that shared list, and WaitForFrames blocks on the condition
 * variable until enough frames arrive.
 */
#include "support/FakeConnection.h"

#include <chrono>

#include "platform/Stream.h"

namespace pellion::test {

void FakeConnection::SendText(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(Frame{false, text, {}});
  }
  // Notified after unlocking, waking every waiter to recheck its count.
  changed_.notify_all();
}

void FakeConnection::SendBinary(const std::vector<uint8_t>& bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(Frame{true, {}, bytes});
  }
  changed_.notify_all();
}

void FakeConnection::Deliver(const std::string& text) {
  if (OnTextMessage)
    OnTextMessage(text);
}

void FakeConnection::Deliver(const std::vector<uint8_t>& bytes) {
  if (OnBinaryMessage)
    OnBinaryMessage(std::make_shared<TMemoryStream>(bytes));
}

void FakeConnection::Close() {
  // Moved out first, so OnClose is left empty and runs at most once, even if Close is called
  // again.
  auto onClose = std::move(OnClose);
  if (onClose)
    onClose();
  OnTextMessage = nullptr;
  OnBinaryMessage = nullptr;
}

std::vector<FakeConnection::Frame> FakeConnection::Frames() {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

std::vector<std::string> FakeConnection::Texts() {
  std::vector<std::string> texts;
  for (const Frame& frame : Frames())
    if (!frame.binary)
      texts.push_back(frame.text);
  return texts;
}

bool FakeConnection::WaitForFrames(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // With the predicate form it returns true at once when the count is already reached, and false
  // after 60 s.
  return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return frames_.size() >= count; });
}

void FakeConnection::ClearFrames() {
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.clear();
}

} // namespace pellion::test
