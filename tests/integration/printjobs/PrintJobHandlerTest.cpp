// Print jobs against a private scheduler, each case in process (the dispatcher on an in-process
// connection) and over the real WebSocket: the replies a page gets for raw, ZIP, device and
// group jobs, the bytes that reach the printers, and the clean-up when the page goes away.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "core/Branding.h"
#include "core/Utils.h"
#include "printing/dialogs/PrintDialogService.h"
#include "printing/jobs/PrintJobsWatcher.h"
#include "printing/printers/OSPrinters.h"
#include "server/ServerThread.h"
#include "server/SiteLists.h"
#include "server/SubscriberManager.h"
#include "support/AgentPage.h"
#include "support/Cupsd.h"
#include "support/ImageFixtures.h"
#include "support/LodexPayload.h"
#include "support/LoopbackListener.h"
#include "support/PdfFixtures.h"
#include "support/Polling.h"
#include "support/PrintingRouter.h"
#include "support/ProcessGroups.h"
#include "support/SocatPty.h"
#include "support/TestSupport.h"

namespace pellion {
namespace {

namespace fs = std::filesystem;
using test::CupsdEnvironment;
using test::PageTransport;

// The common bound for waits on the scheduler, the watcher and the converter; each wait returns as
// soon as its condition holds.
constexpr std::chrono::minutes kGenerous{2};

// One page connected to the agent, and a watcher that polls quickly.
class PrintJobs : public ::testing::TestWithParam<PageTransport> {
protected:
  // HOME and TEMP point into this fixture's own folders, so the agent's config and job folders
  // stay per test, and TempIsEmpty looks where the jobs write. The watcher polls every 200 ms so
  // job states reach the page quickly, and the page's dispatcher routes to a router built on this
  // watcher.
  void SetUp() override {
    InitBrandingValues();
    setenv("USER", "pellion-test", 1);
    setenv("HOME", home_.Path().c_str(), 1);
    setenv("TEMP", temp_.Path().c_str(), 1);
    fs::create_directories(GetHomeFolder() + GetConfigFolder());
    watcher_ = std::make_shared<TPrintJobsWatcher>();
    watcher_->PollInterval = std::chrono::milliseconds(200);
    watcher_->Start();
    page_ = test::OpenAgentPage(
        GetParam(), [router = test::PrintingRouter(watcher_, nullptr)](
                        TSubscriberManager& dispatcher) { dispatcher.RouteTo(router); });
  }
  // The page goes before the watcher stops, the reverse of SetUp. The print dialog is reset so a
  // StandInDialog set by one test does not carry over into the next.
  void TearDown() override {
    page_.reset();
    watcher_->Stop();
    unsetenv("TEMP");
    SetPrintDialog(nullptr);
  }

  // Builds the message of `layout` (see tests/support/lodex_payload.py) and sends it.
  void Send(Json layout) {
    // Each request its own id: a request that stays open keeps its id.
    lastId_ = "job" + std::to_string(10000 + ++requests_); // 8 bytes
    // Ids are "job10001", "job10002" and so on, so lastId_ always names the most recent request.
    layout["id"] = lastId_;
    page_->SendBinary(test::BuildLodexMessage(layout));
  }

  // Parses every text the page has received since it opened or since the last ClearTexts, so each
  // call returns the whole history, not just the new replies.
  std::vector<Json> Replies() {
    std::vector<Json> replies;
    for (const std::string& text : page_->Texts())
      replies.push_back(Json::parse(text));
    return replies;
  }
  // Waits (generously) for at least `count` replies.
  std::vector<Json> WaitForReplies(size_t count) {
    std::vector<Json> replies;
    // The assignment inside the predicate keeps the last snapshot. On timeout this returns fewer
    // than `count` replies, and the caller's size check then fails.
    test::WaitUntil([&] { return (replies = Replies()).size() >= count; }, kGenerous);
    return replies;
  }
  // Waits (generously) for the closing reply; the replies before it.
  std::vector<Json> UntilClosed(int timeoutMs = 120000) {
    // Polls every 50 ms until some reply carries "last": true. The returned list includes that
    // closing reply, which is why callers read replies.back() as the closing reply and
    // replies[size() - 2] as the one just before it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      std::vector<Json> replies = Replies();
      for (const Json& reply : replies)
        if (reply.value("last", false))
          return replies;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "no closing reply";
        return replies;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // The number of raw-queue captures so far, used as a baseline before a job.
  size_t CapturedSoFar() { return CupsdEnvironment::Get().WaitForCaptures("raw", 0, 0).size(); }
  // No job folder ("pfg" + 32 hex digits) is left in the temporary folder.
  bool TempIsEmpty() {
    // Only entries whose name starts with "pfg" count; anything else the test leaves in TEMP is
    // ignored.
    for (const auto& entry : fs::directory_iterator(temp_.Path()))
      if (entry.path().filename().string().rfind("pfg", 0) == 0)
        return false;
    return true;
  }
  // The handlers that ended are freed, and with them their folders: the closing reply may reach
  // the page a moment before its handler is retired.
  bool TempEmptiedOnceFreed() {
    // Frees the finished handlers again on each poll, because a handler may retire only after its
    // closing reply was read.
    return test::WaitUntil(
        [&] {
          page_->FreeFinishedHandlers();
          return TempIsEmpty();
        },
        kGenerous);
  }

  // A ZIP job whose first file prints and whose second fails: every reply up to the closing one,
  // which must follow the second file's "Job cancelled" error.
  std::vector<Json> PrintedThenFailing();

  // Data gives a null Json when a reply has no "data". ErrorOf expects "data" to be a string
  // holding JSON and parses it a second time; a reply whose data is a plain message must be read
  // with Data instead.
  static Json Data(const Json& reply) { return reply.value("data", Json()); }
  static Json ErrorOf(const Json& reply) { return Json::parse(reply["data"].get<std::string>()); }

  // Each test gets fresh folders, so job folders left by one test cannot affect another test's
  // TempIsEmpty.
  test::TempDir home_{"home"};
  test::TempDir temp_{"jobtemp"};
  std::shared_ptr<TPrintJobsWatcher> watcher_;
  std::unique_ptr<test::AgentPage> page_;
  // Counts requests sent through Send, from which each id is made.
  int requests_ = 0;
  std::string lastId_;
};

// Every TEST_P runs twice, once in process and once over the WebSocket, and each run is named
// after its transport.
INSTANTIATE_TEST_SUITE_P(Pages, PrintJobs,
                         ::testing::Values(PageTransport::InProcess, PageTransport::WebSocket),
                         [](const auto& info) { return test::TransportName(info.param); });

// The prefix carries job options, such as "PCC=3|" for three copies; when it is empty, no "prefix"
// key is sent at all.
Json RawJob(const std::string& hex, const Json& printer, const std::string& prefix = "") {
  Json job = {{"json", printer}, {"data_hex", hex}};
  if (!prefix.empty())
    job["prefix"] = prefix;
  return job;
}

// Printer type 1 names an installed queue; this one is the private scheduler's raw queue, whose
// output is captured.
Json Installed() {
  return {{"type", 1}, {"name", CupsdEnvironment::Get().RawQueue()}};
}

// two.pdf is declared as file_type 5 but holds no PDF, so the first file prints and the second
// fails. The failure's error must be the reply right before the closing one.
std::vector<Json> PrintJobs::PrintedThenFailing() {
  Json metadata = Json::parse(R"([{"file_name": "one.txt", "copies": 1},
                                  {"file_name": "two.pdf", "copies": 1, "file_type": 5}])");
  Send({{"job",
         {{"json", Installed()},
          {"metadata", metadata},
          {"files", {{"one.txt", "first file\n"}, {"two.pdf", "not a PDF"}}}}}});
  std::vector<Json> replies = UntilClosed(60000);
  EXPECT_GE(replies.size(), 3u);
  // Guards the index below when fewer than two replies came, because UntilClosed also returns on
  // timeout.
  if (replies.size() >= 2) {
    const Json& error = replies[replies.size() - 2];
    EXPECT_EQ(error["type"], "error");
    if (error["type"] == "error") {
      EXPECT_EQ(ErrorOf(error)["description"],
                "Job cancelled: File is not a PDF document or is corrupted");
    }
  }
  return replies;
}

TEST_P(PrintJobs, RawJobOnAnInstalledPrinterUntilDone) {
  size_t before = CapturedSoFar();
  // The explicit length of 9 keeps the embedded NUL, which a plain literal would end at; the NUL
  // and 0xff bytes check that the data reaches the device byte for byte.
  const std::string data("raw\0data\xff", 9);
  Send({{"job", RawJob(test::HexOf(data), Installed(), "PCC=3|")}});
  std::vector<Json> replies = UntilClosed();
  // At least four replies: the parsing reply, one or more statuses, "LodexJob done" and the
  // closing reply.
  ASSERT_GE(replies.size(), 4u);
  EXPECT_EQ(Data(replies.front()), Json::parse(R"({"result": "Parsing OK. Starting printing"})"));
  const Json& closing = replies.back();
  EXPECT_EQ(closing["id"], lastId_);
  EXPECT_EQ(Data(replies[replies.size() - 2]), Json::parse(R"({"result": "LodexJob done"})"));
  const Json lastStatus = Data(replies[replies.size() - 3]);
  EXPECT_EQ(lastStatus["state"], 9);
  EXPECT_EQ(lastStatus["state-description"], "completed");
  // Every reply from index 1 up to the one before "done" is a status of the same job, so no status
  // of another job slips in.
  for (size_t i = 1; i + 2 < replies.size(); ++i)
    EXPECT_EQ(Data(replies[i])["id"], lastStatus["id"]) << replies[i];

  auto captured = CupsdEnvironment::Get().WaitForCaptures("raw", before + 1);
  ASSERT_EQ(captured.size(), before + 1);
  // PCC=3 makes three copies, which must appear in a single capture as the data repeated three
  // times.
  EXPECT_TRUE(captured.back() == data + data + data) << "the data once per copy, and only once";
  EXPECT_TRUE(TempEmptiedOnceFreed());
}

TEST_P(PrintJobs, ZipJobIsDoneOnlyAfterBothJobsEnded) {
  size_t before = CapturedSoFar();
  Json metadata = Json::parse(R"([{"file_name": "one.txt", "copies": 1},
                                  {"file_name": "two.txt", "copies": 1, "doc_name": "Second"}])");
  Send({{"job",
         {{"json", Installed()},
          {"metadata", metadata},
          {"files", {{"one.txt", "first file\n"}, {"two.txt", "second file\n"}}}}}});
  std::vector<Json> replies = UntilClosed();
  // Counts the distinct job ids seen in statuses, and the ones that reached state 9, which is
  // reported as "completed".
  std::set<uint32_t> jobIds;
  std::map<uint32_t, bool> completed;
  for (const Json& reply : replies) {
    Json data = Data(reply);
    if (data.is_object() && data.contains("state")) {
      jobIds.insert(data["id"].get<uint32_t>());
      if (data["state"] == 9)
        completed[data["id"].get<uint32_t>()] = true;
    }
  }
  EXPECT_EQ(jobIds.size(), 2u) << Json(replies).dump();
  EXPECT_EQ(completed.size(), 2u) << "done came before both jobs had ended";
  EXPECT_EQ(Data(replies[replies.size() - 2]), Json::parse(R"({"result": "LodexJob done"})"));
  auto captured = CupsdEnvironment::Get().WaitForCaptures("raw", before + 2);
  ASSERT_EQ(captured.size(), before + 2);
}

TEST_P(PrintJobs, ZipOfAPdfAndAnImageIsDrawnAndReachesThePpdQueue) {
  // The PPD queue's captures are counted apart from the raw queue's.
  const size_t before = CupsdEnvironment::Get().WaitForCaptures("ppd", 0, 0).size();
  // A two-page PDF whose pages have different sizes, and a small PNG; both are written to temp_
  // only to read their bytes.
  test::MakePdf(temp_ / "doc.pdf",
                {{test::kA4W, test::kA4H, 1, 0, 0}, {test::kA5W, test::kA5H, 0, 0, 1}});
  test::MakeImage(temp_ / "pic.png", {"lime"}, 60, 40, 72);
  Json metadata = Json::parse(R"([{"file_name": "doc.pdf", "copies": 1, "file_type": 5},
                                  {"file_name": "pic.png", "copies": 1, "file_type": 0}])");
  Send({{"job",
         {{"json", {{"type", 1}, {"name", CupsdEnvironment::Get().PpdQueue()}}},
          {"metadata", metadata},
          {"files_hex",
           {{"doc.pdf", test::HexOf(test::ReadFile(temp_ / "doc.pdf"))},
            {"pic.png", test::HexOf(test::ReadFile(temp_ / "pic.png"))}}}}}});
  // The message already holds the files' bytes, so the originals are removed before the job runs.
  fs::remove(temp_ / "doc.pdf");
  fs::remove(temp_ / "pic.png");
  // Drawing and filtering through the PPD queue's driver can take much longer than a raw job,
  // hence five minutes.
  std::vector<Json> replies = UntilClosed(300000);
  std::map<uint32_t, bool> completed;
  for (const Json& reply : replies) {
    EXPECT_NE(reply["type"], "error") << reply;
    Json data = Data(reply);
    if (data.is_object() && data.contains("state")) {
      // emplace keeps the first entry of a job as false, and only a state-9 status sets it to
      // true, so a job that was followed but never completed stays false.
      completed.emplace(data["id"].get<uint32_t>(), false);
      if (data["state"] == 9)
        completed[data["id"].get<uint32_t>()] = true;
    }
  }
  ASSERT_EQ(completed.size(), 2u) << "one job per file, each followed";
  for (const auto& [id, done] : completed)
    EXPECT_TRUE(done) << "job " << id << " not followed until done";
  EXPECT_EQ(Data(replies[replies.size() - 2]), Json::parse(R"({"result": "LodexJob done"})"));
  auto captured = CupsdEnvironment::Get().WaitForCaptures("ppd", before + 2);
  ASSERT_EQ(captured.size(), before + 2);
  // The queue's driver made a PDF of what the canvas drew: two pages, then one.
  for (size_t i = before; i < captured.size(); ++i)
    EXPECT_NE(captured[i].find("%PDF"), std::string::npos);
  EXPECT_TRUE(TempEmptiedOnceFreed());
}

TEST_P(PrintJobs, NetworkKindSendsBytesTimesCopiesAndReportsAClosedPort) {
  test::LoopbackListener listener;
  AddSiteToList("127.0.0.1:*", true);
  Send({{"job", RawJob(test::HexOf("label"),
                       {{"type", 4}, {"ip", "127.0.0.1"}, {"port", listener.Port()}}, "PCC=2|")}});
  // PCC=2 sends "label" twice over a single connection.
  auto received = listener.WaitForConnections(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], "labellabel");
  std::vector<Json> replies = WaitForReplies(1);
  // The second ASSERT shows that only the parsing reply came: a device kind creates no scheduler
  // job, so no statuses follow.
  ASSERT_EQ(replies.size(), 1u) << "a device kind creates no job to report";
  EXPECT_EQ(Data(replies[0])["result"], "Parsing OK. Starting printing");

  page_->ClearTexts();
  // Nothing listens on this port, so the connection is refused; 111 is ECONNREFUSED on Linux.
  int closedPort = test::FreeLocalPort();
  Send({{"job",
         RawJob(test::HexOf("x"), {{"type", 4}, {"ip", "127.0.0.1"}, {"port", closedPort}})}});
  replies = UntilClosed();
  // Three replies: parsing, the error, and the closing reply.
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[1]["type"], "error");
  Json error = ErrorOf(replies[1]);
  // No job was created, so the error's id is -1, and a lone job carries no client_job_index,
  // unlike a group's job.
  EXPECT_EQ(error["id"], -1);
  EXPECT_EQ(error["description"],
            "Job cancelled: Could not connect to the network printer. Connection Error: 111");
  EXPECT_FALSE(error.contains("client_job_index"));
}

TEST_P(PrintJobs, SerialKindWritesToThePort) {
  // The pseudo-terminal pair: the job writes to A, and the test reads B for exactly the 12 bytes
  // of "serial bytes".
  test::SocatPty pty;
  Send({{"job", RawJob(test::HexOf("serial bytes"), {{"type", 3},
                                                     {"port", pty.A()},
                                                     {"baud_rate", 9600},
                                                     {"data_bits", 0},
                                                     {"flow_control", 0},
                                                     {"parity", 0},
                                                     {"stop_bits", 0}})}});
  EXPECT_EQ(pty.ReadB(12), "serial bytes");
}

TEST_P(PrintJobs, ParallelKindAndUnparsablePayloads) {
  // Only the start of the description is checked; any text after it is not compared.
  Send({{"job", RawJob(test::HexOf("x"), {{"type", 2}, {"port", "LPT1"}})}});
  std::vector<Json> replies = UntilClosed();
  ASSERT_EQ(replies.size(), 3u);
  Json error = ErrorOf(replies[1]);
  EXPECT_EQ(error["description"].get<std::string>().rfind(
                "Job cancelled: Direct printing to LPT port is not supported.", 0),
            0u);

  page_->ClearTexts();
  // Type 9 is no known printer type, so parsing fails. Only the error and the closing reply come,
  // and the error's data is a plain string, not JSON.
  Send({{"job", RawJob(test::HexOf("x"), {{"type", 9}})}});
  replies = UntilClosed();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["type"], "error");
  EXPECT_EQ(replies[0]["data"], "LodexJob parsing error: Invalid printer type");
  EXPECT_TRUE(TempEmptiedOnceFreed());
}

// Picks the raw queue, or cancels.
class StandInDialog : public IPrintDialog {
public:
  explicit StandInDialog(bool accept) : accept_(accept) {}
  // Ignores the count and the callback; on accept it points the printer at the raw queue, as a
  // user's choice would.
  bool Execute(TCUPSPrinter& printer, int32_t, const std::function<bool()>&) override {
    if (accept_)
      printer.SetPrinter(CupsdEnvironment::Get().RawQueue());
    return accept_;
  }

private:
  bool accept_;
};

TEST_P(PrintJobs, UserSelectedKindPrintsOrIsCancelled) {
  // The dialog first cancels, then accepts with a fresh dialog, so one test covers both outcomes
  // of type 5.
  SetPrintDialog(std::make_shared<StandInDialog>(false));
  Send({{"job", RawJob(test::HexOf("x"), {{"type", 5}})}});
  std::vector<Json> replies = UntilClosed();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(ErrorOf(replies[1])["description"], "Job cancelled: User has cancelled the operation.");

  page_->ClearTexts();
  size_t before = CapturedSoFar();
  SetPrintDialog(std::make_shared<StandInDialog>(true));
  Send({{"job", RawJob(test::HexOf("chosen"), {{"type", 5}})}});
  replies = UntilClosed();
  EXPECT_EQ(Data(replies[replies.size() - 2])["result"], "LodexJob done");
  auto captured = CupsdEnvironment::Get().WaitForCaptures("raw", before + 1);
  ASSERT_EQ(captured.size(), before + 1);
  EXPECT_EQ(captured.back(), "chosen");
}

TEST_P(PrintJobs, GroupGoesOnAfterAFailedJobAndClosesOnce) {
  size_t before = CapturedSoFar();
  AddSiteToList("127.0.0.1:*", true);
  Json failing =
      RawJob(test::HexOf("x"), {{"type", 4}, {"ip", "127.0.0.1"}, {"port", test::FreeLocalPort()}});
  // A group of three jobs whose middle one goes to a refused port: the group must report that
  // failure and still print the jobs around it.
  Send({{"group",
         {RawJob(test::HexOf("job one"), Installed()), failing,
          RawJob(test::HexOf("job three"), Installed())}}});
  std::vector<Json> replies = UntilClosed();
  int closings = 0;
  std::vector<Json> errors;
  std::set<int> indexesSeen;
  for (const Json& reply : replies) {
    if (reply.value("last", false))
      ++closings;
    if (reply["type"] == "error")
      errors.push_back(ErrorOf(reply));
    Json data = Data(reply);
    if (data.is_object() && data.contains("state")) {
      std::string lastKey;
      // Walks the keys in iteration order; client_job_index must be the last key of each status.
      for (auto it = data.begin(); it != data.end(); ++it)
        lastKey = it.key();
      EXPECT_EQ(lastKey, "client_job_index");
      indexesSeen.insert(data["client_job_index"].get<int>());
    }
  }
  EXPECT_EQ(closings, 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["client_job_index"], 1);
  EXPECT_EQ(errors[0]["description"],
            "Job cancelled: Could not connect to the network printer. Connection Error: 111");
  // Only jobs 0 and 2 created scheduler jobs; job 1 shows up only as the error with index 1.
  EXPECT_EQ(indexesSeen, (std::set<int>{0, 2}));
  EXPECT_EQ(Data(replies[replies.size() - 2]), Json::parse(R"({"result": "LodexJobGroup done"})"));
  auto captured = CupsdEnvironment::Get().WaitForCaptures("raw", before + 2);
  ASSERT_EQ(captured.size(), before + 2);
  // The third job's capture comes after the first job's, so it is second among the new captures.
  EXPECT_EQ(captured[before + 1], "job three");
  // Checked at once, without freeing handlers first.
  EXPECT_TRUE(TempIsEmpty()) << "each group job's folder goes once it was printed";
}

// The raw queue accepts jobs but prints none while it lives.
class PrivateCupsdPause {
public:
  // cupsdisable stops printing but keeps accepting jobs, so the job stays pending. The destructor
  // enables the queue again even when an assertion ends the test early.
  PrivateCupsdPause() { CupsdEnvironment::Get().RunTool("cupsdisable", {Queue()}); }
  ~PrivateCupsdPause() { CupsdEnvironment::Get().RunTool("cupsenable", {Queue()}); }

private:
  static std::string Queue() { return CupsdEnvironment::Get().RawQueue(); }
};

TEST_P(PrintJobs, PageThatGoesAwayStopsTheWatching) {
  PrivateCupsdPause pause;
  Send({{"job", RawJob(test::HexOf("held"), Installed())}});
  // The queue does not print: the job stays pending and watched.
  uint32_t jobId = 0;
  // Up to 1200 × 50 ms = 60 s for the first status that carries the job's id.
  for (int i = 0; i < 1200 && jobId == 0; ++i) {
    for (const Json& reply : Replies())
      if (Data(reply).is_object() && Data(reply).contains("state"))
        jobId = Data(reply)["id"];
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(jobId, 0u);
  EXPECT_TRUE(watcher_->IsWatched(jobId));
  EXPECT_FALSE(TempIsEmpty());
  // Closing the page must drop the job from the watcher and remove its folder, although the job
  // itself still waits in the queue.
  page_->Close();
  EXPECT_TRUE(test::WaitUntil([&] { return !watcher_->IsWatched(jobId); }, kGenerous));
  EXPECT_TRUE(test::WaitUntil([&] { return TempIsEmpty(); }, kGenerous));
  // Cancels the pending job before the pause's destructor enables the queue, so it never prints
  // into a later test's captures.
  CupsdEnvironment::Get().RunTool("cancel", {std::to_string(jobId)});
}

TEST_P(PrintJobs, OfficeDocumentIsConvertedAndReachesTheQueue) {
  size_t before = CapturedSoFar();
  Json metadata = Json::parse(R"([{"file_name": "notes.week.odt", "copies": 1}])");
  Send({{"job",
         {{"json", Installed()},
          {"metadata", metadata},
          {"odt", {{"notes.week.odt", "Hello from an office document"}}}}}});
  // Office conversion can take minutes, hence a ten-minute bound.
  std::vector<Json> replies = UntilClosed(600000);
  int watchedReports = 0;
  for (const Json& reply : replies) {
    EXPECT_NE(reply["type"], "error") << reply;
    Json data = Data(reply);
    if (data.is_object() &&
        data.value("description", "") == "Print job of this file could not be watched")
      ++watchedReports;
  }
  EXPECT_EQ(watchedReports, 0) << "the converted file's job is reported once";
  EXPECT_EQ(Data(replies[replies.size() - 2])["result"], "LodexJob done");
  auto captured = CupsdEnvironment::Get().WaitForCaptures("raw", before + 1);
  ASSERT_EQ(captured.size(), before + 1);
  // The raw queue passes bytes through unchanged, so a capture that starts with "%PDF" shows that
  // the document was converted before it was sent.
  EXPECT_EQ(captured.back().rfind("%PDF", 0), 0u);
}

// A converter stopped once it started: when the page goes, and when the agent quits (its
// connections end), the converter's whole process group is ended and the job folder, with the
// page's document, is removed.
TEST_P(PrintJobs, OfficeConversionThatNeverFinishesEndsWhenThePageGoesOrTheAgentQuits) {
  if (GetParam() == PageTransport::InProcess)
    GTEST_SKIP() << "in process the page's message is handled on the test's own thread";
  // Two rounds. The second one opens a fresh page, because the first round ends with page_ reset.
  for (bool quits : {false, true}) {
    SCOPED_TRACE(quits ? "the agent quits" : "the page goes");
    if (!page_)
      page_ = test::OpenAgentPage(
          GetParam(), [router = test::PrintingRouter(watcher_, nullptr)](
                          TSubscriberManager& dispatcher) { dispatcher.RouteTo(router); });
    Json metadata = Json::parse(R"([{"file_name": "notes.odt", "copies": 1}])");
    Send({{"job",
           {{"json", Installed()},
            {"metadata", metadata},
            {"odt", {{"notes.odt", "Hello from an office document"}}}}}});
    std::vector<pid_t> groups;
    // Converter processes are found by the UserInstallation argument pointing into temp_, which
    // only this test's converter uses.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
          return !(groups = test::GroupsOfProcessesWith("UserInstallation=file://" + temp_.Path()))
                      .empty();
        },
        kGenerous));
    // A negative pid sends SIGSTOP to the whole group, so the converter can never finish by itself
    // and must be ended by the agent.
    for (pid_t group : groups)
      kill(-group, SIGSTOP);
    EXPECT_FALSE(TempIsEmpty());
    // Resetting the page ends the agent's connections, as when the agent quits; Close ends the
    // connection from the page's side.
    if (quits)
      page_.reset();
    else
      page_->Close();
    for (pid_t group : groups)
      EXPECT_TRUE(test::WaitUntil([&] { return !test::GroupAlive(group); }, kGenerous))
          << "the converter's group " << group << " still runs";
    EXPECT_TRUE(test::WaitUntil([&] { return TempIsEmpty(); }, kGenerous));
    // Leaves page_ empty so the next round opens its own page.
    page_.reset();
  }
}

} // namespace
} // namespace pellion

namespace pellion {
namespace {

// 9999 copies pass and 10000 is refused, for installed and network printers alike. 4294967297 is
// 2^32 + 1, 2147483647 is the largest 32-bit signed value, and 1e300 cannot fit any integer; all
// of these must be refused rather than reduced to a smaller count.
TEST_P(PrintJobs, CopiesAboveTheSchedulersLimitAreRefusedBeforeAnythingIsSent) {
  AddSiteToList("127.0.0.1:*", true);
  const std::string tooMany =
      "Job cancelled: Too many copies: this printer takes at most 9999 copies";
  struct Case {
    std::string prefix;
    bool network;
    bool refused;
  } cases[] = {
      {"PCC=9999|", false, false},
      {"PCTAGS={\"copies\": 9999}|", true, false},
      {"PCC=10000|", false, true},
      {"PCC=10000|", true, true},
      {"PCC=4294967297|", false, true},
      {"PCC=2147483647|", true, true},
      {"PCTAGS={\"copies\": 4294967297}|", false, true},
      {"PCTAGS={\"copies\": 1e300}|", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix + (c.network ? " network" : " installed"));
    page_->ClearTexts();
    size_t before = CapturedSoFar();
    // A new listener for each case, so a refused case can show that nothing connected to its own
    // port.
    test::LoopbackListener listener;
    Json printer =
        c.network ? Json{{"type", 4}, {"ip", "127.0.0.1"}, {"port", listener.Port()}} : Installed();
    Send({{"job", RawJob(test::HexOf("ab"), printer, c.prefix)}});
    if (c.refused) {
      std::vector<Json> replies = UntilClosed();
      ASSERT_EQ(replies.size(), 3u);
      EXPECT_EQ(ErrorOf(replies[1])["description"], tooMany);
      // Nothing arrives within 500 ms, and the raw queue's capture count is unchanged.
      EXPECT_TRUE(listener.WaitForConnections(1, 500).empty()) << "nothing was sent";
      EXPECT_EQ(CapturedSoFar(), before);
      continue;
    }
    std::string all;
    // The expected output is 9999 copies of "ab", 19998 bytes, in one connection or one capture.
    for (int i = 0; i < 9999; ++i)
      all += "ab";
    if (c.network) {
      auto received = listener.WaitForConnections(1);
      ASSERT_EQ(received.size(), 1u);
      EXPECT_TRUE(received[0] == all) << received[0].size() << " bytes";
    } else {
      std::vector<Json> replies = UntilClosed();
      EXPECT_EQ(Data(replies[replies.size() - 2])["result"], "LodexJob done");
      auto captured = CupsdEnvironment::Get().WaitForCaptures("raw", before + 1);
      ASSERT_EQ(captured.size(), before + 1);
      EXPECT_TRUE(captured.back() == all) << captured.back().size() << " bytes";
    }
  }
}

// A listener that accepts nothing and reads nothing: a send to it stalls once the buffers fill.
class StalledPrinter {
public:
  // Binding port 0 lets the system choose a free port, and getsockname reads it back. Connections
  // are never accepted, so one waits in the backlog while the sender's buffers fill.
  StalledPrinter() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen");
    port_ = ntohs(address.sin_port);
  }
  ~StalledPrinter() { close(fd_); }
  int Port() const { return port_; }
  // A connection waits to be taken.
  bool Connected(int timeoutMs) {
    // A listening socket polls readable when a connection is waiting to be accepted.
    pollfd waiter{fd_, POLLIN, 0};
    return poll(&waiter, 1, timeoutMs) > 0;
  }
  // Takes the waiting connection and reads it to its end; false when it does not end in time.
  bool ReadsToTheEnd(int timeoutMs) {
    // Reads in 100 ms poll slices until read returns 0 (the peer closed) or fails, or until the
    // deadline passes.
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0)
      return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      pollfd reader{client, POLLIN, 0};
      if (poll(&reader, 1, 100) > 0)
        ended = read(client, buffer, sizeof buffer) <= 0;
    }
    close(client);
    return ended;
  }

private:
  int fd_ = -1;
  int port_ = 0;
};

TEST_P(PrintJobs, PageThatClosesDuringALongSendStopsIt) {
  if (GetParam() == PageTransport::InProcess)
    GTEST_SKIP() << "the connection thread notices a page that closes";
  AddSiteToList("127.0.0.1:*", true);
  const std::string queue = CupsdEnvironment::Get().RawQueue();
  // One MiB of 'm', sent as 9999 copies so that the transfer is still running when the page
  // closes.
  const std::string megabyte(1 << 20, 'm');
  auto waiting = [&] { return CupsdEnvironment::Get().RunTool("lpstat", {"-o", queue}); };
  size_t before = CapturedSoFar();

  // To CUPS: the job being sent is cancelled.
  Send({{"job", RawJob(test::HexOf(megabyte.substr(0, 512 * 1024)), Installed(), "PCC=9999|")}});
  // Waits until lpstat lists the job, meaning the send to the scheduler has begun.
  ASSERT_TRUE(test::WaitUntil([&] { return !waiting().empty(); }, kGenerous));
  page_->Close();
  // The connection threads must all end once the page closes.
  EXPECT_TRUE(test::WaitUntil([&] { return LiveConnectionThreads() == 0; }, kGenerous));
  // The job must then leave the queue, and nothing reach the capture.
  EXPECT_TRUE(test::WaitUntil([&] { return waiting().empty(); }, kGenerous)) << waiting();
  EXPECT_EQ(CapturedSoFar(), before);

  // To a network printer that stopped reading: the send ends and the connection closes.
  page_ = test::OpenAgentPage(GetParam(),
                              [router = test::PrintingRouter(watcher_, nullptr)](
                                  TSubscriberManager& dispatcher) { dispatcher.RouteTo(router); });
  StalledPrinter printer;
  Send(
      {{"job", RawJob(test::HexOf(megabyte),
                      {{"type", 4}, {"ip", "127.0.0.1"}, {"port", printer.Port()}}, "PCC=9999|")}});
  // The replies wait while the connection thread sends: the connection tells that it started.
  ASSERT_TRUE(printer.Connected(120000));
  // Gives the send time to fill the buffers and stall before the page closes.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  page_->Close();
  EXPECT_TRUE(test::WaitUntil([&] { return LiveConnectionThreads() == 0; }, kGenerous));
  // End of stream means the agent closed its side of the stalled connection.
  EXPECT_TRUE(printer.ReadsToTheEnd(60000));
}

TEST_P(PrintJobs, QueueThatRejectsJobsAnswersWithTheIppStatusName) {
  const std::string queue = CupsdEnvironment::Get().RawQueue();
  CupsdEnvironment::Get().RunTool("cupsreject", {queue});
  Send({{"job", RawJob(test::HexOf("refused"), Installed())}});
  std::vector<Json> replies = UntilClosed();
  // Accepting again before the checks keeps the queue usable even if one fails.
  CupsdEnvironment::Get().RunTool("cupsaccept", {queue});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(ErrorOf(replies[1])["description"],
            "Job cancelled: CUPS printing: server-error-not-accepting-jobs");
}

TEST_P(PrintJobs, ZipThatCannotFitOrAnEntryLongerThanDeclaredIsRefused) {
  // Declared sizes (just under 4 GiB each) that add up to more than the free space.
  struct statvfs info {};
  ASSERT_EQ(statvfs(temp_.Path().c_str(), &info), 0);
  // Free space is f_bavail × f_frsize. For 10 GiB free, 10737418240 / 4294967280 = 2, so i runs
  // 0..2 and three entries declare 12884901840 bytes, more than is free, though each entry holds
  // only "x".
  const uint64_t free = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
  const uint64_t entrySize = 0xFFFFFFF0;
  Json files = Json::object(), declared = Json::object();
  for (uint64_t i = 0; i <= free / entrySize; ++i) {
    std::string name = "big/" + std::to_string(i) + ".bin";
    files[name] = "x";
    declared[name] = entrySize;
  }
  Send({{"job",
         {{"json", Installed()},
          {"metadata", Json::parse(R"([{"file_name": "big/0.bin", "copies": 1}])")},
          {"files", files},
          {"declared_sizes", declared}}}});
  std::vector<Json> replies = UntilClosed();
  // Refused while parsing: an error and the closing reply, with no "Job cancelled" stage.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["type"], "error");
  EXPECT_EQ(
      replies[0]["data"].get<std::string>().rfind("Invalid LodexJob: The archive's files need ", 0),
      0u)
      << replies[0];
  EXPECT_TRUE(TempEmptiedOnceFreed());

  // An entry whose data expands beyond its declared size stops there and fails.
  page_->ClearTexts();
  size_t before = CapturedSoFar();
  std::string text;
  // 10000 bytes of text declared as 10, so extraction must stop after the declared size.
  for (int i = 0; i < 1000; ++i)
    text += "0123456789";
  Send({{"job",
         {{"json", Installed()},
          {"metadata", Json::parse(R"([{"file_name": "a.txt", "copies": 1}])")},
          {"files", {{"a.txt", text}}},
          {"declared_sizes", {{"a.txt", 10}}}}}});
  replies = UntilClosed();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(ErrorOf(replies[1])["description"],
            "Job cancelled: Invalid LodexJob: The PrintFileGroup is corrupt: The entry holds more "
            "data than its declared size");
  EXPECT_EQ(CapturedSoFar(), before);
  EXPECT_TRUE(TempEmptiedOnceFreed());

  // The same bound holds for a file group, a ZIP inside the job's ZIP.
  page_->ClearTexts();
  // The nested group reuses the oversized declarations. Here the refusal comes as a cancelled job
  // with three replies, not as a parsing error.
  Send({{"job",
         {{"json", Installed()},
          {"metadata", Json::parse(R"([{"file_name": "g.zip", "copies": 1, "file_type": 7}])")},
          {"groups",
           {{"g.zip",
             {{"metadata", Json::parse(R"([{"file_name": "big/0.bin", "file_type": 6}])")},
              {"files", files},
              {"declared_sizes", declared}}}}}}}});
  replies = UntilClosed();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(ErrorOf(replies[1])["description"].get<std::string>().rfind(
                "Job cancelled: The archive's files need ", 0),
            0u)
      << replies[1];
  EXPECT_EQ(CapturedSoFar(), before);
  EXPECT_TRUE(TempEmptiedOnceFreed());
}

TEST_P(PrintJobs, FailingFileClosesOnlyAfterTheEarlierFilesReportedTheirJobs) {
  std::vector<Json> replies = PrintedThenFailing();
  bool statusBefore = false;
  for (size_t i = 1; i + 2 < replies.size(); ++i)
    statusBefore = statusBefore || Data(replies[i]).value("id", 0) > 0;
  EXPECT_TRUE(statusBefore) << "the first file's job id came after the closing error";
}

TEST_P(PrintJobs, FailingFileClosesAfterABoundedWaitWhenTheWatcherNeverReports) {
  // With the watcher stopped, the first job's status never comes; FirstStatusWait bounds how long
  // the close waits for it, and PrintedThenFailing's checks must still hold.
  watcher_->Stop(); // the first file's job is watched, but no status ever comes
  watcher_->FirstStatusWait = std::chrono::milliseconds(500);
  PrintedThenFailing();
  EXPECT_TRUE(TempEmptiedOnceFreed());
}

TEST_P(PrintJobs, DocumentWithoutPagesGetsAnErrorAndTheClosingReply) {
  Json metadata = Json::parse(R"([{"file_name": "empty.pdf", "copies": 1, "file_type": 5}])");
  // A PDF whose page tree has no kids and a count of 0.
  const std::string noPages = "%PDF-1.4\n"
                              "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                              "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
                              "trailer << /Root 1 0 R >>\n%%EOF\n";
  Send({{"job",
         {{"json", {{"type", 1}, {"name", CupsdEnvironment::Get().PpdQueue()}}},
          {"metadata", metadata},
          {"files", {{"empty.pdf", noPages}}}}}});
  std::vector<Json> replies = UntilClosed();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(ErrorOf(replies[1])["description"],
            "Job cancelled: empty.pdf: The document has no pages");
  EXPECT_TRUE(TempEmptiedOnceFreed());
}

TEST_P(PrintJobs, UnknownPrinterFailsUnlessTheDefaultMayStandIn) {
  Send({{"job", RawJob(test::HexOf("x"), {{"type", 1}, {"name", "no_such_queue"}})}});
  std::vector<Json> replies = UntilClosed();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(ErrorOf(replies[1])["description"],
            "Job cancelled: Printer \"no_such_queue\" doesn't exist.");

  page_->ClearTexts();
  size_t before = CapturedSoFar();
  // use_default lets the default queue stand in for the unknown one; the capture on the raw queue
  // expects that queue to be the private scheduler's default.
  Send({{"job", RawJob(test::HexOf("on the default"),
                       {{"type", 1}, {"name", "no_such_queue"}, {"use_default", true}})}});
  replies = UntilClosed();
  EXPECT_EQ(Data(replies[replies.size() - 2])["result"], "LodexJob done");
  auto captured = CupsdEnvironment::Get().WaitForCaptures("raw", before + 1);
  ASSERT_EQ(captured.size(), before + 1);
  EXPECT_EQ(captured.back(), "on the default");
}

} // namespace
} // namespace pellion
