// A large raw print job sent by a page over the real WebSocket (TLS) to an agent in its own
// process, printing on a private scheduler's raw queue, against lp of the same file to the same
// queue plus the same bytes' plain TLS transfer. Prints the time from the first byte sent to the
// job id reaching the page, and the agent process's peak resident size above its idle size
// against the payload; medians of five interleaved rounds.
//
//   build/bench/bench_printjob [MiB]     (default 100; starts and stops its own cupsd)

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/BenchChild.h"
#include "bench/common/PrintAgent.h"
#include "core/Branding.h"
#include "platform/JsonWriter.h"
#include "platform/MainThread.h"
#include "platform/Process.h"
#include "printing/jobs/PrintJobsWatcher.h"
#include "server/ServerThread.h"
#include "server/SubscriberManager.h"
#include "support/ChildProcess.h"
#include "support/Cupsd.h"
#include "support/PrintingRouter.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"
#include "support/TlsSink.h"
#include "support/WsTestClient.h"

using namespace pellion;
using namespace pellion::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kOrigin = "https://bench.example";
constexpr int kRounds = 5;

// The plain TLS sink for `bytes` per connection, until SIGTERM.
int RunTlsSink(size_t bytes) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  std::printf("PORT=%d\n", test::StartTlsSink(bytes));
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}

// magic, data offset, data, job JSON, 2 unread bytes, 8 id bytes
std::string PrintJobMessage(const std::string& data, const std::string& queue) {
  std::string json = "{\"type\": 1, \"name\": \"" + queue + "\"}";
  std::string message("ldj\x02", 4);
  auto offset = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i)
    message.push_back(static_cast<char>(offset >> (8 * i)));
  message.reserve(message.size() + data.size() + json.size() + 10);
  message += data;
  message += json;
  message += std::string("\0\0bench001", 10);
  return message;
}

struct AgentRun {
  double toJobId = 0;
  double toDone = 0;
  std::string firstReply;
  bool done = false;
};

// Sends the masked frame of the message; the clock starts at its first byte.
AgentRun SendThroughTheAgent(int port, const std::vector<uint8_t>& frame) {
  test::WsTestClient client;
  if (!client.Open(port, true, "/", kOrigin))
    Fail("cannot open the WebSocket: " + client.Error());
  if (!client.Receive(60000))
    Fail("no first frame from the agent");
  AgentRun run;
  auto start = Clock::now();
  if (!client.WriteAll(frame.data(), frame.size()))
    Fail("cannot send the message");
  auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  bool isText = false;
  while (auto reply = client.Receive(120000, &isText)) {
    if (!isText)
      continue;
    Json parsed = Json::parse(*reply);
    if (run.firstReply.empty())
      run.firstReply = *reply;
    Json data = parsed.value("data", Json());
    if (run.toJobId == 0 && data.is_object() && data.contains("state"))
      run.toJobId = seconds();
    if (data.is_object() && data.value("result", "") == "LodexJob done")
      run.done = true;
    if (parsed.value("last", false)) {
      run.toDone = seconds();
      break;
    }
  }
  return run;
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--agent")
    return RunPrintAgent();
  if (argc > 2 && std::string(argv[1]) == "--tls-sink")
    return RunTlsSink(std::strtoul(argv[2], nullptr, 10));
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const size_t size = mib * 1024 * 1024;
  test::TempDir folder("pellion-bench");
  test::PrivateCupsd cupsd;
  cupsd.Activate();
  setenv("TEMP", folder.Path().c_str(), 1);
  std::string queue = cupsd.RawQueue();

  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>(i * 131 % 251);
  std::string dataFile = folder / "data.bin";
  std::ofstream(dataFile, std::ios::binary) << data;
  std::string message = PrintJobMessage(data, queue);
  data.clear();
  data.shrink_to_fit();
  std::vector<uint8_t> frame;
  test::WsTestClient::BuildFrame(0x2, reinterpret_cast<const uint8_t*>(message.data()),
                                 message.size(), frame);

  int sinkPort = 0;
  auto sink =
      StartBenchChild({"--tls-sink", std::to_string(message.size())}, folder.Path(), sinkPort);
  std::vector<double> lpTimes, tlsTimes, toJobId, toDone, peakAboveIdle, peak;
  bool lpFailed = false, notDone = false;
  AgentRun last;
  for (int round = 0; round < kRounds; ++round) {
    // lp of the same file to the same queue: until it has the job id.
    auto lpStart = Clock::now();
    ProcessResult lp = RunProcess(FindSystemProgram("lp"), {"-d", queue, "-o", "raw", dataFile});
    lpTimes.push_back(std::chrono::duration<double>(Clock::now() - lpStart).count());
    lpFailed = lpFailed || !lp.Succeeded();

    auto tls = test::TimeTlsTransfer(sinkPort, message.data(), message.size());
    if (!tls)
      Fail("the plain TLS transfer failed");
    tlsTimes.push_back(*tls);

    int port = 0;
    auto agent = StartBenchChild({"--agent"}, folder.Path(), port);
    last = SendThroughTheAgent(port, frame);
    StopBenchChild(*agent);
    double idleMiB = std::stol("0" + ValueOf(agent->StandardOutput(), "IDLE_RSS_KIB")) / 1024.0;
    double peakMiB = std::stol("0" + ValueOf(agent->StandardOutput(), "PEAK_RSS_KIB")) / 1024.0;
    toJobId.push_back(last.toJobId);
    toDone.push_back(last.toDone);
    notDone = notDone || !last.done;
    peakAboveIdle.push_back(peakMiB - idleMiB);
    peak.push_back(peakMiB);
  }
  StopBenchChild(*sink);

  double lpSeconds = Median(lpTimes), tlsSeconds = Median(tlsTimes);
  double limit = 1.5 * lpSeconds + tlsSeconds;
  std::printf("payload                        %zu MiB (medians of %d rounds)\n", mib, kRounds);
  std::printf("lp to job id                   %.3f s%s\n", lpSeconds, lpFailed ? " (failed)" : "");
  std::printf("plain TLS, same bytes          %.3f s\n", tlsSeconds);
  std::printf("agent: first byte to job id    %.3f s (goal <= 1.5 x lp + plain TLS = %.3f s; "
              "%.2f x that)\n",
              Median(toJobId), limit, Median(toJobId) / limit);
  std::printf("agent: first byte to done      %.3f s%s\n", Median(toDone),
              notDone ? " (no done reply)" : "");
  std::printf("agent peak RSS above idle      %.1f MiB (%.2f x payload; goal <= 1.3); peak %.1f "
              "MiB\n",
              Median(peakAboveIdle), Median(peakAboveIdle) / static_cast<double>(mib),
              Median(peak));
  std::printf("first reply                    %s\n", last.firstReply.c_str());
  return 0;
}
