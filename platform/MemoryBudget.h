#pragma once
// The memory that pages' input makes the agent hold, counted for the whole agent: message
// buffers, the parse of a message, replies and link data queued for a page, decoded pages. Each
// connection's own bounds hold one page; this one holds their sum, so that many pages together
// cannot take the machine's memory (or the address space the agent runs in) and end every page
// with a failed allocation.
//
// A charge is taken before the memory is (TryCharge, or Charge that waits for room) and released
// with the same count once the memory is freed or handed on to someone who charges it himself.
// TMemoryCharge does the release by itself: it holds what it took and gives it back when it is
// reset, destroyed, or moved from. Release and the destructor never allocate nor throw, so they
// are safe on a path that unwinds from a failed allocation.
//
// Thread-safe; charges may be taken on one thread and released on another.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "platform/InputLimits.h"

namespace pellion {

class TMemoryBudget {
public:
  explicit TMemoryBudget(size_t capacity);
  TMemoryBudget(const TMemoryBudget&) = delete;
  TMemoryBudget& operator=(const TMemoryBudget&) = delete;

  // The one budget of the agent, of kAgentMemoryBudget bytes.
  static TMemoryBudget& Agent();

  size_t Capacity() const { return capacity_; }
  size_t Charged() const;
  // What could be charged now without waiting.
  size_t Available() const;
  // False for a size no wait can make room for: refuse it at once.
  bool CanEverHold(size_t bytes) const { return bytes <= capacity_; }

  // Charges `bytes` when they fit now; false (nothing charged) otherwise.
  bool TryCharge(size_t bytes);
  // Charges `bytes`, waiting for room while they do not fit; false (nothing charged) when they
  // never can (CanEverHold), when `cancelled()` holds (asked at once, again at every release and
  // at least every kBudgetWaitPoll), or once `maxWait` has passed. `cancelled` runs without the
  // budget's lock held and may be empty.
  bool Charge(size_t bytes, const std::function<bool()>& cancelled,
              std::chrono::milliseconds maxWait = std::chrono::milliseconds::max());
  // Charges `bytes` whether they fit or not: memory already held, or made by a step that must
  // not wait (a reply produced on the connection's own thread). Past the capacity nothing else
  // fits until enough is released.
  void ChargeAnyway(size_t bytes) noexcept;
  // Gives back what a charge took. Never throws, never allocates.
  void Release(size_t bytes) noexcept;
  // Wakes every waiting Charge so that it asks its `cancelled` again (a connection that ends).
  void WakeWaiters() noexcept;

  // How often a waiting Charge asks its `cancelled` while nothing is released.
  static constexpr std::chrono::milliseconds kBudgetWaitPoll{100};

private:
  // Under lock_.
  bool Fits(size_t bytes) const { return charged_ <= capacity_ && bytes <= capacity_ - charged_; }

  const size_t capacity_;
  mutable std::mutex lock_;
  std::condition_variable released_;
  size_t charged_ = 0;
};

// What one holder has charged to a budget; given back when it is reset, destroyed or moved from.
class TMemoryCharge {
public:
  TMemoryCharge() = default;
  explicit TMemoryCharge(TMemoryBudget& budget) : budget_(&budget) {}
  ~TMemoryCharge() { Reset(); }
  TMemoryCharge(TMemoryCharge&& other) noexcept;
  TMemoryCharge& operator=(TMemoryCharge&& other) noexcept;
  TMemoryCharge(const TMemoryCharge&) = delete;
  TMemoryCharge& operator=(const TMemoryCharge&) = delete;

  // A charge of `bytes` when they fit now, else an empty one (Bytes() 0, !Taken()).
  static TMemoryCharge TryTake(TMemoryBudget& budget, size_t bytes);
  // A charge of `bytes` once they fit (TMemoryBudget::Charge), else an empty one.
  static TMemoryCharge Take(TMemoryBudget& budget, size_t bytes,
                            const std::function<bool()>& cancelled,
                            std::chrono::milliseconds maxWait = std::chrono::milliseconds::max());

  // A charge of `bytes` taken whether they fit or not (TMemoryBudget::ChargeAnyway).
  static TMemoryCharge TakeAnyway(TMemoryBudget& budget, size_t bytes) noexcept;

  // Adds `bytes` to this charge when they fit now; false (the charge as it was) otherwise.
  bool TryGrow(size_t bytes);
  // Adds `bytes`, waiting for room as TMemoryBudget::Charge does.
  bool Grow(size_t bytes, const std::function<bool()>& cancelled,
            std::chrono::milliseconds maxWait = std::chrono::milliseconds::max());
  // Adds `bytes` whether they fit or not.
  void GrowAnyway(size_t bytes) noexcept;
  // Gives back `bytes` of this charge (at most all of it).
  void Shrink(size_t bytes) noexcept;
  // Gives back all of it.
  void Reset() noexcept;

  size_t Bytes() const { return bytes_; }
  // A charge was taken (TryTake or Take succeeded), even one of 0 bytes.
  bool Taken() const { return taken_; }
  TMemoryBudget* Budget() const { return budget_; }

private:
  TMemoryBudget* budget_ = nullptr;
  size_t bytes_ = 0;
  bool taken_ = false;
};

} // namespace pellion
