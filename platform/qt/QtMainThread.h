#pragma once
// The hand-over onto the Qt GUI thread (create it on that thread, after the application object).

#include "platform/MainThread.h"

namespace pellion {

class QtMainThread : public MainThread {
public:
  QtMainThread();
  bool ServeUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) override;

protected:
  void Wake() override;
};

} // namespace pellion
