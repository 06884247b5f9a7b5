// The printers handler and the printer queries through the dispatcher, against the private
// scheduler.
#include <gtest/gtest.h>

#include "TestQueues.h"
#include "printing/printers/CUPSPrinterQueries.h"
#include "printing/printers/PrintersWatcher.h"
#include "server/SubscriberManager.h"
#include "support/Cupsd.h"
#include "support/FakeConnection.h"
#include "support/PrintingRouter.h"

namespace pellion::test {
namespace {

// Registers the shared scheduler environment, so the queues the requests name exist for every test
// in the binary.
auto* const cupsdForHandlers = testing::AddGlobalTestEnvironment(new CupsdEnvironment);

// Each test wires a new FakeConnection to a new dispatcher whose printing router has a printers
// watcher, so refresh_printers can succeed.
class PrintersHandler : public testing::Test {
protected:
  void SetUp() override {
    connection = std::make_shared<FakeConnection>();
    dispatcher = TSubscriberManager::Create(
        nullptr, nullptr, connection,
        test::PrintingRouter(nullptr, std::make_shared<TPrintersWatcher>()));
  }
  void TearDown() override { connection->Close(); }

  // The "data" of the replies to one request, then whether the closing reply came last.
  std::vector<Json> Ask(const std::string& type, const Json& data = Json::object(),
                        const std::string& id = "q") {
    // Clears the frames of earlier requests; the replies are read straight after Deliver, so all
    // of a request's frames must be produced before Deliver returns.
    connection->ClearFrames();
    // The request's data travels as a JSON string inside the envelope, not as a nested object.
    connection->Deliver(WriteJson(Json{{"id", id}, {"type", type}, {"data", data.dump()}}));
    std::vector<Json> replies;
    for (const std::string& text : connection->Texts())
      replies.push_back(Json::parse(text));
    return replies;
  }
  // The single "data" of a request that must end with its closing reply.
  Json Answer(const std::string& type, const Json& data = Json::object()) {
    std::vector<Json> replies = Ask(type, data);
    EXPECT_EQ(replies.size(), 2u);
    // On any other count an empty Json is returned, so the test fails on the expectation above
    // instead of indexing past the end.
    if (replies.size() != 2)
      return {};
    EXPECT_EQ(replies[1], (Json{{"id", "q"}, {"type", "message"}, {"last", true}}));
    return replies[0];
  }
  Json Result(const std::string& type, const Json& data = Json::object()) {
    Json reply = Answer(type, data);
    EXPECT_EQ(reply.value("type", ""), "message") << reply;
    // An error reply has no nested result, so this yields null and the type expectation above
    // reports the reply.
    return reply.contains("data") ? reply["data"]["result"] : Json();
  }
  std::string ErrorText(const std::string& type, const Json& data) {
    Json reply = Answer(type, data);
    EXPECT_EQ(reply.value("type", ""), "error") << reply;
    // Error replies carry their text directly in data.
    return reply.value("data", "");
  }

  std::shared_ptr<FakeConnection> connection;
  std::shared_ptr<TSubscriberManager> dispatcher;
};

TEST_F(PrintersHandler, CompleteListOverTheTestQueues) {
  Json list = Result("printers_complete_list");
  // The capture listener's port changes from run to run, so socket URIs are normalised before
  // comparing with the golden list.
  EXPECT_EQ(WithoutPorts(list), GoldenCompleteList());
  // Keys in their order, as the page reads them.
  EXPECT_EQ(WriteJson(WithoutPorts(list)), WriteJson(GoldenCompleteList()));
  // The other parameters change nothing.
  for (Json data : {Json{{"detail_level", 1}}, Json{{"detail_level", 5}}, Json{{"printer_icon", 1}},
                    Json{{"printer_name", 7}}})
    EXPECT_EQ(WithoutPorts(Result("printers_complete_list", data)), GoldenCompleteList()) << data;

  Json one = Result("printers_complete_list", {{"printer_name", "pellion_ppd"}});
  // Index 2 is pellion_ppd, because the golden list is ordered raw, custom, ppd; a named printer
  // gives a one-element array.
  EXPECT_EQ(WithoutPorts(one), Json::array({GoldenCompleteList()[2]}));
  // An unknown printer still gets a normal reply, with the error inside its entry rather than an
  // error frame.
  EXPECT_EQ(
      Result("printers_complete_list", {{"printer_name", "Nowhere"}}),
      (Json::array({{{"name", "Nowhere"}, {"error", "Printer \"Nowhere\" doesn't exist."}}})));
}

TEST_F(PrintersHandler, NamesRefreshAndEvents) {
  Json names = Json::array({"pellion_raw", "pellion_custom", "pellion_ppd"});
  EXPECT_EQ(Result("printers_list"), names);
  // All three test queues are local (isLocal in the golden list), so locals_only filters nothing
  // out.
  EXPECT_EQ(Result("printers_list", {{"locals_only", true}}), names);
  EXPECT_EQ(Result("refresh_printers"), "OK");

  struct Case {
    const char* type;
    const char* text;
  } events[] = {{"on_printer_creation", "Not implemented"},
                {"on_printer_modification", "Not implemented for UNIX systems"},
                {"on_printer_deletion", "Not implemented for UNIX systems"}};
  // Event subscriptions reply once and stay open; only a close value of boolean true ends them,
  // while a string "yes" or an unrelated key produces no frame.
  for (const Case& event : events) {
    SCOPED_TRACE(event.type);
    std::vector<Json> replies = Ask(event.type, Json::object(), "e");
    ASSERT_EQ(replies.size(), 1u); // the request stays open
    EXPECT_EQ(replies[0]["data"], (Json{{"result", event.text}}));
    EXPECT_TRUE(Ask(event.type, {{"close", "yes"}}, "e").empty());
    EXPECT_TRUE(Ask(event.type, {{"other", true}}, "e").empty());
    std::vector<Json> closing = Ask(event.type, {{"close", true}}, "e");
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_EQ(closing[0], (Json{{"id", "e"}, {"type", "message"}, {"last", true}}));
  }
}

// With no watcher on the router, refresh_printers answers with an error frame instead of "OK".
TEST_F(PrintersHandler, RefreshWithoutWatcher) {
  // RouteTo swaps the router on the dispatcher the fixture already created.
  dispatcher->RouteTo(test::PrintingRouter(nullptr, nullptr));
  EXPECT_EQ(ErrorText("refresh_printers", Json::object()), "Failed to refresh printers.");
}

TEST_F(PrintersHandler, PaperQueries) {
  EXPECT_EQ(Result("get_default_paper_name", {{"printer_name", "pellion_ppd"}}), "Letter");
  EXPECT_EQ(Result("get_default_paper_name", {{"printer_name", "pellion_custom"}}), "A4");
  // "default" resolves to the default queue, pellion_raw, whose first paper is Letter; with no
  // printer_name the result is an empty string, not an error.
  EXPECT_EQ(Result("get_default_paper_name", {{"printer_name", "default"}}), "Letter");
  EXPECT_EQ(Result("get_default_paper_name"), "");
  EXPECT_EQ(Result("get_default_tray_name", {{"printer_name", "pellion_ppd"}}), "Auto Select");
  EXPECT_EQ(Result("get_default_tray_name", {{"printer_name", ""}}), "");
  // Right and bottom are coordinates from the sheet's top-left corner, not margins: 4958 - 4808
  // leaves a 150-pixel right margin, and 7017 - 6717 leaves 300 at the bottom.
  EXPECT_EQ(
      Result("get_paper_info", {{"printer_name", "pellion_ppd"}, {"paper_name", "A4"}}),
      (Json{{"dpi", 600},
            {"width", 4958},
            {"height", 7017},
            {"printableArea", {{"left", 150}, {"top", 300}, {"right", 4808}, {"bottom", 6717}}}}));
  // The paper name matches regardless of case, and the raw queue with no PPD has a printable area
  // that covers the whole sheet at 300 dpi.
  EXPECT_EQ(
      Result("get_paper_info", {{"printer_name", "default"}, {"paper_name", "a4"}}),
      (Json{{"dpi", 300},
            {"width", 2479},
            {"height", 3508},
            {"printableArea", {{"left", 0}, {"top", 0}, {"right", 2479}, {"bottom", 3508}}}}));
  // A missing paper_name gives an empty object, while an unknown paper gives an error frame.
  EXPECT_EQ(Result("get_paper_info", {{"printer_name", "pellion_ppd"}}), Json::object());
  EXPECT_EQ(ErrorText("get_paper_info", {{"printer_name", "pellion_ppd"}, {"paper_name", "B5"}}),
            "Paper \"B5\" not supported!");
  EXPECT_EQ(ErrorText("get_papers", {{"printer_name", "Nowhere"}}),
            "Printer \"Nowhere\" doesn't exist.");
  EXPECT_EQ(Result("get_papers", {{"printer_name", "pellion_custom"}})["papers"].back(), "Custom");
  EXPECT_EQ(Result("get_trays", {{"printer_name", "pellion_ppd"}})["trays"][2], "Tray 2");
  EXPECT_EQ(Result("get_trays", {{"printer_name", "pellion_raw"}}),
            (Json{{"trays", Json::array()}}));
  // Matches the 21 media types of pellion_ppd in GoldenCompleteList.
  EXPECT_EQ(Result("get_media_types", {{"printer_name", "pellion_ppd"}})["mediaTypes"].size(), 21u);
  // Without printer_name, get_papers returns an empty object rather than the default queue's
  // papers.
  EXPECT_EQ(Result("get_papers"), Json::object());
}

TEST_F(PrintersHandler, DeleteJobsEmptiesOnlyTheTargetQueue) {
  PrivateCupsd& server = CupsdEnvironment::Get();
  // The jobs are held, so they stay queued and lpstat still lists them.
  HoldAJobOn(server, {"pellion_ppd", "pellion_custom"});
  auto jobsOf = [&](const char* queue) { return JobsOf(server, queue); };
  ASSERT_NE(jobsOf("pellion_ppd"), "");
  ASSERT_NE(jobsOf("pellion_custom"), "");

  std::vector<Json> replies = Ask("printer_delete_jobs", {{"printer_name", "pellion_ppd"}});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["data"], Json::object());
  EXPECT_EQ(jobsOf("pellion_ppd"), "");
  EXPECT_NE(jobsOf("pellion_custom"), "");
  // The scheduler is shared by the whole binary, so the job left on the other queue is cancelled.
  server.RunTool("cancel", {"-a", "pellion_custom"});
}

} // namespace
} // namespace pellion::test
