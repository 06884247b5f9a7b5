// The main form's server with its capabilities, started by the form's own start-up against a
// private CUPS scheduler: an accepted page gets the printer answers from CUPS and the printers
// watcher, a restart gives fresh watchers, and stopping the server leaves no thread.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "GuiTestSupport.h"
#include "app/CommandLine.h"
#include "core/ConfigManager.h"
#include "app/MainForm.h"
#include "platform/JsonWriter.h"
#include "printing/PrintingCapability.h"
#include "server/DeviceQueries.h"
#include "server/Vault.h"
#include "support/CertTestSupport.h"
#include "support/Cupsd.h"
#include "support/FakeConnection.h"
#include "support/Polling.h"

using namespace pellion;
using namespace pellion::test;
using namespace std::chrono_literals;

namespace {

const TPrintingCapability& Printing(const TMainForm& form) {
  auto printing = form.Handlers().Find<TPrintingCapability>();
  EXPECT_TRUE(printing);
  return *printing;
}

size_t ThreadCount() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

class MainFormWatchersTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    cupsd_ = new PrivateCupsd();
    cupsd_->Activate();
  }
  static void TearDownTestSuite() {
    SetPrinterQueries(nullptr);
    delete cupsd_;
    cupsd_ = nullptr;
  }
  void SetUp() override {
    TConfigManager::Initialize();
    constexpr time_t kDay = 24 * 60 * 60;
    std::string vault = home.Path() + "/test.vault";
    WriteVault(vault, MakeSelfSignedCA("Watchers CA", time(nullptr) - kDay, time(nullptr) + kDay),
               GetVaultPassword());
    TConfigManager::SetValue("VaultFilePath", vault);
    TConfigManager::SetValue("Port", std::to_string(FreeLocalPort()));
    WriteFile(home.ConfigFile("allow_list"), "good.example\n");
    savedCommandLine_ = GetCommandLine();
    GetCommandLine() = TCommandLine(std::vector<std::string>{PellionBinary()});
  }
  void TearDown() override {
    for (const auto& page : pages_)
      page->Close();
    GetCommandLine() = savedCommandLine_;
  }

  // A page accepted by the form; its dispatcher lives until the page closes.
  std::shared_ptr<FakeConnection> Connect(TMainForm& form) {
    auto page = std::make_shared<FakeConnection>("https://good.example");
    std::string firstText;
    EXPECT_TRUE(form.ServerConnect(page->Origin(), page, firstText).Accepted);
    pages_.push_back(page);
    return page;
  }
  // The "result" of a small query on `page`.
  static Json Ask(FakeConnection& page, const std::string& type, const Json& data) {
    page.ClearFrames();
    page.Deliver(WriteJson(Json{{"id", "q"}, {"type", type}, {"data", data.dump()}}));
    std::vector<std::string> texts = page.Texts();
    EXPECT_EQ(texts.size(), 2u) << type;
    if (texts.empty())
      return {};
    Json reply = Json::parse(texts.front());
    return reply.contains("data") ? reply["data"].value("result", Json()) : Json(reply.dump());
  }

  static PrivateCupsd* cupsd_;
  ScopedHome home;
  TCommandLine savedCommandLine_;
  std::vector<std::shared_ptr<FakeConnection>> pages_;
};

PrivateCupsd* MainFormWatchersTest::cupsd_ = nullptr;

TEST_F(MainFormWatchersTest, StartUpGivesPagesCupsAnswersAndThePrintersWatcher) {
  TMainForm form;
  ASSERT_FALSE(form.FormCreate().has_value());
  ASSERT_TRUE(form.ServerRunning());
  EXPECT_TRUE(Printing(form).PrintJobsWatcher());
  EXPECT_TRUE(Printing(form).PrintersWatcher());

  auto page = Connect(form);
  Json trays = Ask(*page, "get_trays", {{"printer_name", cupsd_->PpdQueue()}});
  EXPECT_NE(trays.dump().find("\"Tray 2\""), std::string::npos) << trays;
  EXPECT_EQ(Ask(*page, "refresh_printers", Json::object()), "OK");
}

TEST_F(MainFormWatchersTest, RestartGivesFreshWatchersAndStoppingLeavesNoThread) {
  TMainForm form;
  ASSERT_FALSE(form.FormCreate().has_value());
  // Threads the toolkit starts once and keeps are part of the baseline.
  form.CloseThreads();
  EXPECT_FALSE(Printing(form).PrintJobsWatcher());
  EXPECT_FALSE(Printing(form).PrintersWatcher());
  const size_t baseline = ThreadCount();

  form.StartServer();
  auto firstJobs = Printing(form).PrintJobsWatcher();
  auto firstPrinters = Printing(form).PrintersWatcher();
  // A page that stays open keeps its dispatcher, and with it the old watchers, past the restart.
  auto oldPage = Connect(form);
  form.StartServer();
  ASSERT_TRUE(Printing(form).PrintJobsWatcher() && Printing(form).PrintersWatcher());
  EXPECT_NE(Printing(form).PrintJobsWatcher(), firstJobs);
  EXPECT_NE(Printing(form).PrintersWatcher(), firstPrinters);
  firstJobs.reset();
  firstPrinters.reset();
  EXPECT_EQ(Ask(*Connect(form), "refresh_printers", Json::object()), "OK");

  form.CloseThreads();
  EXPECT_FALSE(form.ServerRunning());
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; }, 60s))
      << ThreadCount() << " threads, " << baseline << " before the server started";
}

} // namespace
