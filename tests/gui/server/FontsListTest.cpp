/*
 * Records the GUI toolkit's font families, sorted, then sends a fonts_list request over a fake
 * connection with a loop main thread installed, and expects the first reply's result to equal that
 * list. The main thread is set before the dispatcher is created and is cleared, then stopped, only
 * after the connection closes.
 */
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>

#include "platform/MainThread.h"
#include "server/SubscriberManager.h"
#include "support/FakeConnection.h"
#include "support/TestSupport.h"

using namespace pellion;

// The font list comes from the GUI toolkit, read on the main thread through the hand-over.
TEST(FontsList, IsTheToolkitsSortedFamilyList) {
  // QGuiApplication keeps a reference to argc, so argc and argv must outlive the application
  // object.
  int argc = 1;
  char name[] = "gui_server";
  char* argv[] = {name, nullptr};
  test::PrivateRuntimeFolder runtime;
  QGuiApplication application(argc, argv);
  std::vector<std::string> expected;
  for (const QString& family : QFontDatabase::families())
    expected.push_back(family.toStdString());
  // The reply is compared element by element, so the toolkit's order must be sorted first.
  std::sort(expected.begin(), expected.end());
  ASSERT_FALSE(expected.empty());

  auto main = std::make_shared<LoopMainThread>();
  SetMainThread(main);
  auto connection = std::make_shared<pellion::test::FakeConnection>();
  auto dispatcher = TSubscriberManager::Create(nullptr, nullptr, connection);
  connection->Deliver(R"({"id": 9, "type": "fonts_list", "data": "{}"})");
  auto texts = connection->Texts();
  // The replies are read as soon as Deliver returns, so both must exist by then.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(Json::parse(texts[0])["data"]["result"].get<std::vector<std::string>>(), expected);
  connection->Close();
  SetMainThread(nullptr);
  main->Stop();
}
