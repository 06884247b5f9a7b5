// Form tests run on Qt's offscreen platform with HOME in a private folder.

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/LanguageStrings.h"
#include "core/Branding.h"
#include "platform/qt/QtMainThread.h"
#include "support/TestSupport.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Per-user files follow HOME (ScopedHome) unless USER names root, whose home is looked up.
  unsetenv("USER");
  ::testing::InitGoogleTest(&argc, argv);
  pellion::InitBrandingValues();
  // The English texts, with their port markers made ready as at start-up.
  pellion::LoadLanguageFrom("/nonexistent/", "en");
  pellion::test::PrivateRuntimeFolder runtime;
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  pellion::SetMainThread(std::make_shared<pellion::QtMainThread>());
  return RUN_ALL_TESTS();
}
