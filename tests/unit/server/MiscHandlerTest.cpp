#include <gtest/gtest.h>

#include <dirent.h>
#include <fnmatch.h>

#include "app/Utils.h"
#include "server/DeviceQueries.h"
#include "server/SubscriberManager.h"
#include "support/FakeConnection.h"

using namespace pellion;
using pellion::test::FakeConnection;

namespace {

// The frames that one request produces.
std::vector<std::string> Ask(const std::string& type, const std::string& data = "{}",
                             const std::function<void(TSubscriberManager&)>& setUp = nullptr) {
  auto connection = std::make_shared<FakeConnection>();
  auto dispatcher = TSubscriberManager::Create(nullptr, nullptr, connection);
  if (setUp)
    setUp(*dispatcher);
  connection->Deliver(WriteJson(Json{{"id", "q"}, {"type", type}, {"data", data}}));
  return connection->Texts();
}

std::vector<std::string> Reply(const std::string& data) {
  return {R"({ "id" : "q", "type" : "message", "data" : )" + data + " }",
          R"({ "id" : "q", "type" : "message", "last" : true })"};
}

std::vector<std::string> Error(const std::string& text) {
  return {R"({ "id" : "q", "type" : "error", "data" : ")" + text + "\" }",
          R"({ "id" : "q", "type" : "message", "last" : true })"};
}

} // namespace

TEST(MiscHandler, FixedAnswers) {
  struct Case {
    const char* type;
    const char* data;
    std::vector<std::string> frames;
  } cases[] = {
      {"ping", "{}", Reply(R"({ "pong" : null })")},
      {"about", "{}", Reply(R"({ "result" : ")" + GetAppVersion() + "\" }")},
      {"update", "{}", Reply(R"({ "result" : "Not implemented yet" })")},
      {"video_input_list", "{}", Reply(R"({ "result" : [] })")},
      {"usb_devices_list", "{}", Reply(R"({ "result" : [] })")},
      {"hid_devices_list", "{}", Reply(R"({ "result" : [] })")},
      {"session_certificate", "{}", Error("No session certificate has been set.")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Ask(c.type, c.data), c.frames) << c.type;
}

TEST(MiscHandler, DeviceQueriesWithoutDevices) {
  struct Case {
    const char* type;
    const char* data;
    std::vector<std::string> frames;
  } cases[] = {
      {"scanner_list", "{}", Reply(R"({ "result" : [] })")},
      {"scanners_complete_list", "{}", Reply(R"({ "result" : [] })")},
      {"bt_devices_list", "{}", Reply(R"({ "result" : [] })")},
      {"get_default_paper_name", "{}", Reply(R"({ "result" : "" })")},
      {"get_default_paper_name", R"({"printer_name": "default"})",
       Reply(R"({ "result" : "Letter" })")},
      {"get_default_paper_name", R"({"printer_name": "Office"})",
       Error(R"(Printer \"Office\" doesn't exist.)")},
      {"get_default_tray_name", R"({"printer_name": ""})", Reply(R"({ "result" : "" })")},
      {"get_papers", R"({"printer_name": "default"})",
       Reply(R"({ "result" : { "papers" : ["Letter", "A4", "Legal"] } })")},
      {"get_papers", "{}", Reply(R"({ "result" : {} })")},
      {"get_trays", R"({"printer_name": "default"})", Reply(R"({ "result" : { "trays" : [] } })")},
      {"get_media_types", R"({"printer_name": "default"})",
       Reply(R"({ "result" : { "mediaTypes" : [] } })")},
      {"get_paper_info", R"({"printer_name": "default"})", Reply(R"({ "result" : {} })")},
      {"printer_delete_jobs", R"({"printer_name": "default"})", Reply("{}")},
      {"printer_delete_jobs", R"({"printer_name": "Office"})",
       Error(R"(Printer \"Office\" doesn't exist.)")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Ask(c.type, c.data), c.frames) << c.type << " " << c.data;
}

TEST(MiscHandler, InstalledProvidersAnswer) {
  struct Scanners : IScannerQueries {
    Json GetScannerNames(TScannersWatcher*) override { return Json::array({"test:0"}); }
    Json GetScannersInfo(TScannersWatcher*, const std::string& name) override {
      return Json::array({Json{{"asked", name}}});
    }
  };
  SetScannerQueries(std::make_shared<Scanners>());
  EXPECT_EQ(Ask("scanner_list"), Reply(R"({ "result" : ["test:0"] })"));
  EXPECT_EQ(Ask("scanners_complete_list", R"({"scanner_name": "test:1"})"),
            Reply(R"({ "result" : [{ "asked" : "test:1" }] })"));
  EXPECT_EQ(Ask("scanners_complete_list"), Reply(R"({ "result" : [{ "asked" : "" }] })"));
  SetScannerQueries(nullptr);
  EXPECT_EQ(Ask("scanner_list"), Reply(R"({ "result" : [] })"));
}

TEST(MiscHandler, AppInstancesAreTheReplyObjectItself) {
  auto frames = Ask("get_app_instances", "{}", [](TSubscriberManager& d) {
    d.Instances = [] { return Json{{"instances", Json::array({Json{{"port", 40001}}})}}; };
  });
  EXPECT_EQ(frames, Reply(R"({ "instances" : [{ "port" : 40001 }] })"));
}

TEST(MiscHandler, SerialPortsAreTheTtyEntriesOfDev) {
  std::vector<std::string> expected;
  DIR* dir = opendir("/dev");
  ASSERT_NE(dir, nullptr);
  while (dirent* entry = readdir(dir))
    if (fnmatch("tty*", entry->d_name, 0) == 0 && entry->d_type != DT_DIR)
      expected.push_back(std::string("/dev/") + entry->d_name);
  closedir(dir);
  auto frames = Ask("serial_ports_list");
  ASSERT_EQ(frames.size(), 2u);
  Json reply = Json::parse(frames[0]);
  EXPECT_EQ(reply["data"]["result"].get<std::vector<std::string>>(), expected);
}
