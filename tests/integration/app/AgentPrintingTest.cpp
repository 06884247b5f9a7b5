// The real agent against a private CUPS scheduler: a connected page gets its printer answers from
// CUPS and the news of its print job from the job watcher, again after the settings restarted
// the server, and Quit still ends with 200; started while CUPS is down, it serves the printers once
// CUPS is up.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "AgentTestSetup.h"
#include "platform/JsonWriter.h"
#include "support/Cupsd.h"
#include "support/LodexPayload.h"
#include "support/PdfFixtures.h"
#include "support/WsTestClient.h"

using namespace pellion;
using namespace pellion::test;
using namespace std::chrono_literals;

namespace {

constexpr int kPrintReplyWaitMs = 120000;

// One page on the agent's master port.
class Page {
public:
  // Connects and reads the first frame; false unless it says CONNECTED.
  bool Open(int port) {
    if (!client_.Open(port, true, "/", "http://localhost:8000"))
      return false;
    auto first = client_.Receive(kPrintReplyWaitMs);
    return first && first->find("\"CONNECTED\"") != std::string::npos;
  }
  std::string Error() const { return client_.Error(); }
  // Reads until the agent has closed the connection; false when it stays open.
  bool WaitUntilClosed() {
    for (int read = 0; read < 1000; ++read)
      if (!client_.Receive(kPrintReplyWaitMs))
        return true;
    return false;
  }

  // Every reply to request `id` up to its closing reply (fewer when the connection ends first).
  std::vector<Json> RepliesTo(const std::string& id) {
    std::vector<Json> replies;
    while (auto text = client_.Receive(kPrintReplyWaitMs)) {
      Json reply = Json::parse(*text);
      if (reply.value("id", "") != id)
        continue;
      replies.push_back(reply);
      if (reply.value("last", false))
        break;
    }
    return replies;
  }
  // The "result" of a small query, which must end with its closing reply.
  Json Ask(const std::string& type, const Json& data = Json::object()) {
    std::string id = "q" + std::to_string(++requests_);
    client_.SendText(WriteJson(Json{{"id", id}, {"type", type}, {"data", data.dump()}}));
    std::vector<Json> replies = RepliesTo(id);
    EXPECT_EQ(replies.size(), 2u) << type;
    if (replies.empty() || !replies.front().contains("data"))
      return {};
    return replies.front()["data"].value("result", Json());
  }
  // A raw job for `queue`; the "data" of each reply until the closing one.
  std::vector<Json> PrintRaw(const std::string& queue, const std::string& bytes) {
    return Print({{"json", {{"type", 1}, {"name", queue}}}, {"data_hex", HexOf(bytes)}});
  }
  // A job of one file of `fileType` for `queue`; the same.
  std::vector<Json> PrintFile(const std::string& queue, const std::string& name, int fileType,
                              const std::string& bytes) {
    return Print({{"json", {{"type", 1}, {"name", queue}}},
                  {"metadata", {{{"file_name", name}, {"copies", 1}, {"file_type", fileType}}}},
                  {"files_hex", {{name, HexOf(bytes)}}}});
  }
  // The job of `layout` (tests/support/lodex_payload.py); the same.
  std::vector<Json> Print(const Json& layout) {
    std::string id = "job" + std::to_string(10000 + ++requests_); // ids are 8 bytes
    std::string message = BuildLodexMessage({{"id", id}, {"job", layout}});
    client_.SendBinary(reinterpret_cast<const uint8_t*>(message.data()), message.size());
    std::vector<Json> data;
    for (const Json& reply : RepliesTo(id))
      data.push_back(reply.value("data", Json()));
    return data;
  }

private:
  WsTestClient client_;
  int requests_ = 0;
};

class AgentPrintingTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { cupsd_ = new PrivateCupsd(); }
  static void TearDownTestSuite() {
    delete cupsd_;
    cupsd_ = nullptr;
  }
  void SetUp() override {
    WriteFile(setup.ConfigFolder() + "allow_list", "localhost:8000\n");
    setup.WriteConfig();
  }
  std::unique_ptr<ChildProcess> StartAgent() {
    return setup.StartAgent({{"CUPS_SERVER", cupsd_->Server()}});
  }
  bool WaitForPort() {
    return WaitUntil([&] { return PortAcceptsConnections(setup.masterPort); }, 120s);
  }

  // What a page needs the printers and the job watchers for.
  void ExpectPrinterAnswers(Page& page, const std::string& jobText) {
    Json trays = page.Ask("get_trays", {{"printer_name", cupsd_->PpdQueue()}});
    EXPECT_NE(trays.dump().find("\"Tray 2\""), std::string::npos)
        << "trays from the queue's PPD: " << trays;
    EXPECT_EQ(page.Ask("refresh_printers"), "OK") << "the page has the printers watcher";

    size_t before = cupsd_->WaitForCaptures("raw", 0, 0).size();
    std::vector<Json> replies = page.PrintRaw(cupsd_->RawQueue(), jobText);
    bool completedFromWatcher = false;
    for (const Json& data : replies)
      if (data.is_object() && data.value("state-description", "") == "completed")
        completedFromWatcher = true;
    std::string all = Json(replies).dump();
    EXPECT_TRUE(completedFromWatcher) << all;
    EXPECT_EQ(all.find("could not be watched"), std::string::npos) << all;
    EXPECT_EQ(cupsd_->WaitForCaptures("raw", before + 1).size(), before + 1);
  }

  static PrivateCupsd* cupsd_;
  AgentTestSetup setup;
};

PrivateCupsd* AgentPrintingTest::cupsd_ = nullptr;

TEST_F(AgentPrintingTest, PrinterAnswersAndJobNewsBeforeAndAfterARestartThenQuit) {
  auto agent = StartAgent();
  ASSERT_TRUE(WaitForPort()) << agent->StandardError() << setup.Log();
  {
    Page page;
    ASSERT_TRUE(page.Open(setup.masterPort)) << page.Error() << setup.Log();
    ExpectPrinterAnswers(page, "first server\n");

    agent->Signal(SIGUSR2); // the settings form with its server group applied
    ASSERT_TRUE(
        WaitForText([&] { return agent->StandardError(); }, "Server settings were saved!", 120s))
        << agent->StandardError();
    // The old server still listens until its connections are closed.
    ASSERT_TRUE(page.WaitUntilClosed()) << "the old connection ends with the old server";
  }
  ASSERT_TRUE(agent->Running()) << agent->StandardError() << setup.Log();
  ASSERT_TRUE(WaitForPort()) << setup.Log();
  {
    Page page;
    ASSERT_TRUE(page.Open(setup.masterPort)) << page.Error() << setup.Log();
    ExpectPrinterAnswers(page, "restarted server\n");

    agent->Signal(SIGUSR1); // Quit while the page is connected
    auto status = agent->WaitForExit(120s);
    ASSERT_TRUE(status.has_value()) << "Quit did not end the agent";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 200) << agent->StandardError();
  }
  EXPECT_EQ(setup.Log().find("CloseThreads"), std::string::npos) << setup.Log();
}

TEST_F(AgentPrintingTest, StartedWhileCupsIsDownServesThePrintersOnceItIsUp) {
  cupsd_->Crash();
  auto agent = StartAgent();
  ASSERT_TRUE(WaitForPort()) << agent->StandardError() << setup.Log();
  Page page;
  ASSERT_TRUE(page.Open(setup.masterPort)) << page.Error() << setup.Log();
  // Without CUPS a question gets its answer (an error or no printers), and the agent lives on.
  Json trays = page.Ask("get_trays", {{"printer_name", cupsd_->PpdQueue()}});
  EXPECT_EQ(trays.dump().find("\"Tray 2\""), std::string::npos) << trays;
  ASSERT_TRUE(agent->Running()) << agent->StandardError() << setup.Log();

  cupsd_->Revive();
  ExpectPrinterAnswers(page, "cups came later\n");
  agent->Signal(SIGUSR1);
  auto status = agent->WaitForExit(120s);
  ASSERT_TRUE(status.has_value()) << "Quit did not end the agent";
  EXPECT_EQ(status->code, 200) << agent->StandardError();
}

// The resident size of process `pid` in KiB (VmRSS), 0 when it cannot be read.
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stol(line.substr(6));
  return 0;
}

// What printing a PDF takes is given back: after twenty jobs of five pages with text and a photo,
// one after the other, the agent is about as large as after the first (which also warms it up:
// its threads' heaps, the libraries' pages).
TEST_F(AgentPrintingTest, PdfPagesWithImagesGiveTheirMemoryBack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer keeps freed memory for its checks: the agent's size says nothing";
#endif
  TempDir folder("photos");
  MakeOfficePdf(folder / "photos.pdf", 5);
  const std::string pdf = ReadFile(folder / "photos.pdf");
  auto agent = StartAgent();
  ASSERT_TRUE(WaitForPort()) << agent->StandardError() << setup.Log();
  Page page;
  ASSERT_TRUE(page.Open(setup.masterPort)) << page.Error() << setup.Log();
  constexpr int kJobs = 20;
  std::vector<long> resident;
  for (int job = 0; job < kJobs; ++job) {
    std::vector<Json> replies = page.PrintFile(cupsd_->RawQueue(), "photos.pdf", 5, pdf);
    ASSERT_GE(replies.size(), 2u);
    const Json& done = replies[replies.size() - 2];
    ASSERT_TRUE(done.is_object() && done.value("result", "") == "LodexJob done")
        << Json(replies).dump();
    // The captured PostScript is not needed: its space is (the files stay for the numbering).
    for (const auto& entry : std::filesystem::directory_iterator(cupsd_->CaptureFolder("raw")))
      std::filesystem::resize_file(entry.path(), 0);
    resident.push_back(ResidentKiB(agent->Pid()));
  }
  EXPECT_LT(resident.back() - resident.front(), 6 * 1024)
      << "KiB after each job: " << Json(resident).dump();
}

} // namespace
