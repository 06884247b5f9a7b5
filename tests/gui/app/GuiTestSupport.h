#pragma once
// Helpers for driving modal forms from a test: the action runs once the form is up.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/Process.h"
#include "support/TestSupport.h"

namespace pellion::test {

// Runs `action` on the first modal widget of type T that shows up (polling the event loop).
template <typename T> void WhenModal(std::function<void(T*)> action) {
  auto timer = std::make_shared<QTimer>();
  timer->setInterval(10);
  QObject::connect(timer.get(), &QTimer::timeout, [timer, action]() mutable {
    if (auto* form = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      action(form);
      timer.reset();
    }
  });
  timer->start();
}

// A key stroke (xdotool's key name) as the X server delivers it to the active window.
inline void PressKey(const std::string& key) {
  ProcessResult result = RunProcess("/usr/bin/xdotool", {"key", "--clearmodifiers", key});
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

// A private HOME for one test; restores the old one afterwards.
class ScopedHome {
public:
  ScopedHome();
  ~ScopedHome();
  const std::string& Path() const { return home_.Path(); }
  // HOME + the per-user configuration folder + name
  std::string ConfigFile(const std::string& name) const;

private:
  TempDir home_{"pellion-home"};
  std::string oldHome_;
};

} // namespace pellion::test
