/*
 * Tests the dispatcher's answers to single requests, which go through a fake connection. Ask
 * builds a fresh dispatcher on a new FakeConnection, lets a test adjust it, delivers one request
 * with id "q", and returns every text frame sent back. Reply and Error build the expected pair of
 * frames: an answer or error frame, then the closing "last" frame. The table cases cover fixed
 * answers, printer and scanner queries, installed scanner providers, the app instances hook, and
 * the sites manager and IPP relay, which run against a private home whose allow list the fixture
 * writes.
 */
#include <gtest/gtest.h>

#include "core/DeviceId.h"
#include "core/NetUtils.h"
#include "core/Utils.h"
#include "server/DeviceQueries.h"
#include "server/SubscriberManager.h"
#include "support/DevListing.h"
#include "support/FakeConnection.h"
#include "support/LocalHttpServer.h"
#include "support/PrivateHome.h"
#include "support/TestSupport.h"

using namespace pellion;
using pellion::test::FakeConnection;
using pellion::test::ReadFile;
using pellion::test::WriteFile;

namespace {

// The frames that one request produces.
std::vector<std::string> Ask(const std::string& type, const std::string& data = "{}",
                             const std::function<void(TSubscriberManager&)>& setUp = nullptr) {
  // Each call gets its own connection and dispatcher, so only process-wide settings such as the
  // scanner provider carry over between requests.
  auto connection = std::make_shared<FakeConnection>();
  auto dispatcher = TSubscriberManager::Create(nullptr, nullptr, connection);
  if (setUp)
    setUp(*dispatcher);
  // The payload goes into "data" as a JSON string holding the encoded object, not as a nested
  // object.
  connection->Deliver(WriteJson(Json{{"id", "q"}, {"type", type}, {"data", data}}));
  // The frames are read right after Deliver, so the expectations rely on the whole answer having
  // been sent by the time Deliver returns.
  return connection->Texts();
}

// The data is spliced in as raw text, so it must match the dispatcher's spacing exactly;
// Reply("{}") expects { "id" : "q", "type" : "message", "data" : {} }.
std::vector<std::string> Reply(const std::string& data) {
  return {R"({ "id" : "q", "type" : "message", "data" : )" + data + " }",
          R"({ "id" : "q", "type" : "message", "last" : true })"};
}

// The text goes between quotes unescaped, so callers pass it already escaped, as the Office cases
// do with \".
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

// With no providers installed, every list comes back empty. Only the printer named "default" is
// known, with papers Letter, A4 and Legal; any other name fails, and a missing name gives an empty
// answer.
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
  // The fake checks that the handler passes a cancel check that exists and has not fired yet.
  struct Scanners : IScannerQueries {
    // The page's own cancel check: false while it is there.
    Json GetScannerNames(const TCancelCheck& cancelled) override {
      EXPECT_TRUE(cancelled && !cancelled());
      return Json::array({"test:0"});
    }
    Json GetScannersInfo(const std::string& name, const TCancelCheck& cancelled) override {
      EXPECT_TRUE(cancelled && !cancelled());
      return Json::array({Json{{"asked", name}}});
    }
  };
  SetScannerQueries(std::make_shared<Scanners>());
  EXPECT_EQ(Ask("scanner_list"), Reply(R"({ "result" : ["test:0"] })"));
  EXPECT_EQ(Ask("scanners_complete_list", R"({"scanner_name": "test:1"})"),
            Reply(R"({ "result" : [{ "asked" : "test:1" }] })"));
  // A missing scanner_name reaches the provider as an empty name.
  EXPECT_EQ(Ask("scanners_complete_list", "{}"), Reply(R"({ "result" : [{ "asked" : "" }] })"));
  SetScannerQueries(nullptr);
  EXPECT_EQ(Ask("scanner_list"), Reply(R"({ "result" : [] })"));
}

TEST(MiscHandler, AppInstancesAreTheReplyObjectItself) {
  auto frames = Ask("get_app_instances", "{}", [](TSubscriberManager& d) {
    // The object the hook returns becomes the reply data as it is, with no "result" wrapper.
    d.Instances = [] { return Json{{"instances", Json::array({Json{{"port", 40001}}})}}; };
  });
  EXPECT_EQ(frames, Reply(R"({ "instances" : [{ "port" : 40001 }] })"));
}

TEST(MiscHandler, SerialPortsAreTheTtyEntriesOfDev) {
  std::vector<std::string> expected = pellion::test::DevTtyEntries();
  ASSERT_FALSE(expected.empty()); // /dev/tty is always there
  auto frames = Ask("serial_ports_list");
  // One answer frame, then the "last" frame.
  ASSERT_EQ(frames.size(), 2u);
  Json reply = Json::parse(frames[0]);
  EXPECT_EQ(reply["data"]["result"].get<std::vector<std::string>>(), expected);
}

TEST(MiscHandler, UserDeviceIdAndMacAddress) {
  EXPECT_EQ(Ask("get_user"), Reply(R"({ "result" : ")" + GetRealUserName() + "\" }"));
  EXPECT_EQ(Ask("get_device_id"), Reply(R"({ "result" : ")" + GetDeviceId() + "\" }"));
  EXPECT_EQ(Ask("mac_address"), Reply(R"({ "result" : ")" + TNetUtils::GetMACAddress() + "\" }"));
}

namespace {

// A private home whose allow list trusts the fake connection's origin.
class MiscHandlerHomeTest : public ::testing::Test {
protected:
  // home_ must be declared before folder_, because members initialize in declaration order and
  // folder_ reads the home's folder.
  pellion::test::PrivateHome home_{"shop.example.com\n"};
  const std::string folder_ = home_.ConfigFolder();
};

} // namespace

TEST_F(MiscHandlerHomeTest, EditsFromATrustedOrigin) {
  EXPECT_EQ(Ask("sites_manager", R"({"site": "a.example.org", "action": "allow"})"),
            Reply(R"({ "result" : { "result" : true } })"));
  EXPECT_EQ(Ask("sites_manager", R"({"site": "b.example.org", "action": "block"})"),
            Reply(R"({ "result" : { "result" : true } })"));
  EXPECT_EQ(Ask("sites_manager", R"({"site": "c.example.org", "action": true})"),
            Reply(R"({ "result" : { "result" : true } })"));
  // "allow" appends after the seeded entry and keeps it.
  EXPECT_EQ(ReadFile(folder_ + "allow_list"), "shop.example.com\na.example.org\n");
  EXPECT_EQ(ReadFile(folder_ + "block_list"), "b.example.org\nc.example.org\n");
}

TEST_F(MiscHandlerHomeTest, FailuresAreAnsweredInsideTheResult) {
  struct Case {
    const char* data;
    const char* text;
  } cases[] = {
      {R"({"action": "allow"})", "The site was not specified."},
      {R"({"site": "a.example.org"})", "The sites manager action was not specified."},
      {R"({"site": "a.example.org\n*.org", "action": "allow"})",
       "The site must not contain line breaks."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Ask("sites_manager", c.data),
              Reply(std::string(R"({ "result" : { "result" : ")") + c.text + "\" } }"))
        << c.data;
  EXPECT_EQ(ReadFile(folder_ + "allow_list"), "shop.example.com\n");
}

TEST_F(MiscHandlerHomeTest, AnOriginAllowedOnlyForThisSessionIsNotTrusted) {
  // Emptying the allow list removes the origin's trust, so the edit is refused and the file stays
  // empty.
  WriteFile(folder_ + "allow_list", "");
  EXPECT_EQ(
      Ask("sites_manager", R"({"site": "a.example.org", "action": "allow"})"),
      Reply(
          R"({ "result" : { "result" : "The origin https://shop.example.com is not trusted." } })"));
  EXPECT_EQ(ReadFile(folder_ + "allow_list"), "");
}

TEST_F(MiscHandlerHomeTest, IppMessageIsRelayedToAnAllowedPrinter) {
  WriteFile(folder_ + "allow_list", "127.0.0.1:*\n");
  pellion::test::LocalHttpServer printer([](const pellion::test::HttpRequest&) {
    return pellion::test::HttpResponse{200, {}, std::string("\x02\x00\x00\x00", 4)};
  });
  std::string uri = "ipp://127.0.0.1:" + std::to_string(printer.Port()) + "/printers/p";
  Json data = {
      {"device_uri", uri}, {"ipp_message", {{"data", {1, 2, 256, 258}}}}, {"user_name", "ann"}};
  EXPECT_EQ(Ask("ipp_message", WriteJson(data)),
            Reply(R"({ "result" : { "responseCode" : 200, "responseData" : [2, 0, 0, 0] } })"));
  ASSERT_EQ(printer.Requests().size(), 1u);
  EXPECT_EQ(printer.Requests()[0].body, std::string("\x01\x02\x00\x02", 4));
  EXPECT_EQ(printer.Requests()[0].Header("authorization"), ""); // no password, no header
}

TEST_F(MiscHandlerHomeTest, IppMessageFailuresAreAnsweredInsideTheResult) {
  pellion::test::LocalHttpServer printer([](const pellion::test::HttpRequest&) {
    return pellion::test::HttpResponse{200, {}, ""};
  });
  std::string uri = "ipp://127.0.0.1:" + std::to_string(printer.Port()) + "/printers/p";
  // The uri is not on this home's allow list, yet the cases with a missing or malformed message
  // get a message error, so the message is checked before the allow list.
  struct Case {
    Json data;
    std::string text;
  } cases[] = {
      {Json{{"device_uri", uri}, {"ipp_message", {{"data", {1}}}}},
       "Cannot connect to `" + uri + "` because it's not in the allow list."},
      {Json{{"ipp_message", {{"data", {1}}}}}, "The IPP Device URI was not specified."},
      {Json{{"device_uri", uri}}, "The IPP Message was not specified."},
      {Json{{"device_uri", uri}, {"ipp_message", "x"}}, "The IPP Message was not specified."},
      {Json{{"device_uri", uri}, {"ipp_message", {{"bytes", {1}}}}},
       "The IPP Message is not valid."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Ask("ipp_message", WriteJson(c.data)),
              Reply(R"({ "result" : { "result" : )" + Json(c.text).dump() + " } }"))
        << c.text;
  EXPECT_EQ(printer.Connections(), 0); // a printer not on the allow list is never contacted
}
