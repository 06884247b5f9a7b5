// The road of a page's job to the user-selected printer kind: the dialog shown on the GUI thread
// while the connection thread waits, one dialog at a time, the job the scheduler got with the
// options chosen there, and a page that leaves while its dialog is open. The dialog needs a real
// display (ctest runs the OnADesktop suites under Xvfb with openbox); without one a job fails at
// once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "core/Utils.h"
#include "gui/app/GuiTestSupport.h"
#include "gui/printing/FormDriving.h"
#include "platform/MessageBox.h"
#include "printing/dialogs/DlgSelectPrinter.h"
#include "printing/dialogs/PrintersDlgs.h"
#include "printing/jobs/PrintJobsWatcher.h"
#include "server/SubscriberManager.h"
#include "support/AgentPage.h"
#include "support/Cupsd.h"
#include "support/FakeConnection.h"
#include "support/LodexPayload.h"
#include "support/Polling.h"
#include "support/PrintingRouter.h"
#include "support/TestSupport.h"

namespace pellion::test {
namespace {

namespace fs = std::filesystem;

// A page whose jobs go to the user-selected printer kind; each job is sent from a thread of its
// own, as a connection thread would, while this (GUI) thread serves the dialog.
class UserSelectedJobs : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("USER", "pellion-test", 1);
    setenv("HOME", home_.Path().c_str(), 1);
    setenv("TEMP", temp_.Path().c_str(), 1);
    fs::create_directories(GetHomeFolder() + GetConfigFolder());
    watcher_ = std::make_shared<TPrintJobsWatcher>();
    watcher_->PollInterval = std::chrono::milliseconds(200);
    watcher_->Start();
    page_ = OpenPage();
    SetPrintDialog(std::make_shared<TPrintDialogService>());
  }
  void TearDown() override {
    page_.reset();
    watcher_->Stop();
    SetPrintDialog(nullptr);
    unsetenv("TEMP");
  }

  std::unique_ptr<AgentPage> OpenPage() {
    return OpenAgentPage(PageTransport::InProcess,
                         [router = PrintingRouter(watcher_, nullptr)](
                             TSubscriberManager& dispatcher) { dispatcher.RouteTo(router); });
  }
  // Sends a raw job for the user-selected kind from each page and serves the GUI until the
  // jobs' threads are done.
  static void SendAndServe(const std::vector<AgentPage*>& pages, const std::string& data) {
    Json layout = {{"id", "job10001"},
                   {"job", {{"json", {{"type", 5}}}, {"data_hex", HexOf(data)}}}};
    std::string message = BuildLodexMessage(layout);
    std::atomic<size_t> sent{0};
    std::vector<std::thread> connections;
    for (AgentPage* page : pages)
      connections.emplace_back([&, page] {
        page->SendBinary(message);
        ++sent;
      });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (sent < pages.size() && std::chrono::steady_clock::now() < deadline)
      QTest::qWait(20);
    for (std::thread& connection : connections)
      connection.join();
  }
  void SendAndServe(const std::string& data) { SendAndServe({page_.get()}, data); }
  static std::vector<Json> Replies(AgentPage& page) {
    std::vector<Json> replies;
    for (const std::string& text : page.Texts())
      replies.push_back(Json::parse(text));
    return replies;
  }
  // The error of a job that failed at once (its second reply).
  static std::string FailureOf(AgentPage& page) {
    std::vector<Json> replies;
    if (!WaitUntil([&] { return (replies = Replies(page)).size() >= 3; }, std::chrono::minutes(2)))
      return "(no failure)";
    if (replies[1]["type"] != "error")
      return replies[1].dump();
    return Json::parse(replies[1]["data"].get<std::string>())["description"];
  }

  // What the job left in its temporary folder's place.
  size_t TempEntries() const {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temp_.Path()))
      ++count;
    return count;
  }

  TempDir home_{"home"};
  TempDir temp_{"jobtemp"};
  std::shared_ptr<TPrintJobsWatcher> watcher_;
  std::unique_ptr<AgentPage> page_;
};

// A form that shows although nobody can answer it fails the test instead of hanging it; stops
// looking when it goes out of scope.
class NoFormExpected {
public:
  NoFormExpected() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [] {
      if (auto* form = qobject_cast<TdlgSelectPrinter*>(QApplication::activeModalWidget())) {
        ADD_FAILURE() << "a print dialog was shown";
        form->reject();
      }
    });
    timer_.start();
  }

private:
  QTimer timer_;
};

TEST_F(UserSelectedJobs, WithoutADisplayTheJobFailsAtOnce) {
  if (HasScreen())
    GTEST_SKIP() << "runs on the offscreen platform";
  NoFormExpected guard;
  SendAndServe("never printed");
  EXPECT_EQ(FailureOf(*page_),
            "Job cancelled: The print dialog cannot be shown without a display.");
  EXPECT_EQ(TempEntries(), 0u) << "the job's temporary folder is still there";
}

// The same jobs with the dialog on a real display.
class OnADesktopUserSelected : public UserSelectedJobs {
protected:
  void SetUp() override {
    if (!HasScreen())
      GTEST_SKIP() << "needs an X server and a window manager";
    UserSelectedJobs::SetUp();
  }
  void TearDown() override {
    if (HasScreen())
      UserSelectedJobs::TearDown();
  }
};

TEST_F(OnADesktopUserSelected, CancelFailsTheJob) {
  WhenModal<TdlgSelectPrinter>([](TdlgSelectPrinter* form) { Click(form, "btnCancel"); });
  SendAndServe("never printed");
  EXPECT_EQ(FailureOf(*page_), "Job cancelled: User has cancelled the operation.");
}

// Two pages print to the user-selected kind at once: the second dialog shows only when the first
// job is over, so the two never share the printer object.
TEST_F(OnADesktopUserSelected, OneDialogAtATime) {
  std::unique_ptr<AgentPage> second = OpenPage();
  int seen = 0;
  int mostAtOnce = 0;
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    std::vector<TdlgSelectPrinter*> open;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* form = qobject_cast<TdlgSelectPrinter*>(widget); form && form->isVisible())
        open.push_back(form);
    mostAtOnce = std::max(mostAtOnce, static_cast<int>(open.size()));
    // Each form stays up a while: time for the other job to (wrongly) show its dialog beside it.
    // (A form may take the place of an earlier one in memory: it is marked, not remembered.)
    for (TdlgSelectPrinter* form : open)
      if (!form->property("seen").toBool()) {
        form->setProperty("seen", true);
        ++seen;
        QTimer::singleShot(300, form, [form] { Click(form, "btnCancel"); });
      }
  });
  watch.start();
  SendAndServe({page_.get(), second.get()}, "never printed");
  watch.stop();
  EXPECT_EQ(seen, 2);
  EXPECT_EQ(mostAtOnce, 1);
  EXPECT_EQ(FailureOf(*page_), "Job cancelled: User has cancelled the operation.");
  EXPECT_EQ(FailureOf(*second), "Job cancelled: User has cancelled the operation.");
}

// The attributes of the one job on `queue`, as ipptool reads them from the scheduler.
std::map<std::string, std::string> JobAttributes(const PrivateCupsd& scheduler,
                                                 const std::string& queue) {
  std::string jobs = scheduler.RunTool("lpstat", {"-o", queue});
  size_t dash = jobs.find(queue + "-");
  EXPECT_NE(dash, std::string::npos) << jobs;
  if (dash == std::string::npos)
    return {};
  std::string jobId = std::to_string(std::atoi(jobs.c_str() + dash + queue.size() + 1));
  std::string output =
      scheduler.RunTool("ipptool", {"-tv", "ipp://" + scheduler.Server() + "/jobs/" + jobId,
                                    "get-job-attributes.test"});
  std::map<std::string, std::string> attributes;
  attributes["job-id"] = jobId;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    std::string line = TrimSpaces(output.substr(start, end - start));
    start = end == std::string::npos ? output.size() : end + 1;
    size_t open = line.find(" ("), equals = line.find(") = ");
    if (open != std::string::npos && equals != std::string::npos && open < equals)
      attributes[line.substr(0, open)] = line.substr(equals + 4);
  }
  return attributes;
}

TEST_F(OnADesktopUserSelected, TheJobCarriesTheChosenOptions) {
  const PrivateCupsd& scheduler = CupsdEnvironment::Get();
  WhenModal<TdlgSelectPrinter>([&](TdlgSelectPrinter* form) {
    Choose(form, "cbPrinters", QString::fromStdString(scheduler.RawQueue()));
    Click(form, "btnReduc");
    form->edCopies->setValue(2);
    Click(form, "cbCollate");
    Choose(form, "edPageSet", "Even");
    form->tkbPriority->setValue(70);
    // Held, so that the scheduler keeps it for the look below.
    Choose(form, "cbTasktime", "Never (suspending)");
    Click(form, "btnPrint");
  });
  size_t before = scheduler.WaitForCaptures("raw", 0, 0).size();
  SendAndServe("chosen options");
  std::map<std::string, std::string> attributes = JobAttributes(scheduler, scheduler.RawQueue());
  // Raw data carries its copies itself: the job asks for one.
  std::map<std::string, std::string> expected = {
      {"copies", "1"},
      {"job-priority", "70"},
      {"page-set", "Even"},
      {"multiple-document-handling", "separate-documents-uncollated-copies"},
      {"job-hold-until", "indefinite"},
      {"job-state", "pending-held"}};
  for (const auto& [name, value] : expected)
    EXPECT_EQ(attributes[name], value) << name;
  ASSERT_FALSE(attributes["job-id"].empty());

  scheduler.RunTool("lp", {"-i", attributes["job-id"], "-H", "resume"});
  std::vector<std::string> captured = scheduler.WaitForCaptures("raw", before + 1);
  ASSERT_EQ(captured.size(), before + 1);
  EXPECT_EQ(captured.back(), "chosen optionschosen options");
}

// A page whose browser tab closes while its job's dialog is open: the connection thread sees it
// go (as the real connection sees its socket hung up).
class LeavingConnection : public FakeConnection {
public:
  void Leave() { gone_ = true; }
  bool PeerGone() const override { return gone_; }

private:
  std::atomic<bool> gone_{false};
};

// The jobs that the scheduler holds or held for `queue`.
size_t JobsEverOn(const PrivateCupsd& scheduler, const std::string& queue) {
  std::string jobs = scheduler.RunTool("lpstat", {"-W", "all", "-o", queue});
  size_t count = 0;
  for (size_t at = jobs.find(queue + "-"); at != std::string::npos;
       at = jobs.find(queue + "-", at + 1))
    ++count;
  return count;
}

// Once the job's dialog shows: the raw queue is picked, the page leaves by `leave`, and Print is
// pressed when `printPressed`; `shown` tells that it showed, `open` keeps it.
void LeaveWhenTheDialogShows(std::function<void()> leave, bool printPressed, bool& shown,
                             QPointer<TdlgSelectPrinter>& open) {
  WhenModal<TdlgSelectPrinter>(
      [leave = std::move(leave), printPressed, &shown, &open](TdlgSelectPrinter* form) {
        shown = true;
        open = form;
        Choose(form, "cbPrinters", QString::fromStdString(CupsdEnvironment::Get().RawQueue()));
        leave();
        if (printPressed)
          Click(form, "btnPrint");
        // A form that stays would hold the job for ever.
        QTimer::singleShot(30000, form, [form] {
          ADD_FAILURE() << "the dialog is still open";
          form->reject();
        });
      });
}

TEST_F(OnADesktopUserSelected, APageThatGoesClosesItsDialogAndNothingIsPrinted) {
  const PrivateCupsd& scheduler = CupsdEnvironment::Get();
  struct Case {
    const char* name;
    bool printPressed; // the user pressed Print just as the page went
  } cases[] = {{"the dialog stays open", false}, {"Print pressed as the page went", true}};
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    size_t jobsBefore = JobsEverOn(scheduler, scheduler.RawQueue());
    auto connection = std::make_shared<LeavingConnection>();
    auto dispatcher = TSubscriberManager::Create(nullptr, nullptr, connection);
    dispatcher->RouteTo(PrintingRouter(watcher_, nullptr));
    bool shown = false;
    QPointer<TdlgSelectPrinter> open;
    LeaveWhenTheDialogShows([&] { connection->Leave(); }, item.printPressed, shown, open);
    Json layout = {{"id", "job10001"},
                   {"job", {{"json", {{"type", 5}}}, {"data_hex", HexOf("never printed")}}}};
    std::string message = BuildLodexMessage(layout);
    std::atomic<bool> done{false};
    std::thread connectionThread([&] {
      connection->Deliver(std::vector<uint8_t>(message.begin(), message.end()));
      done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 120000));
    connectionThread.join();
    EXPECT_TRUE(shown);
    EXPECT_TRUE(open.isNull() || !open->isVisible()) << "the dialog is still open";
    EXPECT_EQ(TempEntries(), 0u) << "the job's temporary folder is still there";
    // A job would have been handed to the scheduler before the connection thread went on.
    EXPECT_EQ(JobsEverOn(scheduler, scheduler.RawQueue()), jobsBefore) << "a job was created";
    connection->Close();
  }
}

// The same over the real connection server: a page whose browser drops its connection while
// the dialog is open, by FIN or by TCP reset.
TEST_F(OnADesktopUserSelected, APageGoneByFinOrResetClosesItsDialogAndNothingIsPrinted) {
  const PrivateCupsd& scheduler = CupsdEnvironment::Get();
  struct Case {
    const char* name;
    bool reset;
    bool printPressed; // the user pressed Print just as the page went
  } cases[] = {{"FIN, the dialog stays open", false, false},
               {"reset, the dialog stays open", true, false},
               {"reset, Print pressed as the page went", true, true}};
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    size_t jobsBefore = JobsEverOn(scheduler, scheduler.RawQueue());
    // Opened on a thread of its own: its connection is accepted on this (GUI) thread.
    std::unique_ptr<AgentPage> page;
    std::atomic<bool> opened{false};
    std::thread opener([&] {
      try {
        page = OpenAgentPage(PageTransport::WebSocket,
                             [router = PrintingRouter(watcher_, nullptr)](
                                 TSubscriberManager& dispatcher) { dispatcher.RouteTo(router); });
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
      opened = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return opened.load(); }, 120000));
    opener.join();
    ASSERT_TRUE(page);
    bool shown = false;
    QPointer<TdlgSelectPrinter> open;
    LeaveWhenTheDialogShows([&] { item.reset ? page->Reset() : page->Close(); }, item.printPressed,
                            shown, open);
    SendAndServe({page.get()}, "never printed");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return shown && (open.isNull() || !open->isVisible()); }, 60000))
        << "the dialog is still open";
    EXPECT_TRUE(QTest::qWaitFor([&] { return TempEntries() == 0; }, 60000))
        << "the job's temporary folder is still there";
    page.reset();
    // A job would have been handed to the scheduler before the connection thread went on.
    EXPECT_EQ(JobsEverOn(scheduler, scheduler.RawQueue()), jobsBefore) << "a job was created";
  }
}

} // namespace
} // namespace pellion::test
