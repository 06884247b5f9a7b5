#pragma once
// The hand-over onto the Qt GUI thread (create it on that thread, after the application object).

#include <memory>

#include "platform/MainThread.h"

class QObject;

namespace pellion {

class QtMainThread : public MainThread {
public:
  QtMainThread();
  ~QtMainThread() override;
  bool ServeUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) override;

protected:
  void Wake() override;

private:
  // Queued wake-ups are bound to this object: they are dropped, never run, once it is gone.
  std::unique_ptr<QObject> wakeContext_;
};

} // namespace pellion
