#pragma once
// What the document-printing benchmarks share: a reference tool's run in a forked process of its
// own (wall and CPU time, peak resident size), medians over rounds, and the print of one job file
// as a page asks for it: over the WebSocket to an agent of its own (bench/common/PrintAgent.h),
// until CUPS has taken the job.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <filesystem>
#include <functional>

#include "bench/common/PrintAgent.h"
#include "platform/JsonWriter.h"
#include "printing/printers/OSPrinters.h"
#include "support/Cupsd.h"
#include "support/LodexPayload.h"
#include "support/TestSupport.h"
#include "support/WsTestClient.h"

namespace pellion::bench {

struct Run {
  double seconds = 0;
  double cpuSeconds = 0; // of the agent's decoding helpers too
  long peakKiB = 0;
  long helperPeakKiB = 0; // the largest of the agent's decoding helpers
};

// Runs `work` in a forked child; its wall time, CPU time and peak resident size.
template <class F> Run InChild(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0)
    Fail("fork failed");
  if (pid == 0) {
    int code = 0;
    try {
      work();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "bench: %s\n", error.what());
      code = 1;
    }
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail("the measured process failed");
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return run;
}

// Runs a program (absolute path) with `args` in a child of its own.
inline Run Program(const std::string& program, std::vector<std::string> args) {
  return InChild([&] {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  });
}

// The median of each figure over the rounds.
inline Run Median(std::vector<Run> runs) {
  auto middle = [&](auto field) {
    std::vector<double> values;
    for (const Run& run : runs)
      values.push_back(static_cast<double>(run.*field));
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  Run median;
  median.seconds = middle(&Run::seconds);
  median.cpuSeconds = middle(&Run::cpuSeconds);
  median.peakKiB = static_cast<long>(middle(&Run::peakKiB));
  median.helperPeakKiB = static_cast<long>(middle(&Run::helperPeakKiB));
  return median;
}

// The arguments [rounds [pages ...]].
struct Arguments {
  int Rounds = 3;
  std::vector<int> Counts;
};
inline Arguments ReadArguments(int argc, char** argv, std::vector<int> defaultCounts) {
  Arguments arguments;
  if (argc > 1)
    arguments.Rounds = std::max(1, std::atoi(argv[1]));
  for (int i = 2; i < argc; ++i)
    arguments.Counts.push_back(std::atoi(argv[i]));
  if (arguments.Counts.empty())
    arguments.Counts = std::move(defaultCounts);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("medians of %d rounds; agent: from the page's upload until its job id (CUPS has the "
              "job), peak above idle\n",
              arguments.Rounds);
  return arguments;
}

// A private cupsd, and a folder for the documents and the spool files.
struct PrintRig {
  explicit PrintRig(const char* name) : Folder(name) {
    Scheduler.Activate();
    setenv("XDG_RUNTIME_DIR", Folder.Path().c_str(), 1); // spool files beside the document
  }
  test::PrivateCupsd Scheduler;
  test::TempDir Folder;
};

struct Comparison {
  Run Agent, Floor;
  double PostScriptMiB = 0;
  int Dpi = 0; // the queue's resolution, which the agent draws at
};

// The print-job message of the file `path` (`fileType`) for the installed printer `queue`, as
// one masked frame: a page's request, built before the clock starts.
inline std::vector<uint8_t> PrintJobFrame(const std::string& path, int fileType,
                                          const std::string& queue) {
  const std::string name = std::filesystem::path(path).filename();
  const std::string message = test::BuildLodexMessage(
      {{"id", "bench001"},
       {"job",
        {{"json", {{"type", 1}, {"name", queue}}},
         {"metadata", {{{"file_name", name}, {"copies", 1}, {"file_type", fileType}}}},
         {"files_hex", {{name, test::HexOf(test::ReadFile(path))}}}}}});
  if (message.empty())
    Fail("the print-job message could not be built");
  std::vector<uint8_t> frame;
  test::WsTestClient::BuildFrame(0x2, reinterpret_cast<const uint8_t*>(message.data()),
                                 message.size(), frame);
  return frame;
}

// A new agent gets `frame` from a new page. The time runs from the frame's first byte until the
// first job status, which carries the job id: the document was received, drawn, spooled and
// handed over to the scheduler. The agent's CPU time is its whole run's with its decoding
// helpers', its peak the growth over its idle size (a helper's peak is its own). The run waits for
// the done reply (the queue has taken the whole job) before the agent stops.
inline Run ThroughTheAgent(const std::string& folder, const std::vector<uint8_t>& frame) {
  int port = 0;
  auto agent = StartBenchChild({kAgentMode}, folder, port);
  Run run;
  {
    test::WsTestClient page;
    if (!page.Open(port, true, "/", "https://bench.example"))
      Fail("cannot open the WebSocket: " + page.Error());
    if (!page.Receive(60000))
      Fail("no first frame from the agent");
    const auto start = std::chrono::steady_clock::now();
    if (!page.WriteAll(frame.data(), frame.size()))
      Fail("cannot send the print job");
    bool isText = false, done = false;
    while (auto reply = page.Receive(600000, &isText)) {
      if (!isText)
        continue;
      const Json parsed = Json::parse(*reply);
      if (parsed.value("type", "") == "error")
        Fail("the job failed: " + reply->substr(0, 300));
      const Json data = parsed.value("data", Json());
      if (run.seconds == 0 && data.is_object() && data.value("id", 0) > 0)
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      done = done || (data.is_object() && data.contains("result") &&
                      data.value("result", "").find("done") != std::string::npos);
      if (parsed.value("last", false))
        break;
    }
    if (run.seconds == 0 || !done)
      Fail("the job did not reach the scheduler and end");
  }
  StopBenchChild(*agent);
  run.cpuSeconds = FigureOf(*agent, "CPU_S") + FigureOf(*agent, "HELPER_CPU_S");
  run.helperPeakKiB = static_cast<long>(FigureOf(*agent, "HELPER_PEAK_RSS_KIB"));
  run.peakKiB =
      static_cast<long>(FigureOf(*agent, "PEAK_RSS_KIB") - FigureOf(*agent, "IDLE_RSS_KIB"));
  return run;
}

// The document `name` of the rig's folder (`fileType`) printed through a new agent on the raw
// queue (no filters: the PostScript the agent made is what the queue captures), after one warm-up
// round that measures the PostScript; then `rounds` times, each followed by a run of the reference
// tool (`floor`, given the queue's resolution); the medians.
inline Comparison Compare(PrintRig& rig, const std::string& name, int fileType, int rounds,
                          const std::function<Run(int dpi)>& floor) {
  const std::string queue = rig.Scheduler.RawQueue();
  Comparison comparison;
  {
    TCUPSPrinter printer;
    printer.SetPrinter(queue);
    comparison.Dpi = printer.GetXDPI();
  }
  const std::vector<uint8_t> frame = PrintJobFrame(rig.Folder / name, fileType, queue);
  // The captures of the queue take only the disk space of the last round.
  auto captured = [&] {
    uintmax_t bytes = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(rig.Scheduler.CaptureFolder("raw"))) {
      bytes += entry.file_size();
      std::filesystem::resize_file(entry.path(), 0);
    }
    return bytes;
  };
  captured();
  ThroughTheAgent(rig.Folder.Path(), frame);
  comparison.PostScriptMiB = captured() / 1048576.0;
  std::vector<Run> agentRuns, floorRuns;
  for (int round = 0; round < rounds; ++round) {
    agentRuns.push_back(ThroughTheAgent(rig.Folder.Path(), frame));
    captured();
    floorRuns.push_back(floor(comparison.Dpi));
  }
  comparison.Agent = Median(agentRuns);
  comparison.Floor = Median(floorRuns);
  return comparison;
}

} // namespace pellion::bench
