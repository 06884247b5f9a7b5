#pragma once
// What one page's connection has taken on from the page and not yet finished, in bytes: the
// replies on their way to the page, and whatever a producer counts in besides (a device link's
// writes queued for its device). While the total is at or over kMaxConnectionBacklog, the
// connection reads nothing more from the page, so TCP holds the page back instead of the agent
// holding everything the page sends and everything it causes.
//
// Counting in: Add(n) when the work is taken on, Remove(n) with the same n once it is done or
// dropped; every Add needs its Remove, from any thread, also after the connection has ended.
// The connection counts its queued replies itself (from queueing until written or dropped).
// A producer that stops while it still has bytes counted in removes them then (a link that is
// closed with writes still queued).
//
// While reading is held, the page's next messages (its close frame too) are not read; the
// connection's look ahead of a busy handler (IWebSocketConnection::TextArrivedMeanwhile) still
// sees them. A single piece of work may pass the bound: reading stops after it, not before.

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

private:
  mutable std::mutex lock_;
  size_t waiting_ = 0;
  std::function<void()> wake_;
};

} // namespace pellion
