// The print dialog's forms on Qt's offscreen platform, against a private scheduler.

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/Branding.h"
#include "platform/qt/QtMainThread.h"
#include "support/Cupsd.h"
#include "support/TestSupport.h"

int main(int argc, char** argv) {
  // The last argument 0 keeps a QT_QPA_PLATFORM that is already set, so desktop runs stay on their
  // real platform.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  testing::AddGlobalTestEnvironment(new pellion::test::CupsdEnvironment);
  pellion::InitBrandingValues();
  pellion::test::PrivateRuntimeFolder runtime;
  QApplication app(argc, argv);
  // Forms closing between tests must not end the application.
  QApplication::setQuitOnLastWindowClosed(false);
  pellion::SetMainThread(std::make_shared<pellion::QtMainThread>());
  int result = RUN_ALL_TESTS();
  // Cleared while the QApplication still exists, before main returns.
  pellion::SetMainThread(nullptr);
  return result;
}
