// The printer listings and queries as a page sees them: a real listener and dispatcher in this
// process, a WebSocket client over TLS, the private scheduler behind them.
#include <gtest/gtest.h>

#include "TestQueues.h"
#include "printing/printers/CUPSPrinterQueries.h"
#include "printing/printers/PrintersWatcher.h"
#include "server/SubscriberManager.h"
#include "support/Cupsd.h"
#include "support/DispatchingServer.h"
#include "support/PrintingRouter.h"

namespace pellion::test {
namespace {

// Registers the shared scheduler environment before any suite set-up, so the queues exist when the
// page client first asks.
auto* const cupsdForPages = testing::AddGlobalTestEnvironment(new CupsdEnvironment);

// One watcher, listener and page client serve every test in the suite; they are built once in
// SetUpTestSuite.
class PrintersOverWebSocket : public testing::Test {
protected:
  static void SetUpTestSuite() {
    watcher = std::make_shared<TPrintersWatcher>();
    // The router is built once with the suite's watcher and captured by value; each dispatcher
    // passed to the callback is routed to it.
    server = std::make_unique<DispatchingServer>([router = test::PrintingRouter(nullptr, watcher)](
                                                     TSubscriberManager& dispatcher) {
      dispatcher.RouteTo(router);
    });
    // The client connects to the port the listener chose.
    page = std::make_unique<PageClient>(server->Port());
  }
  static void TearDownTestSuite() {
    // Released in reverse order of creation: the client before the listener, and the listener
    // before the watcher it routes to.
    page.reset();
    server.reset();
    watcher.reset();
  }

  // The frames the agent sends for one request: the reply, then the closing frame.
  static Json Frames(const std::string& type, const Json& data, const std::string& id = "p") {
    // The frames are wrapped as a JSON array, so they compare directly with Answered and Refused.
    return Json(page->Ask(id, type, data));
  }
  // The two frames of a successful request: the result, then the closing frame with last set to
  // true.
  static Json Answered(const Json& result, const std::string& id = "p") {
    return Json::array({{{"id", id}, {"type", "message"}, {"data", {{"result", result}}}},
                        {{"id", id}, {"type", "message"}, {"last", true}}});
  }
  // The two frames of a refused request: the error text as data, then the same closing frame.
  static Json Refused(const std::string& text, const std::string& id = "p") {
    return Json::array({{{"id", id}, {"type", "error"}, {"data", text}},
                        {{"id", id}, {"type", "message"}, {"last", true}}});
  }

  // Static inline members so SetUpTestSuite and the static helpers share one instance for all
  // tests.
  static inline std::shared_ptr<TPrintersWatcher> watcher;
  static inline std::unique_ptr<DispatchingServer> server;
  static inline std::unique_ptr<PageClient> page;
};

TEST_F(PrintersOverWebSocket, CompleteListNamesTheTestQueuesWithTheirDetails) {
  Json frames = Frames("printers_complete_list", Json::object());
  ASSERT_EQ(frames.size(), 2u) << frames;
  Json& result = frames[0]["data"]["result"];
  // Only the result is normalised, so the ids, types and closing frame are still compared exactly.
  result = WithoutPorts(result);
  // Compared as text: the page reads the keys in this order.
  EXPECT_EQ(WriteJson(frames), WriteJson(Answered(GoldenCompleteList())));
}

TEST_F(PrintersOverWebSocket, PaperAndTrayQueries) {
  const Json golden = GoldenCompleteList(); // raw, custom, ppd
  const Json a4OnThePpdQueue = {
      {"dpi", 600},
      {"width", 4958},
      {"height", 7017},
      {"printableArea", {{"left", 150}, {"top", 300}, {"right", 4808}, {"bottom", 6717}}}};
  struct Case {
    const char* type;
    Json data;
    Json frames;
  } cases[] = {
      {"get_default_paper_name", {{"printer_name", "pellion_ppd"}}, Answered("Letter")},
      {"get_default_paper_name", {{"printer_name", "pellion_custom"}}, Answered("A4")},
      {"get_default_paper_name", {{"printer_name", "default"}}, Answered("Letter")},
      {"get_default_tray_name", {{"printer_name", "pellion_ppd"}}, Answered("Auto Select")},
      {"get_default_tray_name", {{"printer_name", "pellion_raw"}}, Answered("")},
      {"get_paper_info",
       {{"printer_name", "pellion_ppd"}, {"paper_name", "A4"}},
       Answered(a4OnThePpdQueue)},
      {"get_paper_info", {{"printer_name", "pellion_ppd"}}, Answered(Json::object())},
      {"get_papers",
       {{"printer_name", "pellion_custom"}},
       Answered({{"papers", golden[1]["papers"]}})},
      {"get_papers", {{"printer_name", "default"}}, Answered({{"papers", golden[0]["papers"]}})},
      {"get_trays", {{"printer_name", "pellion_ppd"}}, Answered({{"trays", golden[2]["trays"]}})},
      {"get_trays", {{"printer_name", "pellion_raw"}}, Answered({{"trays", Json::array()}})},
      {"get_media_types",
       {{"printer_name", "pellion_ppd"}},
       Answered({{"mediaTypes", golden[2]["mediaTypes"]}})},
      {"get_media_types",
       {{"printer_name", "pellion_custom"}},
       Answered({{"mediaTypes", golden[1]["mediaTypes"]}})},
      {"get_papers", {{"printer_name", "Nowhere"}}, Refused("Printer \"Nowhere\" doesn't exist.")},
      {"get_paper_info",
       {{"printer_name", "pellion_ppd"}, {"paper_name", "B5"}},
       Refused("Paper \"B5\" not supported!")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.data.dump());
    EXPECT_EQ(Frames(c.type, c.data), c.frames);
  }
}

TEST_F(PrintersOverWebSocket, DeleteJobsEmptiesOnlyTheTargetQueue) {
  PrivateCupsd& scheduler = CupsdEnvironment::Get();
  HoldAJobOn(scheduler, {"pellion_ppd", "pellion_custom"});
  auto jobsOf = [&](const char* queue) { return JobsOf(scheduler, queue); };
  ASSERT_NE(jobsOf("pellion_ppd"), "");
  ASSERT_NE(jobsOf("pellion_custom"), "");

  Json frames = Frames("printer_delete_jobs", {{"printer_name", "pellion_ppd"}});
  ASSERT_EQ(frames.size(), 2u) << frames;
  // Unlike Answered, the reply's data is an empty object with no result key.
  EXPECT_EQ(frames[0], (Json{{"id", "p"}, {"type", "message"}, {"data", Json::object()}}));
  EXPECT_EQ(jobsOf("pellion_ppd"), "");
  EXPECT_NE(jobsOf("pellion_custom"), "");
  // The scheduler is shared across suites, so the job left on the other queue is cancelled.
  scheduler.RunTool("cancel", {"-a", "pellion_custom"});
}

} // namespace
} // namespace pellion::test
