// A whole feeder scan job as a page sees it: A4 pages at 300 dpi in colour from the SANE test
// backend's feeder, asked over the real WebSocket (TLS) of an agent in its own process, from the
// request to the closing reply, as one multi-page TIFF and as one PDF. In the same run the
// reference: `scanimage --batch` then `convert` into an LZW TIFF, and `scanimage --batch` of PNG
// pages then `img2pdf`. Prints medians of the rounds, and the agent's peak resident size above
// its idle size against one raw page, per page count.
//
//   build/bench/bench_scan [rounds] [page counts...]     (default 3 rounds; 1 5 10 pages)

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/BenchChild.h"
#include "bench/common/BenchListener.h"
#include "bench/common/ChildPeakWatch.h"
#include "core/AgentStartup.h"
#include "devices/scanning/ScanningCapability.h"
#include "platform/JsonWriter.h"
#include "platform/MainThread.h"
#include "platform/Process.h"
#include "server/HandlerRouter.h"
#include "server/MiscHandler.h"
#include "server/ServerThread.h"
#include "server/SubscriberManager.h"
#include "support/ChildProcess.h"
#include "support/SaneTestBackend.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"
#include "support/WsTestClient.h"

using namespace pellion;
using namespace pellion::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDpi = 300;
// An A4 page at 300 dpi as the backend scans it, 24 bits a pixel.
constexpr double kRawPageMiB = 2480.0 * 3508 * 3 / (1024 * 1024);

[[noreturn]] void Fail(const std::string& text) {
  std::fprintf(stderr, "bench_scan: %s\n", text.c_str());
  std::exit(1);
}

// A4 in colour, the backend's colour pattern; the feeder holds 10 sheets.
void ConfigureBackend(test::SaneTestBackend& sane) {
  sane.Configure({{"mode", "Color"},
                  {"test-picture", "\"Color pattern\""},
                  {"geometry_max", "300.0"},
                  {"br_x", "210.0"},
                  {"br_y", "297.0"}});
}

// The agent side: a connection server whose pages reach the scanning capability, until
// SIGTERM; then its peak resident size and its scanner hosts' on standard output.
int RunAgent() {
  StartAgentProcess();
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr); // inherited by every thread started below
  auto mainThread = std::make_shared<LoopMainThread>();
  SetMainThread(mainThread);
  auto scanning = std::make_shared<TScanningCapability>(test::BuiltScanHost());
  scanning->Start(TCapabilityHost{});
  auto router = std::make_shared<THandlerRouter>(std::vector<std::shared_ptr<ICapability>>{
      std::make_shared<TSmallQueriesCapability>(), scanning});
  auto listener = StartBenchListener(router);
  std::printf("PORT=%d\nIDLE_RSS_KIB=%ld\n", listener->OwnPort(), PeakRssKiB());
  std::fflush(stdout);
  ChildPeakWatch hosts; // the scanner hosts
  int signal = 0;
  sigwait(&stop, &signal);
  listener.reset();
  scanning->Stop(TCapabilityHost{});
  mainThread->Stop();
  SetMainThread(nullptr);
  std::printf("PEAK_RSS_KIB=%ld\nHOST_PEAK_RSS_KIB=%ld\n", PeakRssKiB(), hosts.PeakKiB());
  return 0;
}

struct AgentRun {
  double seconds = 0;
  double peakAboveIdleMiB = 0;
  double hostPeakMiB = 0;
  size_t fileBytes = 0;
};

// One job in a fresh agent process, so that its peak belongs to this job alone.
AgentRun RunAgentJob(int format, int pages) {
  auto child = std::make_unique<test::ChildProcess>(std::filesystem::read_symlink("/proc/self/exe"),
                                                    std::vector<std::string>{"--agent"},
                                                    test::EnvironmentWith({}));
  std::string port;
  for (int i = 0; i < 6000 && port.empty() && child->Running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    port = ValueOf(child->StandardOutput(), "PORT");
  }
  if (port.empty())
    Fail("the agent did not start: " + child->StandardError());
  test::WsTestClient client;
  if (!client.Open(std::stoi(port), true, "/", "https://bench.example") || !client.Receive(30000))
    Fail("no connection to the agent: " + client.Error());
  Json data = {{"scanner_name", "test:0"}, {"resolution", kDpi},
               {"pixel_mode", 1},          {"enable_feeder", true},
               {"feeder_count", pages},    {"output_image_format", format}};
  const std::string request =
      WriteJson(Json{{"id", "bench"}, {"type", "scan_job"}, {"data", WriteJson(data)}});
  AgentRun run;
  Clock::time_point start = Clock::now();
  if (!client.SendText(request))
    Fail("the request could not be sent");
  bool closed = false;
  bool isText = false;
  while (auto message = client.Receive(600000, &isText)) {
    if (!isText) {
      run.fileBytes = message->size();
      continue;
    }
    Json reply = Json::parse(*message);
    if (reply.value("type", "") == "error")
      Fail("the job failed: " + message->substr(0, 300));
    if (reply.value("last", false)) {
      closed = true;
      break;
    }
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!closed || run.fileBytes == 0)
    Fail("the job did not end with its file");
  client.Close();
  child->Signal(SIGTERM);
  if (!child->WaitForExit(std::chrono::seconds(60)))
    Fail("the agent did not end");
  const std::string output = child->StandardOutput();
  run.peakAboveIdleMiB =
      (std::stod(ValueOf(output, "PEAK_RSS_KIB")) - std::stod(ValueOf(output, "IDLE_RSS_KIB"))) /
      1024;
  run.hostPeakMiB = std::stod(ValueOf(output, "HOST_PEAK_RSS_KIB")) / 1024;
  return run;
}

// The test backend's reader thread, cancelled as it ends, can leave the C library's loader
// locked: scanimage then hangs in sane_exit after its pages are out. Such a run is ended and
// done again.
constexpr int kReferenceStepMs = 120000;

enum class Outcome { Done, Hung, Failed };

Outcome Run(const std::string& path, const std::vector<std::string>& args) {
  ProcessOptions options;
  options.timeoutMs = kReferenceStepMs;
  ProcessResult result = RunProcess(path, args, options);
  if (result.timedOut) {
    std::fprintf(stderr, "bench_scan: %s hung; the round is done again\n", path.c_str());
    return Outcome::Hung;
  }
  if (!result.Succeeded())
    std::fprintf(stderr, "bench_scan: %s failed: %s\n", path.c_str(), result.output.c_str());
  return result.Succeeded() ? Outcome::Done : Outcome::Failed;
}

// The reference of one job, scan and conversion one after the other, in a fresh folder;
// nothing when a step hung.
std::optional<double> TryReference(int format, int pages) {
  test::TempDir folder("pellion-bench-scan");
  const bool pdf = format == 3;
  const std::string pattern = folder / (pdf ? "page%02d.png" : "page%02d.pnm");
  Clock::time_point start = Clock::now();
  Outcome scan = Run("/usr/bin/scanimage",
                     {"-d", "test:0", "--source", "Automatic Document Feeder", "--mode", "Color",
                      "--resolution", std::to_string(kDpi), "--format", pdf ? "png" : "pnm",
                      "--batch=" + pattern, "--batch-count=" + std::to_string(pages)});
  if (scan == Outcome::Hung)
    return std::nullopt;
  if (scan == Outcome::Failed)
    Fail("scanimage failed");
  std::vector<std::string> files;
  for (int i = 1; i <= pages; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, pdf ? "page%02d.png" : "page%02d.pnm", i);
    files.push_back(folder / name);
  }
  std::vector<std::string> args = files;
  if (pdf) {
    args.insert(args.end(), {"-o", folder / "out.pdf"});
    if (Run("/usr/bin/img2pdf", args) != Outcome::Done)
      Fail("img2pdf failed");
  } else {
    args.insert(args.end(), {"-compress", "LZW", folder / "out.tiff"});
    if (Run("/usr/bin/convert", args) != Outcome::Done)
      Fail("convert failed");
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double RunReference(int format, int pages) {
  for (int attempt = 0; attempt < 3; ++attempt)
    if (auto seconds = TryReference(format, pages))
      return *seconds;
  Fail("scanimage hung three times");
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--agent") {
    test::SaneTestBackend sane;
    ConfigureBackend(sane);
    return RunAgent();
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i)
    counts.push_back(std::clamp(std::atoi(argv[i]), 1, 10)); // the feeder holds 10 sheets
  if (counts.empty())
    counts = {1, 5, 10};
  test::SaneTestBackend sane;
  ConfigureBackend(sane);
  std::printf("A4 colour at %d dpi from the test backend's feeder; one raw page = %.1f MiB; "
              "medians of %d rounds\n",
              kDpi, kRawPageMiB, rounds);
  std::printf("%-5s %5s %10s %12s %7s %16s %10s %16s\n", "file", "pages", "agent (s)",
              "reference (s)", "ratio", "peak-idle (MiB)", "raw pages", "host peak (MiB)");
  for (int format : {2, 3}) {
    for (int pages : counts) {
      std::vector<double> agent, reference, peak, hostPeak;
      size_t bytes = 0;
      for (int round = 0; round < rounds; ++round) {
        AgentRun run = RunAgentJob(format, pages);
        agent.push_back(run.seconds);
        peak.push_back(run.peakAboveIdleMiB);
        hostPeak.push_back(run.hostPeakMiB);
        bytes = run.fileBytes;
        reference.push_back(RunReference(format, pages));
      }
      const double a = Median(agent), r = Median(reference), p = Median(peak);
      std::printf("%-5s %5d %10.2f %12.2f %7.2f %16.1f %10.2f %16.1f   (file %.1f MiB)\n",
                  format == 2 ? "TIFF" : "PDF", pages, a, r, a / r, p, p / kRawPageMiB,
                  Median(hostPeak), static_cast<double>(bytes) / (1024 * 1024));
      std::fflush(stdout);
    }
  }
  std::printf("Goals: TIFF ratio <= 1.0 (reference: scanimage --batch + convert -compress LZW), "
              "PDF ratio <= 0.8 (scanimage --batch --format png + img2pdf); peak above idle <= 2 "
              "raw pages at every page count.\n");
  return 0;
}
