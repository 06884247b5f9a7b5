#pragma once
// Helpers for driving modal forms from a test: the action runs once the form is up.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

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
