// printers_complete_list over 20, 100 and 200 extra queues on a private cupsd: milliseconds per
// printer and how they grow. Every queue has the trays PPD, so each entry costs a PPD fetch and
// parse; the attributes of all printers come with one request per listing.
#include <cups/cups.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/AgentStartup.h"
#include "platform/Process.h"
#include "printing/printers/InfoPrintersHandler.h"

using namespace pellion;

namespace {

const std::string kHarness =
    (std::filesystem::path(__FILE__).parent_path() / "../../tests/harness/cupsd")
        .lexically_normal();

struct Scheduler {
  std::string folder;
  std::string server;
};

Scheduler Start(int extraQueues) {
  char pattern[] = "/tmp/bench-cupsd-XXXXXX";
  Scheduler scheduler{mkdtemp(pattern), ""};
  ProcessOptions options;
  options.timeoutMs = 600000;
  ProcessResult result = RunProcess(
      kHarness, {"start", scheduler.folder, "--extra", std::to_string(extraQueues)}, options);
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("CUPS_SERVER=", 0) == 0)
      scheduler.server = line.substr(12);
  if (!result.Succeeded() || scheduler.server.empty()) {
    std::fprintf(stderr, "cupsd harness failed: %s\n", result.errorOutput.c_str());
    RunProcess(kHarness, {"stop", scheduler.folder});
    std::exit(1);
  }
  return scheduler;
}

// The first three fields of /proc/loadavg: the figures mean little on a busy machine.
std::string LoadAverage() {
  std::FILE* file = std::fopen("/proc/loadavg", "r");
  char text[128] = "unknown";
  if (file) {
    double one = 0, five = 0, fifteen = 0;
    if (std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen) == 3)
      std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    std::fclose(file);
  }
  return text;
}

void Stop(const Scheduler& scheduler) {
  RunProcess(kHarness, {"stop", scheduler.folder});
  std::filesystem::remove_all(scheduler.folder);
}

} // namespace

int main() {
  StartAgentProcess();
  std::printf("load average at start: %s\n", LoadAverage().c_str());
  std::printf("%8s %10s %12s %14s\n", "printers", "runs", "ms (median)", "ms per printer");
  for (int extra : {20, 100, 200}) {
    Scheduler scheduler = Start(extra);
    setenv("CUPS_SERVER", scheduler.server.c_str(), 1);
    cupsSetServer(nullptr);
    std::vector<double> runs;
    size_t printers = 0;
    for (int run = 0; run < 5; ++run) {
      auto start = std::chrono::steady_clock::now();
      Json list = TInfoPrintersHandler::GetPrintersInfo("");
      auto end = std::chrono::steady_clock::now();
      printers = list.size();
      runs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(runs.begin(), runs.end());
    double median = runs[runs.size() / 2];
    std::printf("%8zu %10zu %12.1f %14.2f\n", printers, runs.size(), median,
                median / static_cast<double>(printers));
    Stop(scheduler);
  }
  std::printf("load average at end: %s\n", LoadAverage().c_str());
  return 0;
}
