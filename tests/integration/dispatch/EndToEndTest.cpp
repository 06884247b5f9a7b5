// Requests through the real connection server with a real WebSocket client, a dispatcher for
// every page as the main form creates it.

#include <gtest/gtest.h>

#include "core/EventLog.h"
#include "core/Utils.h"
#include "server/ServerThread.h"
#include "support/DevListing.h"
#include "support/DispatchingServer.h"
#include "support/LocalHttpServer.h"
#include "support/PrivateHome.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"
#include "support/WebSocketClients.h"

using namespace pellion;
using namespace pellion::test;

namespace {

// Each test drives a fresh DispatchingServer over TLS with a WebSocket client run by RunWsClient
// or PageClient, giving the page's origin with every connection. Ask sends one request followed by
// a ping with id "after", checks that the ping's answer comes last, and returns only the frames in
// between. Reply builds the two frames a request is expected to yield: a data frame and a "last"
// frame. The allow list starts from the text given to home_, and tests read it back from folder_
// to see what an edit wrote.
constexpr const char* trustedOrigin = "https://shop.example.com";
// Not in the allow list that home_ starts with, so the sites_manager edit from this origin is
// refused.
constexpr const char* sessionOrigin = "https://once.example.com";
// Its id differs from every request's id, so its answer can be told apart from theirs.
constexpr const char* followUp = R"({"id": "after", "type": "ping"})";

class EndToEndTest : public ::testing::Test {
protected:
  // The text frames that answer `message`. A ping under another id follows it on the same
  // connection: its answer must come right after, so no stray frame goes unnoticed.
  std::vector<std::string> Ask(const std::string& message, const char* origin = trustedOrigin) {
    std::string url = "wss://localhost:" + std::to_string(server_.Port()) + "/";
    // Five frames are expected: CONNECTED, two for the request and two for the ping, when the
    // request gets the usual two-frame reply.
    auto events = RunWsClient(url, {"--origin", origin, "--cafile", GetTestCertificates().caPath,
                                    "--send", message, "--send", followUp, "--expect", "5"});
    std::vector<std::string> texts;
    for (const Json& event : events)
      if (event.contains("text"))
        texts.push_back(event["text"]);
    // Three frames is the least possible: CONNECTED plus the ping's two. With fewer, the empty
    // result fails the caller's comparison too.
    if (texts.size() < 3) {
      ADD_FAILURE() << "too few frames for " << message;
      return {};
    }
    // A frame that came late for the request lands here, not in the returned range, and breaks
    // this check.
    std::vector<std::string> last(texts.end() - 2, texts.end());
    EXPECT_EQ(last, Reply("after", R"({ "pong" : null })")) << message;
    // This is empty when only the CONNECTED frame and the ping's answer arrived.
    return {texts.begin() + 1, texts.end() - 2}; // without the CONNECTED frame
  }
  // Frames are compared as exact strings, so the spacing here has to match the server's JSON
  // writer; `data` is placed as raw JSON text.
  static std::vector<std::string> Reply(const std::string& id, const std::string& data) {
    return {R"({ "id" : ")" + id + R"(", "type" : "message", "data" : )" + data + " }",
            R"({ "id" : ")" + id + R"(", "type" : "message", "last" : true })"};
  }

  PrivateHome home_{"shop.example.com\n"};
  // Declared after home_ so that home_ is built before its folder is asked for.
  const std::string folder_ = home_.ConfigFolder();
  DispatchingServer server_;
};

} // namespace

TEST_F(EndToEndTest, SmallQueries) {
  EXPECT_EQ(Ask(R"({"id": 17, "type": "ping", "data": "{}"})"),
            Reply("17", R"({ "pong" : null })"));
  EXPECT_EQ(Ask(R"({"id": "a", "type": "about", "data": "{}"})"),
            Reply("a", R"({ "result" : ")" + GetAppVersion() + "\" }"));
  EXPECT_EQ(Ask(R"({"id": "u", "type": "update", "data": "{}"})"),
            Reply("u", R"({ "result" : "Not implemented yet" })"));
  EXPECT_EQ(Ask(R"({"id": "n", "type": "get_user", "data": "{}"})"),
            Reply("n", R"({ "result" : ")" + GetRealUserName() + "\" }"));
  EXPECT_EQ(Ask(R"({"id": "i", "type": "get_app_instances", "data": "{}"})"),
            Reply("i", WriteJson(server_.Listener().GetInstancesJSON())));
}

TEST_F(EndToEndTest, SerialPortsAreTheDevListing) {
  std::vector<std::string> expected = pellion::test::DevTtyEntries();
  ASSERT_FALSE(expected.empty()); // /dev/tty is always there
  auto texts = Ask(R"({"id": 1, "type": "serial_ports_list", "data": "{}"})");
  // One data frame holding the list, then the "last" frame.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(Json::parse(texts[0])["data"]["result"].get<std::vector<std::string>>(), expected);
}

TEST_F(EndToEndTest, SiteListEditsNeedATrustedOrigin) {
  // `data` is a JSON string that holds JSON text: dump() quotes and escapes it, and the server
  // parses it a second time.
  std::string edit = R"({"id": 5, "type": "sites_manager", "data": )" +
                     Json(R"({"site": "new.example.org", "action": "allow"})").dump() + "}";
  EXPECT_EQ(Ask(edit), Reply("5", R"({ "result" : { "result" : true } })"));
  EXPECT_EQ(
      Ask(edit, sessionOrigin),
      Reply(
          "5",
          R"({ "result" : { "result" : "The origin https://once.example.com is not trusted." } })"));
  // Only the trusted origin's edit was stored; the refused one left the file as it was.
  EXPECT_EQ(ReadFile(folder_ + "allow_list"), "shop.example.com\nnew.example.org\n");
}

TEST_F(EndToEndTest, ASiteThatIsNoStringIsRefusedAsAMissingOne) {
  for (const char* site : {"null", "123", R"({"a": 1})", R"(["x"])", "true"}) {
    std::string data = R"({"site": )" + std::string(site) + R"(, "action": "allow"})";
    std::string edit = R"({"id": 6, "type": "sites_manager", "data": )" + Json(data).dump() + "}";
    EXPECT_EQ(Ask(edit),
              Reply("6", R"({ "result" : { "result" : "The site was not specified." } })"))
        << site;
  }
  // None of the refused edits touched the file.
  EXPECT_EQ(ReadFile(folder_ + "allow_list"), "shop.example.com\n");
}

TEST_F(EndToEndTest, InvalidJsonClosesTheConnectionAndTheAgentServesOthers) {
  std::string url = "wss://localhost:" + std::to_string(server_.Port()) + "/";
  // No follow-up ping here, because the connection is closed after the bad frame; two events are
  // the CONNECTED frame and the close.
  auto events =
      RunWsClient(url, {"--origin", trustedOrigin, "--cafile", GetTestCertificates().caPath,
                        "--send", "{not json", "--expect", "2"});
  int texts = 0;
  bool closed = false;
  for (const Json& event : events) {
    texts += event.contains("text");
    closed = closed || event.contains("close");
  }
  EXPECT_EQ(texts, 1); // only the CONNECTED frame
  EXPECT_TRUE(closed);
  // A new connection is still served after another one was closed.
  EXPECT_EQ(Ask(R"({"id": 2, "type": "ping"})"), Reply("2", R"({ "pong" : null })"));
}

TEST_F(EndToEndTest, PageTextsInTheLogAreEscapedAndCut) {
  TempDir logFolder("pellion-log");
  SetAppLog(TEventLog::OpenFile(logFolder / "agent.log"));
  PageClient page(server_.Port(), trustedOrigin);
  const std::string forged = "x\r\n [2026-01-01 00:00:00.000 Error] forged";
  // 1 MiB ids are far above the cut length, so the 4 KiB bound below proves each was cut.
  const std::string huge(1 << 20, 'i');
  std::vector<std::string> ids{forged};
  for (int i = 0; i < 3; ++i)
    ids.push_back(huge);
  for (const std::string& id : ids) {
    // An unknown type: the error reply is logged with the page's id.
    ASSERT_TRUE(page.Client().SendText(WriteJson(Json{{"id", id}, {"type", "nope"}})));
    auto reply = page.Client().Receive(60000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(Json::parse(*reply)["type"], "error");
  }
  // The log is detached before the file is read.
  SetAppLog(nullptr);
  std::string log = ReadFile(logFolder / "agent.log");
  EXPECT_EQ(log.find('\r'), std::string::npos);
  EXPECT_EQ(log.find("\n [2026-01-01"), std::string::npos) << "a page forged a log entry";
  // CR and LF appear as backslash escapes, so the forged text stays inside the page's own line.
  EXPECT_NE(log.find("Job ID x\\r\\n [2026-01-01 00:00:00.000 Error] forged\n"), std::string::npos)
      << log.substr(0, 2000);
  // An id is kept to 256 characters followed by a marker.
  EXPECT_NE(log.find("Job ID " + std::string(256, 'i') + "...[cut]\n"), std::string::npos);
  EXPECT_LT(log.size(), 4u * 1024) << "three 1 MiB ids grew the log by " << log.size() << " bytes";
}

TEST_F(EndToEndTest, IppRedirectsAreFollowedOnlyToAllowedHosts) {
  // The first host is allowed; the target is reached as an allowed name or as a host that is
  // on no list.
  LocalHttpServer target([](const HttpRequest&) {
    return HttpResponse{200, {"Content-Type: application/ipp"}, "answer"};
  });
  struct Case {
    int status;
    std::string targetHost;
    bool followed;
  } cases[] = {{307, "127.0.0.1", false}, {302, "127.0.0.1", false}, {307, "localhost", true}};
  WriteFile(folder_ + "allow_list", "shop.example.com\nlocalhost:*\n");
  PageClient page(server_.Port(), trustedOrigin);
  for (const Case& c : cases) {
    std::string targetURL =
        "http://" + c.targetHost + ":" + std::to_string(target.Port()) + "/printers/other";
    // A new first server for each case; it captures `c` and `targetURL`, which live for this
    // iteration.
    LocalHttpServer first([&](const HttpRequest&) {
      return HttpResponse{c.status, {"Location: " + targetURL}, "moved"};
    });
    // Counting the target's requests shows whether a refused redirect still reached it.
    size_t before = target.Requests().size();
    Json data = {{"device_uri", "ipp://localhost:" + std::to_string(first.Port()) + "/printers/p"},
                 {"ipp_message", {{"data", {1, 2, 3}}}}};
    auto frames = page.Ask("r", "ipp_message", data);
    ASSERT_EQ(frames.size(), 2u) << c.status;
    Json result = frames[0]["data"]["result"];
    std::string label = std::to_string(c.status) + " to " + c.targetHost;
    if (c.followed) {
      EXPECT_EQ(result["responseCode"], 200) << label << " " << result;
      // The bytes of "answer", the target's body.
      EXPECT_EQ(result["responseData"], Json::parse(R"([97,110,115,119,101,114])")) << label;
      ASSERT_EQ(target.Requests().size(), before + 1) << label;
      // The ipp_message data goes to the target as the raw request body.
      EXPECT_EQ(target.Requests().back().body, std::string("\x01\x02\x03", 3)) << label;
    } else {
      const Json refused = {
          {"result", "Cannot connect to `" + targetURL + "` because it's not in the allow list."}};
      EXPECT_EQ(result, refused) << label;
      EXPECT_EQ(target.Requests().size(), before) << label << ": the target was asked";
    }
  }
}
