// A large raw print job through one connection's dispatcher to a private scheduler's raw queue,
// against lp of the same file to the same queue. Prints the time from the whole message being
// received to the CUPS job id, and the peak resident size against the payload.
//
//   build/bench/bench_printjob [MiB]     (default 100; starts and stops its own cupsd)

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Process.h"
#include "platform/Stream.h"
#include "printing/PrintJobsWatcher.h"
#include "server/SubscriberManager.h"
#include "server/WebSocketConnection.h"

using namespace pellion;
using Clock = std::chrono::steady_clock;

namespace {

class RecordingConnection : public IWebSocketConnection {
public:
  void SendText(const std::string& text) override { texts.push_back(text); }
  void SendBinary(const std::vector<uint8_t>&) override {}
  std::string RequestPath() const override { return "/"; }
  std::string Origin() const override { return "https://bench.example"; }
  int PeerPort() const override { return 1; }
  std::vector<std::string> texts;
};

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::string Harness(const std::vector<std::string>& args) {
  ProcessResult result = RunProcess(std::string(PELLION_SOURCE_DIR) + "/tests/harness/cupsd", args);
  if (!result.Succeeded()) {
    std::fprintf(stderr, "cupsd harness failed: %s\n", result.errorOutput.c_str());
    std::exit(1);
  }
  return result.output;
}

std::string ValueOf(const std::string& lines, const std::string& key) {
  std::istringstream in(lines);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0)
      return line.substr(key.size() + 1);
  return {};
}

} // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const size_t size = mib * 1024 * 1024;
  char folderTemplate[] = "/tmp/pellion-bench-XXXXXX";
  std::string folder = mkdtemp(folderTemplate);
  std::string started = Harness({"start", folder + "/cupsd"});
  setenv("CUPS_SERVER", ValueOf(started, "CUPS_SERVER").c_str(), 1);
  setenv("TEMP", folder.c_str(), 1);
  std::string queue = ValueOf(started, "PELLION_CUPS_RAW_QUEUE");

  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>(i * 131 % 251);
  std::string dataFile = folder + "/data.bin";
  std::ofstream(dataFile, std::ios::binary) << data;

  // lp of the same file to the same queue: until it has the job id.
  auto lpStart = Clock::now();
  ProcessResult lp = RunProcess(FindSystemProgram("lp"), {"-d", queue, "-o", "raw", dataFile});
  double lpSeconds = std::chrono::duration<double>(Clock::now() - lpStart).count();

  long rssBefore = PeakRssKiB();
  {
    std::string json = "{\"type\": 1, \"name\": \"" + queue + "\"}";
    auto message = std::make_shared<TMemoryStream>();
    auto& bytes = message->Bytes();
    bytes.reserve(4 + 4 + size + json.size() + 10);
    const char magic[] = {'l', 'd', 'j', 2};
    bytes.insert(bytes.end(), magic, magic + 4);
    auto n = static_cast<uint32_t>(size);
    for (int i = 0; i < 4; ++i)
      bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    data.clear();
    data.shrink_to_fit();
    bytes.insert(bytes.end(), json.begin(), json.end());
    const char trailer[] = "\0\0bench001";
    bytes.insert(bytes.end(), trailer, trailer + 10);
    rssBefore = PeakRssKiB();

    auto connection = std::make_shared<RecordingConnection>();
    auto dispatcher = TSubscriberManager::Create(nullptr, nullptr, connection);
    dispatcher->PrintJobsWatcher = std::make_shared<TPrintJobsWatcher>();
    // The connection thread hands on the complete message; the job id is known when it returns.
    auto agentStart = Clock::now();
    connection->OnBinaryMessage(std::move(message));
    double agentSeconds = std::chrono::duration<double>(Clock::now() - agentStart).count();
    long rssAfter = PeakRssKiB();

    std::printf("payload                      %zu MiB\n", mib);
    std::printf("lp to job id                 %.3f s%s\n", lpSeconds,
                lp.Succeeded() ? "" : " (failed)");
    std::printf("agent to job id              %.3f s (%.2f x lp; goal <= 1.5)\n", agentSeconds,
                agentSeconds / lpSeconds);
    std::printf("peak RSS with the message    %.1f MiB before the job, %.1f MiB after "
                "(%.2f x payload; goal <= 2)\n",
                rssBefore / 1024.0, rssAfter / 1024.0,
                rssAfter / 1024.0 / static_cast<double>(mib));
    std::printf("replies                      %zu (first: %s)\n", connection->texts.size(),
                connection->texts.empty() ? "none" : connection->texts.front().c_str());
    connection->OnClose();
  }
  Harness({"stop", folder + "/cupsd"});
  std::filesystem::remove_all(folder);
  return 0;
}
