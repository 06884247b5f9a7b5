#pragma once
// What the document-printing benchmarks share: a measured run in a forked process of its own
// (wall and CPU time, peak resident size), medians over rounds, and the print of one job file
// through a private cupsd until CUPS has taken the job.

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

#include "printing/files/FileBase.h"
#include "printing/printers/OSPrinters.h"
#include "support/Cupsd.h"
#include "support/TestSupport.h"

namespace pellion::bench {

struct Run {
  double seconds = 0;
  double cpuSeconds = 0;
  long peakKiB = 0;
};

[[noreturn]] inline void Fail(const std::string& text) {
  std::fprintf(stderr, "bench: %s\n", text.c_str());
  std::exit(1);
}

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
  return median;
}

// Prints `info` (folder/name) on `queue` at `dpi` dots per inch: drawn, spooled and submitted
// until CUPS answers with the job id. `out`, when given, keeps the PostScript instead.
inline void PrintOnQueue(TJobFileInfo& info, const std::string& folder, const std::string& name,
                         const std::string& queue, int dpi, const std::string& out = "") {
  info.Folder = folder + "/";
  info.FileName = name;
  info.Copies = 1;
  TCUPSPrinter printer;
  printer.SetPrinter(queue);
  printer.AddOption("PageSize", "A4");
  printer.AddOption("Resolution", std::to_string(dpi) + "dpi");
  printer.PrintToFileName = out;
  uint32_t jobId = 0;
  info.OnJobCreated = [&](uint32_t id) { jobId = id; };
  info.CreateFile(printer)->DoPrint();
  if (out.empty() && jobId == 0)
    Fail("CUPS gave no job id");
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
  std::printf("medians of %d rounds; agent: until CUPS has the job\n", arguments.Rounds);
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
};

// The document `name` of the rig's folder printed with a fresh `Info` on the PPD queue at `dpi`:
// once keeping the PostScript (its size), then `rounds` times through CUPS, each followed by a
// run of the reference tool (`floor`); the medians.
template <class Info>
Comparison Compare(PrintRig& rig, const std::string& name, int dpi, int rounds,
                   const std::function<Run()>& floor) {
  const std::string queue = rig.Scheduler.PpdQueue(), ps = rig.Folder / "out.ps";
  Comparison comparison;
  InChild([&] {
    Info info;
    PrintOnQueue(info, rig.Folder.Path(), name, queue, dpi, ps);
  });
  comparison.PostScriptMiB = std::filesystem::file_size(ps) / 1048576.0;
  std::filesystem::remove(ps);
  std::vector<Run> agentRuns, floorRuns;
  for (int round = 0; round < rounds; ++round) {
    agentRuns.push_back(InChild([&] {
      Info info;
      PrintOnQueue(info, rig.Folder.Path(), name, queue, dpi);
    }));
    // The queue's own filters would load the machine for the next round.
    rig.Scheduler.RunTool("cancel", {"-a", queue});
    floorRuns.push_back(floor());
  }
  comparison.Agent = Median(agentRuns);
  comparison.Floor = Median(floorRuns);
  return comparison;
}

} // namespace pellion::bench
