#pragma once
// Helpers for driving modal forms from a test: the action runs once the form is up.

#include <QApplication>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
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

// Tab pressed (real key strokes) once round the active window, at most `most` times: `reached`
// gets each widget that has the focus on the way and says whether to go on.
inline void TabRound(const std::function<bool(QWidget*)>& reached, int most = 40) {
  std::set<QWidget*> seen;
  for (int i = 0; i < most; ++i) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    if (!seen.insert(focus).second || !reached(focus))
      return;
    PressKey("Tab");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() != focus; }, 10000))
        << "Tab moved no focus from " << focus->objectName().toStdString();
  }
}

// With PELLION_SCREENSHOTS naming a folder, the whole screen as it is now goes there as
// <name>-<width>x<height>-<scale>.png (the screen's size in device pixels): to look at a form on
// every desktop the tests run on. Without it, nothing.
inline void Screenshot(const std::string& name) {
  const char* folder = std::getenv("PELLION_SCREENSHOTS");
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!folder || !*folder || !screen)
    return;
  QApplication::processEvents();
  const QSize size = screen->geometry().size() * screen->devicePixelRatio();
  const QString file = QString("%1/%2-%3x%4-%5.png")
                           .arg(folder, QString::fromStdString(name))
                           .arg(size.width())
                           .arg(size.height())
                           .arg(screen->devicePixelRatio());
  EXPECT_TRUE(screen->grabWindow(0).save(file)) << file.toStdString();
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
