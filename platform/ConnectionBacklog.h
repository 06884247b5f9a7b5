#pragma once
// What one page's connection has taken on from the page and not yet finished, in bytes.
//
// One counter holds everything on its way to the page: the replies queued for it (which the
// connection counts itself, from queueing until written or dropped) and what the page's device
// links have read from their devices for it (which each link's reader counts in before it reads,
// TakeLinkRoom, and out once its reply is queued). While that total is at or over
// kMaxConnectionBacklog the connection reads nothing more from the page, so TCP holds a page that
// does not read back. The links' readers stop at kMaxLinkRepliesWaiting, far below: the links,
// however many, hold their devices back before they could hold the page's own requests.
//
// Apart from it, the writes the page's links hold for their devices (AddWrites): counted, never
// a reason to stop reading the page; a write that would take them past kMaxLinkWritesWaiting is
// refused instead (unless none waits).
//
// The links' data and writes are charged to the agent's memory budget too
// (platform/MemoryBudget.h): a reader whose room the budget has not got waits for it as for the
// page; a write it has no room for is refused.
//
// Counting in: every Add needs its Remove, every taken room its GiveLinkRoom, every added write
// its RemoveWrites, with the same count, from any thread, also after the connection has ended.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "platform/InputLimits.h"

namespace pellion {

class TConnectionBacklog {
public:
  void Add(size_t bytes);
  // Wakes the connection when this brings the total under the bound.
  void Remove(size_t bytes);
  // At or over the bound: the connection reads nothing from the page.
  bool Full() const;
  size_t Waiting() const;
  // Set by the connection: how a Remove from another thread ends its wait. Runs under the
  // backlog's lock, so it takes no lock of its own and does not throw.
  void SetWake(std::function<void()> wake);

  // A link's reader, before it reads up to `bytes` from its device: counts them in once they fit
  // under kMaxLinkRepliesWaiting (or nothing is on its way), waiting for the page meanwhile.
  // False (nothing counted) once `stop` holds (asked at least every kWriteCheck and at every
  // WakeLinkReaders) or the connection has ended. What the read did not fill is given back at
  // once, the rest once the reply made of it is queued (and counted as a reply).
  bool TakeLinkRoom(size_t bytes, const std::function<bool()>& stop);
  // TakeLinkRoom without waiting.
  bool TryTakeLinkRoom(size_t bytes);
  void GiveLinkRoom(size_t bytes);
  // Makes every waiting TakeLinkRoom ask its `stop` again (a link that closes).
  void WakeLinkReaders();
  // The connection has ended: the links' readers wait for it no longer.
  void End();

  // Counts in a link's write queued for its device; false (nothing counted) when it would take
  // the page's writes past kMaxLinkWritesWaiting while others wait, or the agent's budget has
  // no room for it.
  bool AddWrites(size_t bytes);
  void RemoveWrites(size_t bytes);
  size_t Writes() const;

private:
  // Under the lock: room in the page's bound and the agent's budget, charged there when taken.
  bool TakeRoomLocked(size_t bytes);

  mutable std::mutex lock_;
  std::condition_variable left_;
  size_t waiting_ = 0;
  size_t writes_ = 0;
  bool ended_ = false;
  std::function<void()> wake_;
};

} // namespace pellion
