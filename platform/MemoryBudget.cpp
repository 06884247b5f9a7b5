/*
 * A byte budget shared by threads: a mutex-guarded count charged against a fixed capacity, with
 * waiters on a condition variable that a release wakes. A charge can fail at once (TryCharge),
 * wait while polling for cancellation and an optional time limit (Charge), or go past the capacity
 * (ChargeAnyway), after which Available reads zero until enough is released. TMemoryCharge records
 * the bytes it took from one budget, hands them on when moved, and gives them back in Reset.
 */
#include "platform/MemoryBudget.h"

#include <algorithm>
#include <utility>

namespace pellion {

TMemoryBudget::TMemoryBudget(size_t capacity) : capacity_(capacity) {}

TMemoryBudget& TMemoryBudget::Agent() {
  // A function-local static, so it is built once, on the first call, even when several threads
  // call at once.
  static TMemoryBudget budget(kAgentMemoryBudget);
  return budget;
}

size_t TMemoryBudget::Charged() const {
  std::lock_guard<std::mutex> lock(lock_);
  return charged_;
}

size_t TMemoryBudget::Available() const {
  std::lock_guard<std::mutex> lock(lock_);
  // ChargeAnyway can push charged_ past capacity_; the check keeps the unsigned subtraction from
  // wrapping.
  return charged_ >= capacity_ ? 0 : capacity_ - charged_;
}

bool TMemoryBudget::TryCharge(size_t bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!Fits(bytes))
    return false;
  charged_ += bytes;
  return true;
}

void TMemoryBudget::ChargeAnyway(size_t bytes) noexcept {
  std::lock_guard<std::mutex> lock(lock_);
  charged_ += bytes;
}

bool TMemoryBudget::Charge(size_t bytes, const std::function<bool()>& cancelled,
                           std::chrono::milliseconds maxWait) {
  if (!CanEverHold(bytes))
    return false;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  // The unbounded case is kept apart because start plus the maximum would overflow the clock's
  // duration.
  const bool bounded = maxWait != std::chrono::milliseconds::max();
  for (;;) {
    if (cancelled && cancelled())
      return false;
    std::unique_lock<std::mutex> lock(lock_);
    if (Fits(bytes)) {
      charged_ += bytes;
      return true;
    }
    // Each wait lasts at most one poll interval, so `cancelled` is asked again even when no
    // release arrives. A bounded wait is also cut to the time left.
    auto wait = std::chrono::duration_cast<Clock::duration>(kBudgetWaitPoll);
    if (bounded) {
      const auto left = start + maxWait - Clock::now();
      if (left <= Clock::duration::zero())
        return false;
      wait = std::min(wait, left);
    }
    // Woken by a release (or WakeWaiters): ask `cancelled` again outside the lock either way.
    released_.wait_for(lock, wait);
  }
}

void TMemoryBudget::Release(size_t bytes) noexcept {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Clamped: releasing 150 bytes when 100 are charged leaves 0 rather than wrapping.
    charged_ -= std::min(bytes, charged_);
  }
  released_.notify_all();
}

void TMemoryBudget::WakeWaiters() noexcept {
  { std::lock_guard<std::mutex> lock(lock_); }
  released_.notify_all();
}

TMemoryCharge::TMemoryCharge(TMemoryCharge&& other) noexcept
    : budget_(other.budget_), bytes_(std::exchange(other.bytes_, 0)),
      taken_(std::exchange(other.taken_, false)) {}

TMemoryCharge& TMemoryCharge::operator=(TMemoryCharge&& other) noexcept {
  if (this != &other) {
    // This charge's old bytes go back to its old budget before it takes over the other's.
    Reset();
    budget_ = other.budget_;
    bytes_ = std::exchange(other.bytes_, 0);
    taken_ = std::exchange(other.taken_, false);
  }
  return *this;
}

TMemoryCharge TMemoryCharge::TryTake(TMemoryBudget& budget, size_t bytes) {
  TMemoryCharge charge(budget);
  // On failure the charge still names the budget, with no bytes, so TryGrow or Grow can use it
  // later.
  if (budget.TryCharge(bytes)) {
    charge.bytes_ = bytes;
    charge.taken_ = true;
  }
  return charge;
}

TMemoryCharge TMemoryCharge::TakeAnyway(TMemoryBudget& budget, size_t bytes) noexcept {
  TMemoryCharge charge(budget);
  budget.ChargeAnyway(bytes);
  charge.bytes_ = bytes;
  charge.taken_ = true;
  return charge;
}

TMemoryCharge TMemoryCharge::Take(TMemoryBudget& budget, size_t bytes,
                                  const std::function<bool()>& cancelled,
                                  std::chrono::milliseconds maxWait) {
  TMemoryCharge charge(budget);
  if (budget.Charge(bytes, cancelled, maxWait)) {
    charge.bytes_ = bytes;
    charge.taken_ = true;
  }
  return charge;
}

bool TMemoryCharge::TryGrow(size_t bytes) {
  if (!budget_ || !budget_->TryCharge(bytes))
    return false;
  bytes_ += bytes;
  taken_ = true;
  return true;
}

bool TMemoryCharge::Grow(size_t bytes, const std::function<bool()>& cancelled,
                         std::chrono::milliseconds maxWait) {
  if (!budget_ || !budget_->Charge(bytes, cancelled, maxWait))
    return false;
  bytes_ += bytes;
  taken_ = true;
  return true;
}

void TMemoryCharge::GrowAnyway(size_t bytes) noexcept {
  if (!budget_)
    return;
  budget_->ChargeAnyway(bytes);
  bytes_ += bytes;
  taken_ = true;
}

void TMemoryCharge::Shrink(size_t bytes) noexcept {
  // Clamped to what is held: a charge of 100 asked to shrink by 150 releases 100.
  bytes = std::min(bytes, bytes_);
  if (bytes == 0)
    return;
  bytes_ -= bytes;
  budget_->Release(bytes);
}

void TMemoryCharge::Reset() noexcept {
  if (budget_ && bytes_ > 0)
    budget_->Release(bytes_);
  bytes_ = 0;
  taken_ = false;
}

} // namespace pellion
