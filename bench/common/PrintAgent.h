#pragma once
// The agent as the print benchmarks run it: a child process of the benchmark program (its
// "--agent" mode) with the connection server over TLS, a dispatcher per page routed as the agent
// routes, and the job watcher polling every 20 ms, so that a job id reaches the page as soon as
// the scheduler has the job (the agent's own interval is one second). It tells its port and idle
// size once it listens, and its peak size and CPU time when SIGTERM ends it.

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/BenchChild.h"
#include "bench/common/BenchListener.h"
#include "bench/common/ChildPeakWatch.h"
#include "core/AgentStartup.h"
#include "platform/MainThread.h"
#include "printing/jobs/PrintJobsWatcher.h"
#include "server/ServerThread.h"
#include "server/SubscriberManager.h"
#include "support/ChildProcess.h"
#include "support/PrintingRouter.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"

namespace pellion::bench {

constexpr std::chrono::milliseconds kBenchPollInterval{20};
constexpr const char* kAgentMode = "--agent";

[[noreturn]] inline void Fail(const std::string& text) {
  std::fprintf(stderr, "bench: %s\n", text.c_str());
  std::exit(1);
}

inline double CpuSecondsOfThisProcess() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The agent side, until SIGTERM: PORT and IDLE_RSS_KIB once it listens, then PEAK_RSS_KIB and
// CPU_S (its whole CPU time), and HELPER_PEAK_RSS_KIB and HELPER_CPU_S (the largest peak of its
// decoding helpers, and their CPU time together) on standard output.
inline int RunPrintAgent() {
  StartAgentProcess();
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr); // inherited by every thread started below
  auto mainThread = std::make_shared<LoopMainThread>();
  SetMainThread(mainThread);
  auto watcher = std::make_shared<TPrintJobsWatcher>();
  watcher->PollInterval = kBenchPollInterval;
  watcher->Start();
  ChildPeakWatch helperPeak("pellion-decodehost");
  auto router = test::PrintingRouter(watcher, nullptr);
  auto listener = StartBenchListener(router);
  std::printf("PORT=%d\nIDLE_RSS_KIB=%ld\n", listener->OwnPort(), PeakRssKiB());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  listener.reset();
  watcher->Stop();
  mainThread->Stop();
  SetMainThread(nullptr);
  std::printf("PEAK_RSS_KIB=%ld\nCPU_S=%.3f\n", PeakRssKiB(), CpuSecondsOfThisProcess());
  rusage helpers{};
  getrusage(RUSAGE_CHILDREN, &helpers);
  std::printf("HELPER_PEAK_RSS_KIB=%ld\nHELPER_CPU_S=%.3f\n", helperPeak.PeakKiB(),
              helpers.ru_utime.tv_sec + helpers.ru_stime.tv_sec +
                  (helpers.ru_utime.tv_usec + helpers.ru_stime.tv_usec) / 1e6);
  return 0;
}

// A child of this program with `args`, once it has printed its port.
inline std::unique_ptr<test::ChildProcess> StartBenchChild(const std::vector<std::string>& args,
                                                           const std::string& folder, int& port) {
  auto child = std::make_unique<test::ChildProcess>(
      std::filesystem::read_symlink("/proc/self/exe"), args,
      test::EnvironmentWith({{"CUPS_SERVER", std::getenv("CUPS_SERVER")}, {"TEMP", folder}}));
  std::string text;
  for (int i = 0; i < 6000 && text.empty() && child->Running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = ValueOf(child->StandardOutput(), "PORT");
  }
  if (text.empty() || std::stoi(text) <= 0)
    Fail(args[0] + " did not start: " + child->StandardError());
  port = std::stoi(text);
  return child;
}

inline void StopBenchChild(test::ChildProcess& child) {
  child.Signal(SIGTERM);
  if (!child.WaitForExit(std::chrono::seconds(60)))
    Fail("a child process did not end");
}

// A figure NAME=value the child printed, 0 when there is none.
inline double FigureOf(const test::ChildProcess& child, const std::string& key) {
  return std::atof(("0" + ValueOf(child.StandardOutput(), key)).c_str());
}

} // namespace pellion::bench
