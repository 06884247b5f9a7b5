#pragma once
// A link's writes to its device, off the page's connection thread: the page's texts wait in a
// queue in their order and one thread of the link's own writes them as the device takes them, so
// that a device that pauses or reads slowly holds only its own link, never the page's other
// requests and links.
//
// What waits counts in the page's writes (TConnectionBacklog::AddWrites) from its queueing until
// it is written or dropped; a text that does not fit there is refused at once, so the queue never
// holds the page.
//
// Lifetime: the thread starts with the first text. Stop (and the destructor) ends the write under
// way at its next check, drops what waits and joins the thread; the owner stops the writer
// before it lets go of the device, never on the writer's own thread. The failure callback runs on
// the writer's thread, never under the writer's lock.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/ConnectionBacklog.h"
#include "platform/Thread.h"

namespace pellion {

class TLinkWriter {
public:
  // Writes all of `bytes`, giving up once `stopped` holds (asked while it waits); "" once
  // written or stopped, else the failure's text for the page. May raise: its text is the failure.
  using TWrite =
      std::function<std::string(const std::string& bytes, const std::function<bool()>& stopped)>;
  // After a failure the writer drops what waits and takes nothing more.
  using TFailed = std::function<void(const std::string& failure)>;

  // `backlog` may be null (nothing to count in).
  TLinkWriter(TWrite write, TFailed failed, std::shared_ptr<TConnectionBacklog> backlog);
  ~TLinkWriter();
  TLinkWriter(const TLinkWriter&) = delete;
  TLinkWriter& operator=(const TLinkWriter&) = delete;

  enum class TQueued { Queued, Refused, Ended };
  // Queues the text behind those waiting: Refused when the page's writes have no room for it,
  // Ended (nothing done) once stopped or failed.
  TQueued Queue(std::string bytes);
  // Bytes queued and not yet written (the text under way counts until it is done).
  size_t Waiting() const;
  // Waits up to `most` while `bound` bytes or more wait; true once fewer do.
  bool WaitBelow(size_t bound, std::chrono::milliseconds most);
  // Ends the write under way at its next check and drops what waits, without waiting for the
  // thread (Stop then joins it), so that many links end together.
  void BeginStop();
  void Stop();

private:
  void Run();

  // Takes `bytes` off what waits (under the lock) and out of the page's writes.
  void Done(size_t bytes, std::unique_lock<std::mutex>& lock);

  TWrite write_;
  TFailed failed_;
  const std::shared_ptr<TConnectionBacklog> backlog_;
  mutable std::mutex lock_;
  std::condition_variable queued_;
  std::condition_variable drained_;
  std::deque<std::string> texts_;
  size_t waiting_ = 0;
  bool stopping_ = false;
  bool broken_ = false;
  std::unique_ptr<Thread> thread_;
};

} // namespace pellion
