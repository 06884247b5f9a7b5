// Scan jobs and scanner listings against the SANE test backend, through the dispatcher as the
// agent wires it, and once over the real WebSocket.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "core/Branding.h"
#include "core/Utils.h"
#include "devices/scanning/ScannersWatcher.h"
#include "devices/scanning/ScanningCapability.h"
#include "platform/MainThread.h"
#include "platform/Process.h"
#include "platform/image/FreeImageLibrary.h"
#include "server/HandlerRouter.h"
#include "server/MiscHandler.h"
#include "server/SubscriberManager.h"
#include "support/DispatchingServer.h"
#include "support/FakeConnection.h"
#include "support/FakeSaneBackend.h"
#include "support/Polling.h"
#include "support/PrivateHome.h"
#include "support/SaneTestBackend.h"
#include "support/TestSupport.h"

using namespace pellion;
using namespace pellion::test;

namespace {

// What a page receives for one request: text frames as JSON, binary frames as the file without
// the request id that ends them.
struct Replies {
  std::vector<Json> texts;
  std::vector<std::string> files;
  std::vector<std::string> order; // "data", "error", "last", "binary"
};

std::shared_ptr<THandlerRouter> ScanningRouter(const SaneHostSetup& host = BuiltScanHost()) {
  auto scanning = std::make_shared<TScanningCapability>(host);
  scanning->Start(TCapabilityHost{});
  return std::make_shared<THandlerRouter>(std::vector<std::shared_ptr<ICapability>>{
      std::make_shared<TSmallQueriesCapability>(), scanning});
}

class ScanJobTest : public ::testing::Test {
protected:
  Replies Ask(const std::string& type, const Json& data, const std::string& id = "job-7",
              std::shared_ptr<FakeConnection> connection = nullptr) {
    if (!connection)
      connection = std::make_shared<FakeConnection>();
    {
      std::lock_guard<std::mutex> lock(connectionLock_);
      connection_ = connection;
    }
    auto dispatcher = TSubscriberManager::Create(nullptr, nullptr, connection, router_);
    connection->Deliver(WriteJson(Json{{"id", id}, {"type", type}, {"data", WriteJson(data)}}));
    Replies replies;
    for (const FakeConnection::Frame& frame : connection->Frames()) {
      if (frame.binary) {
        std::string bytes(frame.bytes.begin(), frame.bytes.end());
        EXPECT_GE(bytes.size(), id.size());
        EXPECT_EQ(bytes.substr(bytes.size() - id.size()), id);
        replies.files.push_back(bytes.substr(0, bytes.size() - id.size()));
        replies.order.push_back("binary");
        continue;
      }
      Json text = Json::parse(frame.text);
      replies.order.push_back(text.value("last", false)           ? "last"
                              : text.value("type", "") == "error" ? "error"
                                                                  : "data");
      replies.texts.push_back(text);
    }
    connection->Close();
    return replies;
  }
  Replies Scan(Json extra, std::shared_ptr<FakeConnection> connection = nullptr) {
    Json data = {{"scanner_name", "test:0"}, {"resolution", 100}};
    for (auto& [key, value] : extra.items())
      data[key] = value;
    return Ask("scan_job", data, "job-7", std::move(connection));
  }

  static std::vector<std::string> Expected(size_t binaries) {
    std::vector<std::string> order{"data"};
    order.insert(order.end(), binaries, "binary");
    order.push_back("last");
    return order;
  }
  static std::string ErrorOf(const Replies& replies) {
    for (const Json& text : replies.texts)
      if (text.value("type", "") == "error")
        return text["data"];
    return "";
  }
  // A tool's output on a file holding these bytes.
  std::string ToolOutput(const char* tool, const std::string& bytes) {
    std::string path = folder_ / "file";
    WriteFile(path, bytes);
    ProcessResult result = RunProcess(tool, {path});
    return result.output;
  }

  // The connection of the request in flight, for a look from another thread.
  std::shared_ptr<FakeConnection> Connection() {
    std::lock_guard<std::mutex> lock(connectionLock_);
    return connection_;
  }

  std::mutex connectionLock_;
  std::shared_ptr<FakeConnection> connection_;
  PrivateHome home_{"cam-allowed\n"};
  SaneTestBackend sane_;
  TempDir folder_{"pellion-scan"};
  std::shared_ptr<THandlerRouter> router_ = ScanningRouter();
};

FreeImageBitmap Decoded(const std::string& file) {
  return LoadImageFromBytes(file.data(), file.size());
}

// An image's samples, rows from the top: grey pages one byte a pixel, others red, green, blue.
std::string Samples(FIBITMAP* image) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  const unsigned width = fi.GetWidth(image), height = fi.GetHeight(image);
  const bool grey = fi.GetBPP(image) == 8;
  std::string samples;
  for (unsigned y = 0; y < height; ++y) {
    const BYTE* row = fi.GetScanLine(image, static_cast<int>(height - 1 - y));
    for (unsigned x = 0; x < width; ++x) {
      if (grey) {
        samples += static_cast<char>(row[x]);
        continue;
      }
      samples += static_cast<char>(row[3 * x + FI_RGBA_RED]);
      samples += static_cast<char>(row[3 * x + FI_RGBA_GREEN]);
      samples += static_cast<char>(row[3 * x + FI_RGBA_BLUE]);
    }
  }
  return samples;
}

// The samples scanimage writes for the same scan, 16-bit samples (big-endian in its PNM) cut
// to their high byte.
std::string ReferenceSamples(const std::vector<std::string>& options) {
  std::vector<std::string> args = {"-d", "test:0", "--resolution", "100"};
  args.insert(args.end(), options.begin(), options.end());
  ProcessResult scan = RunProcess("/usr/bin/scanimage", args);
  EXPECT_EQ(scan.exitCode, 0) << scan.startError << scan.signal << scan.errorOutput;
  const std::string& pnm = scan.output;
  size_t at = 0;
  for (int line = 0; line < 4 && at != std::string::npos; ++line)
    at = pnm.find('\n', at) + 1; // kind, comment, size, maximum
  if (at == 0 || at > pnm.size())
    return {};
  std::string samples = pnm.substr(at);
  if (pnm.find("\n65535\n") == std::string::npos)
    return samples;
  std::string high;
  for (size_t i = 0; i < samples.size(); i += 2)
    high += samples[i];
  return high;
}

// A page whose browser tab closes as soon as the scan is acknowledged: the page has gone, but
// the frames sent after are still counted here.
class LeavingPage : public FakeConnection {
public:
  void SendText(const std::string& text) override {
    FakeConnection::SendText(text);
    gone_ = true;
  }
  bool PeerGone() const override { return gone_; }

private:
  std::atomic<bool> gone_{false};
};

// A page whose tab has closed before its job is read.
class GonePage : public FakeConnection {
public:
  bool PeerGone() const override { return true; }
};

// A page that, at its job's last reply, counts this process's open files that have no name
// (a scan's reply file is one).
class CountingPage : public FakeConnection {
public:
  void SendText(const std::string& text) override {
    if (Json::parse(text).value("last", false))
      unnamedAtLast = UnnamedFiles();
    FakeConnection::SendText(text);
  }
  static int UnnamedFiles() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      count += !error && target.ends_with(" (deleted)");
    }
    return count;
  }
  std::atomic<int> unnamedAtLast{-1};
};

// A page that leaves once the fake backend has had this call (its read, its open, ...).
class LeavingAtCallPage : public FakeConnection {
public:
  LeavingAtCallPage(const FakeSaneBackend& fake, std::string call)
      : fake_(fake), call_(std::move(call)) {}
  bool PeerGone() const override {
    const std::vector<std::string> calls = fake_.Calls();
    return std::find(calls.begin(), calls.end(), call_) != calls.end();
  }

private:
  const FakeSaneBackend& fake_;
  std::string call_;
};

// A page that leaves when told.
class ToldToLeavePage : public FakeConnection {
public:
  bool PeerGone() const override { return leave; }
  std::atomic<bool> leave{false};
};

// A page that leaves after a while (a bound for a job that would otherwise never end).
class LeavingLaterPage : public FakeConnection {
public:
  explicit LeavingLaterPage(std::chrono::seconds after)
      : end_(std::chrono::steady_clock::now() + after) {}
  bool PeerGone() const override { return std::chrono::steady_clock::now() >= end_; }

private:
  std::chrono::steady_clock::time_point end_;
};

size_t CallsOf(const FakeSaneBackend& fake, const std::string& call) {
  const std::vector<std::string> calls = fake.Calls();
  return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
}

// The scanner hosts this process runs now.
std::vector<pid_t> ScannerHosts() {
  std::vector<pid_t> hosts;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::error_code gone;
    const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", gone).string();
    if (gone || !exe.ends_with("/pellion-scanhost"))
      continue;
    // "pid (comm) state ppid ..."
    std::ifstream statFile(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    const size_t comm = stat.rfind(')');
    if (comm != std::string::npos && comm + 4 < stat.size() &&
        std::atol(stat.c_str() + comm + 4) == getpid())
      hosts.push_back(std::stoi(name));
  }
  return hosts;
}

pid_t WaitForScannerHost() {
  for (int i = 0; i < 6000; ++i) {
    if (std::vector<pid_t> hosts = ScannerHosts(); !hosts.empty())
      return hosts[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

} // namespace

TEST_F(ScanJobTest, TheScannerLibraryRunsOnlyInHostsThatEndWithTheirJob) {
  // A backend's reader thread, cancelled as its page ends or while it reads, can die holding a
  // lock of the C library: that must never be a lock of this process.
  sane_.Configure({{"read-delay", "true"}, {"read-delay-duration", "20000"}});
  Replies cancelled =
      Scan({{"enable_feeder", true}, {"feeder_count", 0}, {"output_image_format", 0}},
           std::make_shared<LeavingPage>());
  sane_.Configure();
  Replies scanned =
      Scan({{"enable_feeder", true}, {"feeder_count", 2}, {"output_image_format", 1}});
  EXPECT_EQ(scanned.order, Expected(2)) << ErrorOf(scanned);
  EXPECT_EQ(TScannersWatcher(BuiltScanHost()).GetScannerNames().size(), 2u);
  const std::string maps = ReadFile("/proc/self/maps");
  EXPECT_EQ(maps.find("libsane"), std::string::npos);
  EXPECT_TRUE(ScannerHosts().empty());
}

TEST_F(ScanJobTest, AHostThatCrashesFailsOnlyItsOwnJob) {
  // About a second of reading.
  sane_.Configure({{"read-delay", "true"}, {"read-delay-duration", "200000"}});
  std::thread crash([this] {
    // Once the scan has been acknowledged, its host is reading.
    for (int i = 0; i < 6000; ++i) {
      std::shared_ptr<FakeConnection> page = Connection();
      if (page && !page->Frames().empty())
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_t host = WaitForScannerHost())
      kill(host, SIGKILL); // as a crash ends it, without a sanitizer's report
  });
  Replies replies = Scan({{"output_image_format", 1}, {"resolution", 150}});
  crash.join();
  EXPECT_EQ(replies.order, (std::vector<std::string>{"data", "error", "last"}));
  EXPECT_TRUE(ErrorOf(replies).ends_with("SANE Status: The scanner host has ended (signal 9)"))
      << ErrorOf(replies);
  sane_.Configure();
  Replies next = Scan({{"output_image_format", 1}});
  EXPECT_EQ(next.order, Expected(1)) << ErrorOf(next);
}

TEST_F(ScanJobTest, AJobWhosePageLeftWhileItWaitedNeverOpensTheScanner) {
  sane_.Configure({{"read-delay", "true"}, {"read-delay-duration", "200000"}});
  std::thread first([&] {
    Replies replies = Scan({{"output_image_format", 1}, {"resolution", 150}});
    EXPECT_EQ(replies.order, Expected(1)) << ErrorOf(replies);
  });
  ASSERT_NE(WaitForScannerHost(), 0);
  std::shared_ptr<FakeConnection> scanning = Connection();
  auto gone = std::make_shared<GonePage>();
  Replies waiting = Scan({{"output_image_format", 1}}, gone);
  // Answered while the first scan still held the scanner, and never acknowledged: the job
  // gave up waiting without opening the device.
  const size_t firstReplies = scanning->Frames().size();
  first.join();
  EXPECT_EQ(waiting.order, (std::vector<std::string>{"error", "last"}));
  EXPECT_EQ(ErrorOf(waiting), "The scan was cancelled: the page has gone");
  EXPECT_LT(firstReplies, 3u);
  sane_.Configure();
}

TEST_F(ScanJobTest, AFailedMultiPageScanLetsItsFileGoAtOnce) {
  sane_.Configure({{"read-status-code", "\"SANE_STATUS_JAMMED\""}});
  for (int format : {2, 3}) {
    const int before = CountingPage::UnnamedFiles();
    auto page = std::make_shared<CountingPage>();
    Replies replies = Scan({{"enable_feeder", true}, {"output_image_format", format}}, page);
    EXPECT_EQ(ErrorOf(replies), "Scan read error. SANE Status: Document feeder jammed");
    EXPECT_EQ(page->unnamedAtLast, before) << format;
  }
  sane_.Configure();
}

TEST_F(ScanJobTest, ListsTheTestScanners) {
  TScannersWatcher watcher(BuiltScanHost());
  EXPECT_EQ(watcher.ScannerNameList(), (std::vector<std::string>{"test:0", "test:1"}));
  Json info = watcher.GetScannersInfo("test:0");
  ASSERT_EQ(info.size(), 1u);
  std::vector<std::string> keys;
  for (auto& [key, value] : info[0].items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "manufacturer", "XDPI", "YDPI", "duplex",
                                            "feeder", "controlledByUI", "status"}));
  EXPECT_EQ(info[0]["name"], "test:0");
  EXPECT_EQ(info[0]["manufacturer"], "Noname");
  // A FIXED range 1..1200 in steps of 1; no "y-resolution": the same list for Y.
  ASSERT_EQ(info[0]["XDPI"].size(), 1200u);
  EXPECT_EQ(info[0]["XDPI"][0], 1);
  EXPECT_EQ(info[0]["XDPI"][1199], 1200);
  EXPECT_EQ(info[0]["YDPI"], info[0]["XDPI"]);
  EXPECT_EQ(info[0]["feeder"], true);
  EXPECT_EQ(info[0]["duplex"], false);
  EXPECT_EQ(info[0]["controlledByUI"], false);
  EXPECT_EQ(info[0]["status"], "");
  EXPECT_EQ(watcher.GetScannersInfo("").size(), 2u);
  EXPECT_EQ(watcher.GetScannersInfo("TEST:0"), Json::array());

  Replies names = Ask("scanner_list", Json::object());
  ASSERT_FALSE(names.texts.empty());
  EXPECT_EQ(names.texts[0]["data"]["result"], Json::array({"test:0", "test:1"}));
  Replies complete = Ask("scanners_complete_list", {{"scanner_name", "test:1"}});
  ASSERT_FALSE(complete.texts.empty());
  EXPECT_EQ(complete.texts[0]["data"]["result"][0]["name"], "test:1");
}

TEST_F(ScanJobTest, WithoutScannersTheListsAreEmpty) {
  sane_.UseBackends("");
  TScannersWatcher watcher(BuiltScanHost());
  EXPECT_EQ(watcher.GetScannerNames(), Json::array());
  EXPECT_EQ(watcher.GetScannersInfo(""), Json::array());
}

TEST_F(ScanJobTest, FlatbedPngHasThePixelSizeOfTheResolution) {
  Replies replies = Scan({{"output_image_format", 1}, {"pixel_mode", 0}});
  ASSERT_EQ(replies.order, Expected(1)) << ErrorOf(replies);
  EXPECT_EQ(replies.texts[0]["data"]["result"], "Parsing OK. Starting scanning");
  // The backend's default area is 80 x 100 mm.
  FreeImageBitmap png = Decoded(replies.files[0]);
  ASSERT_TRUE(png);
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  EXPECT_EQ(fi.GetWidth(png.get()), 314u);
  EXPECT_EQ(fi.GetHeight(png.get()), 393u);

  Replies turned = Scan({{"output_image_format", 1}, {"rot_angle", 90}});
  ASSERT_EQ(turned.order, Expected(1)) << ErrorOf(turned);
  FreeImageBitmap upright = Decoded(turned.files[0]);
  EXPECT_EQ(fi.GetWidth(upright.get()), 393u);
}

TEST_F(ScanJobTest, FeederJpgSendsOneReplyPerPage) {
  Replies replies =
      Scan({{"enable_feeder", true}, {"feeder_count", 3}, {"output_image_format", 0}});
  ASSERT_EQ(replies.order, Expected(3)) << ErrorOf(replies);
  for (const std::string& file : replies.files)
    EXPECT_EQ(file.substr(0, 3), "\xFF\xD8\xFF");

  // Below 1: until the feeder is empty, which the backend is after 10 sheets.
  Replies all = Scan({{"enable_feeder", true}, {"feeder_count", 0}, {"output_image_format", 0}});
  EXPECT_EQ(all.order, Expected(10)) << ErrorOf(all);
}

TEST_F(ScanJobTest, WithoutAFeederSourceAFeederJobReadsOnePage) {
  // The backend knows no duplex source: the job scans from the flatbed, which never runs empty.
  Replies replies =
      Scan({{"enable_duplex", true}, {"feeder_count", 3}, {"output_image_format", 1}});
  EXPECT_EQ(replies.order, Expected(1)) << ErrorOf(replies);
}

TEST_F(ScanJobTest, FeederTiffIsOneMultiPageFile) {
  Replies replies =
      Scan({{"enable_feeder", true}, {"feeder_count", 3}, {"output_image_format", 2}});
  ASSERT_EQ(replies.order, Expected(1)) << ErrorOf(replies);
  std::string info = ToolOutput("/usr/bin/tiffinfo", replies.files[0]);
  size_t directories = 0;
  for (size_t at = info.find("TIFF Directory"); at != std::string::npos;
       at = info.find("TIFF Directory", at + 1))
    ++directories;
  EXPECT_EQ(directories, 3u) << info;
}

TEST_F(ScanJobTest, PdfHasThePageSizeAndTheDocumentInformation) {
  Replies replies = Scan({{"output_image_format", 3}});
  ASSERT_EQ(replies.order, Expected(1)) << ErrorOf(replies);
  std::string info = ToolOutput("/usr/bin/pdfinfo", replies.files[0]);
  // 314 x 393 pixels at 100 dpi.
  EXPECT_NE(info.find("Page size:       226 x 283 pts"), std::string::npos) << info;
  EXPECT_TRUE(std::regex_search(info, std::regex("Title: +Scan-\\d{4}(-\\d\\d){5}\n"))) << info;
  EXPECT_NE(info.find("Producer:        " + ProductName + " " + GetAppVersion()), std::string::npos)
      << info;
  EXPECT_NE(info.find("Creator:         " + ProductName), std::string::npos) << info;
  EXPECT_NE(info.find("Author:          " + CompanyName), std::string::npos) << info;

  Replies titled = Scan({{"output_image_format", 3},
                         {"enable_feeder", true},
                         {"feeder_count", 2},
                         {"pdf_title", "Receipts (March)"}});
  ASSERT_EQ(titled.order, Expected(1)) << ErrorOf(titled);
  info = ToolOutput("/usr/bin/pdfinfo", titled.files[0]);
  EXPECT_NE(info.find("Title:           Receipts (March)\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Pages:           2\n"), std::string::npos) << info;
}

TEST_F(ScanJobTest, FailuresAreOneErrorReply) {
  struct Case {
    std::map<std::string, std::string> backend;
    Json job;
    std::vector<std::string> order;
    std::string error;
  } cases[] = {
      {{{"read-status-code", "\"SANE_STATUS_JAMMED\""}},
       {{"output_image_format", 1}},
       {"data", "error", "last"},
       "Scan read error. SANE Status: Document feeder jammed"},
      {{},
       {{"scanner_name", "net:127.0.0.1:test:0"}},
       {"error", "last"},
       "Scanner name not valid. SANE Status: Invalid argument"},
      // The backend has no "Lineart" mode.
      {{},
       {{"pixel_mode", 2}},
       {"error", "last"},
       "Scan Color mode not valid. SANE Status: Invalid argument"},
      {{{"depth", "1"}},
       {{"pixel_mode", 0}, {"output_image_format", 0}},
       {"data", "error", "last"},
       "Scanned Image conversion failed: A 1-bit image cannot be written as JPEG"},
      {{}, {{"pixel_mode", 7}}, {"error", "last"}, "Invalid pixel mode"},
      // "resolution" is FIXED: 32768 and more do not fit its word (they would wrap to -32768
      // and 0, which the backend would clamp into a 3 x 3 pixel page).
      {{},
       {{"resolution", 32768}},
       {"error", "last"},
       "Scan Resolution not valid. SANE Status: Invalid argument"},
      {{},
       {{"resolution", 65536}},
       {"error", "last"},
       "Scan Resolution not valid. SANE Status: Invalid argument"},
      // A colour frame of 1-bit samples is no page this agent can read.
      {{{"depth", "1"}},
       {{"pixel_mode", 1}, {"output_image_format", 1}},
       {"data", "error", "last"},
       "Scan read error: the scanner sent a frame of a kind that cannot be read (format 1, 1 bits "
       "per sample)"},
      {{},
       {{"use_video_device", true}, {"video_device_name", "cam0"}},
       {"error", "last"},
       "Cannot perform video scan job because the device name `cam0` is not in the allow list."},
      {{},
       {{"use_video_device", true}, {"video_device_name", "cam-allowed"}},
       {"error", "last"},
       "Video Scan is not supported under this OS"},
  };
  for (const Case& c : cases) {
    sane_.Configure(c.backend);
    Replies replies = Scan(c.job);
    EXPECT_EQ(replies.order, c.order) << c.job.dump();
    EXPECT_EQ(ErrorOf(replies), c.error) << c.job.dump();
  }
  sane_.Configure();
}

TEST_F(ScanJobTest, AListingDuringAScanWaitsForItsEnd) {
  // About a second of reading: 0.2 s after every 64 KiB buffer.
  sane_.Configure({{"read-delay", "true"}, {"read-delay-duration", "200000"}});
  std::thread scan([&] {
    Replies replies = Scan({{"output_image_format", 1}, {"resolution", 150}});
    EXPECT_EQ(replies.order, Expected(1)) << ErrorOf(replies);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  TScannersWatcher watcher(BuiltScanHost());
  Json names = watcher.GetScannerNames();
  // The scan sends its last reply while it still holds the scanner.
  std::shared_ptr<FakeConnection> scanning = Connection();
  size_t repliesBeforeListing = scanning ? scanning->Frames().size() : 0;
  scan.join();
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(repliesBeforeListing, 3u);
}

TEST_F(ScanJobTest, TheDaventiEditionRefusesEveryScanJob) {
  const std::string product = ProductName;
  ProductName = "Daventi Scan Desk";
  Replies replies = Scan({{"output_image_format", 1}});
  ProductName = product;
  EXPECT_EQ(replies.order, (std::vector<std::string>{"error", "last"}));
  EXPECT_EQ(ErrorOf(replies), "Feature not supported by Daventi");
}

TEST_F(ScanJobTest, EveryFormatOverTheWebSocket) {
  DispatchingServer server([this](TSubscriberManager& dispatcher) { dispatcher.RouteTo(router_); });
  PageClient page(server.Port());
  const std::pair<int, std::string> formats[] = {
      {0, "\xFF\xD8\xFF"}, {1, "\x89PNG"}, {2, "II*"}, {3, "%PDF"}};
  for (const auto& [format, magic] : formats) {
    const std::string id = "scan-" + std::to_string(format);
    Json data = {{"scanner_name", "test:1"}, {"resolution", 75}, {"output_image_format", format}};
    ASSERT_TRUE(page.Client().SendText(
        WriteJson(Json{{"id", id}, {"type", "scan_job"}, {"data", WriteJson(data)}})));
    std::vector<std::string> order;
    std::string file;
    bool isText = false;
    while (auto message = page.Client().Receive(60000, &isText)) {
      if (!isText) {
        order.push_back("binary");
        file = *message;
        continue;
      }
      Json text = Json::parse(*message);
      order.push_back(text.value("last", false) ? "last" : text.value("type", ""));
      if (text.value("last", false))
        break;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"message", "binary", "last"})) << format;
    EXPECT_EQ(file.substr(0, magic.size()), magic) << format;
    EXPECT_EQ(file.substr(file.size() - id.size()), id) << format;
  }
}

TEST_F(ScanJobTest, NoPaperIsOneReplyOfTheIdAlone) {
  // The backend tells an empty feeder at the first read.
  sane_.Configure({{"read-status-code", "\"SANE_STATUS_NO_DOCS\""}});
  const Json jobs[] = {{{"enable_feeder", true}, {"output_image_format", 0}},
                       {{"enable_feeder", true}, {"feeder_count", 0}, {"output_image_format", 2}},
                       {{"enable_feeder", true}, {"output_image_format", 3}},
                       {{"output_image_format", 1}}};
  for (const Json& job : jobs) {
    Replies replies = Scan(job);
    ASSERT_EQ(replies.order, Expected(1)) << job.dump() << ErrorOf(replies);
    EXPECT_EQ(replies.files[0], "") << job.dump();
  }
  sane_.Configure();
}

TEST_F(ScanJobTest, SixteenBitAndThreePassFramesGiveTheReferencePixels) {
  struct Case {
    std::map<std::string, std::string> backend;
    int pixelMode;
    std::vector<std::string> reference;
  } cases[] = {
      {{{"depth", "16"}}, 1, {"--mode", "Color", "--depth", "16"}},
      {{{"depth", "16"}}, 0, {"--mode", "Gray", "--depth", "16"}},
      {{{"three-pass", "true"}}, 1, {"--mode", "Color", "--three-pass=yes"}},
      {{{"three-pass", "true"}, {"three-pass-order", "\"GBR\""}},
       1,
       {"--mode", "Color", "--three-pass=yes", "--three-pass-order", "GBR"}},
      // scanimage takes no three-pass frames of 16 bits: the reference is the one-pass scan,
      // whose pattern is the same.
      {{{"three-pass", "true"}, {"three-pass-order", "\"BRG\""}, {"depth", "16"}},
       1,
       {"--mode", "Color", "--three-pass=no", "--depth", "16"}},
      {{}, 1, {"--mode", "Color"}},
  };
  for (const Case& c : cases) {
    auto backend = c.backend;
    backend["test-picture"] = "\"Color pattern\"";
    sane_.Configure(backend);
    const std::string expected = ReferenceSamples(c.reference);
    ASSERT_FALSE(expected.empty());
    for (bool feeder : {false, true}) {
      Replies replies = Scan(
          {{"output_image_format", 1}, {"pixel_mode", c.pixelMode}, {"enable_feeder", feeder}});
      ASSERT_EQ(replies.order, Expected(1)) << c.reference[3] << ErrorOf(replies);
      FreeImageBitmap png = Decoded(replies.files[0]);
      ASSERT_TRUE(png);
      EXPECT_EQ(FreeImageLibrary::Get().GetWidth(png.get()), 314u);
      EXPECT_TRUE(Samples(png.get()) == expected) << c.reference[1] << " " << c.reference[3];
    }
  }
  sane_.Configure();
}

TEST_F(ScanJobTest, FilesCarryTheResolutionTheDeviceTook) {
  // 10 x 10 mm, so that the clamped 1200 dpi stay small.
  sane_.Configure({{"br_x", "10.0"}, {"br_y", "10.0"}});
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  for (int format : {0, 1, 2}) {
    for (bool feeder : {false, true}) {
      Replies replies = Scan({{"output_image_format", format},
                              {"enable_feeder", feeder},
                              {"feeder_count", 2},
                              {"rot_angle", 90}});
      ASSERT_FALSE(replies.files.empty()) << format << ErrorOf(replies);
      FreeImageBitmap image = Decoded(replies.files[0]);
      ASSERT_TRUE(image) << format;
      EXPECT_EQ(std::lround(DotsPerInchX(image.get())), 100) << format << feeder;
      EXPECT_EQ(std::lround(DotsPerInchY(image.get())), 100) << format << feeder;
    }
  }
  // The backend takes at most 1200 dpi: 5000 asked gives 472 x 472 pixels at 1200 dpi.
  Replies png = Scan({{"output_image_format", 1}, {"resolution", 5000}});
  ASSERT_EQ(png.order, Expected(1)) << ErrorOf(png);
  FreeImageBitmap image = Decoded(png.files[0]);
  ASSERT_TRUE(image);
  EXPECT_EQ(fi.GetWidth(image.get()), 472u);
  EXPECT_EQ(std::lround(DotsPerInchX(image.get())), 1200);
  for (bool feeder : {false, true}) {
    Replies pdf =
        Scan({{"output_image_format", 3}, {"resolution", 5000}, {"enable_feeder", feeder}});
    ASSERT_EQ(pdf.order, Expected(1)) << ErrorOf(pdf);
    std::string info = ToolOutput("/usr/bin/pdfinfo", pdf.files[0]);
    EXPECT_NE(info.find("Page size:       28 x 28 pts"), std::string::npos) << info;
  }
  sane_.Configure();
}

TEST_F(ScanJobTest, APageThatLeavesStopsItsScan) {
  // Ten feeder pages, each slow to read; the page leaves right after the acknowledgement.
  sane_.Configure({{"read-delay", "true"}, {"read-delay-duration", "20000"}});
  auto page = std::make_shared<LeavingPage>();
  Replies replies =
      Scan({{"enable_feeder", true}, {"feeder_count", 0}, {"output_image_format", 0}}, page);
  // Nothing was scanned for it: the scan stopped at its first read.
  EXPECT_EQ(std::count(replies.order.begin(), replies.order.end(), "binary"), 0)
      << replies.order.size();
  sane_.Configure();
  // The scanner is free and works for the next page.
  Replies next = Scan({{"output_image_format", 1}});
  EXPECT_EQ(next.order, Expected(1)) << ErrorOf(next);
}

TEST_F(ScanJobTest, APageThatLeavesMidReadHasItsScannerCancelledClosedAndExited) {
#ifdef __SANITIZE_THREAD__
  // The thread checker holds a signal's handler back until the call it interrupted returns:
  // in its build the host's cancel waits for the read it should end.
  GTEST_SKIP() << "the cancel signal's handler runs late under the thread checker";
#endif
  FakeSaneBackend fake(sane_);
  auto page = std::make_shared<LeavingAtCallPage>(fake, "sane_read");
  Ask("scan_job", {{"scanner_name", "pellionfake:0"}, {"resolution", 150}}, "job-7", page);
  const std::vector<std::string> calls = fake.Calls();
  auto read = std::find(calls.begin(), calls.end(), "sane_read");
  ASSERT_NE(read, calls.end()) << calls.size();
  // The read is cancelled at once (its scan is over), then the device is closed and the
  // library exited, as a feeder or a network scanner must be told.
  EXPECT_EQ(std::vector<std::string>(read + 1, calls.end()),
            (std::vector<std::string>{"sane_cancel", "sane_cancel", "sane_close", "sane_exit"}));
}

TEST_F(ScanJobTest, ALostHostFailsItsJobWithTheHostsStatus) {
  FakeSaneBackend fake(sane_);
  // The host dies at the first option the job looks for.
  fake.CrashAt("sane_get_option_descriptor");
  Replies replies = Scan({{"scanner_name", "pellionfake:0"}});
  EXPECT_EQ(replies.order, (std::vector<std::string>{"error", "last"}));
  EXPECT_EQ(ErrorOf(replies),
            "Scan Resolution not valid. SANE Status: The scanner host has ended (signal 9)");
}

TEST_F(ScanJobTest, AFeederFileOverTheWebSocketIsTheFileTheDispatcherGives) {
  const Json job = {{"scanner_name", "test:0"},
                    {"resolution", 100},
                    {"enable_feeder", true},
                    {"feeder_count", 3},
                    {"output_image_format", 2}};
  Replies replies = Ask("scan_job", job, "tiff-3");
  ASSERT_EQ(replies.order, Expected(1)) << ErrorOf(replies);
  DispatchingServer server([this](TSubscriberManager& dispatcher) { dispatcher.RouteTo(router_); });
  PageClient page(server.Port());
  ASSERT_TRUE(page.Client().SendText(
      WriteJson(Json{{"id", "tiff-3"}, {"type", "scan_job"}, {"data", WriteJson(job)}})));
  std::vector<std::string> files;
  bool isText = false;
  while (auto message = page.Client().Receive(60000, &isText)) {
    if (!isText) {
      files.push_back(*message);
      continue;
    }
    if (Json::parse(*message).value("last", false))
      break;
  }
  // One binary message: the multi-page file, then the id.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0] == replies.files[0] + "tiff-3") << files[0].size();
}

TEST_F(ScanJobTest, AListingWhosePageLeftStopsAtItsNextCall) {
  FakeSaneBackend fake(sane_);
  ScopedEnv slowOpen("PELLION_FAKE_SANE_DELAY", "sane_open:1000");
  auto page = std::make_shared<LeavingAtCallPage>(fake, "sane_open");
  Ask("scanners_complete_list", Json::object(), "list-1", page);
  // The device that was opening is closed; no option and no second device are looked at.
  const std::vector<std::string> calls = fake.Calls();
  EXPECT_EQ(CallsOf(fake, "sane_open"), 1u);
  EXPECT_EQ(CallsOf(fake, "sane_get_option_descriptor"), 0u);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "sane_exit");
}

TEST_F(ScanJobTest, AListingWhosePageLeftLetsGoOfTheScanner) {
  FakeSaneBackend fake(sane_);
  // A scan holds the scanner until its page leaves.
  auto scanningPage = std::make_shared<ToldToLeavePage>();
  std::thread scan([&] {
    Ask("scan_job", {{"scanner_name", "pellionfake:0"}, {"resolution", 150}}, "job-1",
        scanningPage);
  });
  ASSERT_TRUE(fake.WaitForCall("sane_read"));
  std::atomic<bool> listed{false};
  std::thread list([&] {
    Ask("scanners_complete_list", Json::object(), "list-1", std::make_shared<GonePage>());
    listed = true;
  });
  const bool returned = WaitUntil([&] { return listed.load(); }, std::chrono::seconds(60));
  scanningPage->leave = true;
  scan.join();
  list.join();
  EXPECT_TRUE(returned) << "the listing of a page that had gone waited for the scan";
}

TEST_F(ScanJobTest, NoOptionOrSheetIsStartedForAPageThatLeftDuringASlowCall) {
  FakeSaneBackend fake(sane_);
  for (const char* slow : {"sane_open", "sane_control_option"}) {
    WriteFile(fake.LogPath(), "");
    ScopedEnv delay("PELLION_FAKE_SANE_DELAY", std::string(slow) + ":1000");
    auto page = std::make_shared<LeavingAtCallPage>(fake, slow);
    Ask("scan_job", {{"scanner_name", "pellionfake:0"}, {"resolution", 150}}, "job-7", page);
    const std::vector<std::string> calls = fake.Calls();
    auto left = std::find(calls.begin(), calls.end(), slow);
    ASSERT_NE(left, calls.end()) << slow;
    const std::vector<std::string> after(left + 1, calls.end());
    EXPECT_EQ(std::count(after.begin(), after.end(), "sane_control_option"), 0) << slow;
    EXPECT_EQ(std::count(after.begin(), after.end(), "sane_start"), 0) << slow;
    ASSERT_FALSE(after.empty()) << slow;
    EXPECT_EQ(after.back(), "sane_exit") << slow;
  }
}

TEST_F(ScanJobTest, NoSheetIsStartedOnceTheAgentIsAskedToEnd) {
  FakeSaneBackend fake(sane_);
  ScopedEnv pages("PELLION_FAKE_SANE_READ", "page");
  ScopedEnv slowStart("PELLION_FAKE_SANE_DELAY", "sane_start:1000");
  auto mainThread = std::make_shared<LoopMainThread>();
  SetMainThread(mainThread);
  size_t startsAtTheEnd = 0;
  std::thread ender([&] {
    // While the second sheet is being pulled.
    WaitUntil([&] { return CallsOf(fake, "sane_start") >= 2; }, std::chrono::seconds(60));
    mainThread->BeginShutdown();
    startsAtTheEnd = CallsOf(fake, "sane_start");
  });
  Replies replies = Scan({{"scanner_name", "pellionfake:0"},
                          {"enable_feeder", true},
                          {"feeder_count", 6},
                          {"output_image_format", 0}});
  ender.join();
  SetMainThread(nullptr);
  mainThread->Stop();
  EXPECT_EQ(CallsOf(fake, "sane_start"), startsAtTheEnd);
  EXPECT_EQ(ErrorOf(replies), "The scan was stopped: the agent is ending");
}

TEST_F(ScanJobTest, ADeviceThatSendsNothingForEverFailsAtTheProgressDeadline) {
  FakeSaneBackend fake(sane_);
  ScopedEnv nothing("PELLION_FAKE_SANE_READ", "empty");
  SaneHostSetup host = BuiltScanHost();
  host.progressDeadline = std::chrono::milliseconds(2000);
  router_ = ScanningRouter(host);
  // Should the deadline never come, the page ends the job.
  auto page = std::make_shared<LeavingLaterPage>(std::chrono::seconds(30));
  Replies replies = Scan({{"scanner_name", "pellionfake:0"}}, page);
  EXPECT_EQ(ErrorOf(replies),
            "Scan read error. SANE Status: The scanner sent nothing in time (signal 9)");
  // Each empty read waits before the next: 2 s hold about 100 of them, not a spin's thousands.
  EXPECT_LT(CallsOf(fake, "sane_read"), 400u);
}

TEST_F(ScanJobTest, OnlyTheThreadThatCallsTheBackendTakesTheCancel) {
#ifdef __SANITIZE_THREAD__
  GTEST_SKIP() << "the cancel signal's handler runs late under the thread checker";
#endif
  FakeSaneBackend fake(sane_);
  // The backend runs a thread of its own and guards its read against signals for a second.
  ScopedEnv worker("PELLION_FAKE_SANE_READ", "worker");
  auto page = std::make_shared<LeavingAtCallPage>(fake, "sane_read");
  Ask("scan_job", {{"scanner_name", "pellionfake:0"}, {"resolution", 150}}, "job-7", page);
  EXPECT_EQ(CallsOf(fake, "sane_cancel off the calling thread"), 0u);
  EXPECT_GE(CallsOf(fake, "sane_cancel"), 1u);
}

namespace {

// A file system of its own for the temporary folder, filled up.
class FullTemporaryFolder {
public:
  FullTemporaryFolder() {
    mounted_ =
        RunProcess("/usr/bin/mount", {"-t", "tmpfs", "-o", "size=16k", "tmpfs", folder_.Path()})
            .Succeeded();
    if (!mounted_)
      return;
    std::ofstream filler(folder_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i)
      filler.flush();
  }
  ~FullTemporaryFolder() {
    if (mounted_)
      RunProcess("/usr/bin/umount", {folder_.Path()});
  }
  bool Mounted() const { return mounted_; }
  const std::string& Path() const { return folder_.Path(); }

private:
  TempDir folder_{"pellion-full"};
  bool mounted_ = false;
};

} // namespace

TEST_F(ScanJobTest, AFullTemporaryFolderFailsEveryFileFormatAlike) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to mount a small file system";
  FullTemporaryFolder full;
  if (!full.Mounted())
    GTEST_SKIP() << "a file system cannot be mounted here";
  ScopedEnv temp("TEMP", full.Path());
  for (int format : {2, 3}) {
    Replies replies =
        Scan({{"enable_feeder", true}, {"feeder_count", 2}, {"output_image_format", format}});
    EXPECT_EQ(replies.order, (std::vector<std::string>{"data", "error", "last"})) << format;
    const std::string error = ErrorOf(replies);
    EXPECT_EQ(error.rfind("Scanned Image conversion failed: ", 0), 0u) << error;
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
  }
}
