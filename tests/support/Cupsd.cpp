/*
 * Drives the cupsd harness script: PrivateCupsd runs it with "start" in a fresh temporary folder,
 * keeps every KEY=value line it prints, and later runs it with "stop", "crash" or "revive" on that
 * folder. Server() and the capture and log paths come from those printed values, so a start whose
 * output lacks CUPS_SERVER counts as failure. CupsdEnvironment shares one heap-allocated
 * PrivateCupsd among all its registrations through a counter: the first SetUp creates it, every
 * SetUp activates it, and the last TearDown deletes it.
 */
#include "support/Cupsd.h"

#include <cups/cups.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/Process.h"

namespace pellion::test {

namespace {

// Each harness call may take up to 300000 ms, five minutes.
ProcessResult RunHarness(const std::vector<std::string>& args) {
  ProcessOptions options;
  options.timeoutMs = 300000;
  return RunProcess(HarnessPath("cupsd"), args, options);
}

// Shared by every CupsdEnvironment of the executable (each test file may register one).
PrivateCupsd* environmentCupsd = nullptr;
// SetUp calls not yet matched by a TearDown.
int environmentUsers = 0;

} // namespace

PrivateCupsd::PrivateCupsd(CupsdOptions options) : folder_(std::make_unique<TempDir>("cupsd")) {
  // E.g. extraQueues 3 with privateJobNames gives "start <folder> --extra 3 --private-names".
  std::vector<std::string> args{"start", folder_->Path()};
  if (options.empty)
    args.push_back("--empty");
  if (options.extraQueues > 0) {
    args.push_back("--extra");
    args.push_back(std::to_string(options.extraQueues));
  }
  if (options.privateJobNames)
    args.push_back("--private-names");
  ProcessResult result = RunHarness(args);
  running_ = true; // stop even a half-started scheduler
  if (!result.Succeeded()) {
    // Stopped here because a destructor does not run when the constructor throws.
    Stop();
    throw std::runtime_error("cupsd harness failed: " + result.startError + result.errorOutput);
  }
  std::istringstream lines(result.output);
  // Lines without '=' are skipped, a repeated key keeps its last value, and a value may itself
  // contain '=' since only the first one splits.
  for (std::string line; std::getline(lines, line);) {
    auto equals = line.find('=');
    if (equals != std::string::npos)
      values_[line.substr(0, equals)] = line.substr(equals + 1);
  }
  if (!values_.count("CUPS_SERVER")) {
    Stop();
    throw std::runtime_error("cupsd harness printed no CUPS_SERVER: " + result.output);
  }
}

PrivateCupsd::~PrivateCupsd() {
  Stop();
}

void PrivateCupsd::Stop() {
  if (!running_)
    return;
  // Cleared before the harness runs, so a failing stop is not tried again and its result is
  // ignored.
  running_ = false;
  RunHarness({"stop", folder_->Path()});
}

// running_ stays true, so the destructor still stops a crashed or revived scheduler.
void PrivateCupsd::Crash() {
  ProcessResult result = RunHarness({"crash", folder_->Path()});
  if (!result.Succeeded())
    throw std::runtime_error("cupsd crash failed: " + result.errorOutput);
}

void PrivateCupsd::Revive() {
  ProcessResult result = RunHarness({"revive", folder_->Path()});
  if (!result.Succeeded())
    throw std::runtime_error("cupsd revive failed: " + result.startError + result.errorOutput);
}

void PrivateCupsd::Activate() const {
  setenv("CUPS_SERVER", Server().c_str(), 1);
  cupsSetServer(nullptr);
}

const std::string& PrivateCupsd::Value(const std::string& key) const {
  auto found = values_.find(key);
  if (found == values_.end())
    throw std::runtime_error("cupsd harness gave no " + key);
  return found->second;
}

size_t PrivateCupsd::LoggedRequests(const std::string& operation) const {
  // Lines end "... <operation> <status>", one a request.
  std::ifstream log(Value("PELLION_CUPSD_DIR") + "/log/access_log");
  size_t count = 0;
  for (std::string line; std::getline(log, line);)
    if (line.find(" " + operation + " ") != std::string::npos)
      ++count;
  return count;
}

std::string PrivateCupsd::CaptureFolder(const std::string& name) const {
  return Value("PELLION_CAPTURE_DIR") + "/" + name;
}

std::vector<std::string> PrivateCupsd::WaitForCaptures(const std::string& name, size_t count,
                                                       int timeoutMs) const {
  namespace fs = std::filesystem;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<std::string> contents;
  for (;;) {
    contents.clear();
    // Files are read from 1.bin upwards until the first missing number; with 1.bin, 2.bin and
    // 4.bin only two are returned.
    for (size_t number = 1;; ++number) {
      fs::path file = fs::path(CaptureFolder(name)) / (std::to_string(number) + ".bin");
      if (!fs::exists(file))
        break;
      contents.push_back(ReadFile(file.string()));
    }
    // The deadline is tested after a full scan, so the last look is always returned, possibly with
    // fewer than `count`.
    if (contents.size() >= count || std::chrono::steady_clock::now() > deadline)
      return contents;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

std::string PrivateCupsd::RunTool(const std::string& program,
                                  const std::vector<std::string>& args) const {
  ProcessOptions options;
  options.extraEnvironment = {"CUPS_SERVER=" + Server()};
  options.timeoutMs = 120000;
  // An empty path means the tool was not found.
  std::string path = FindSystemProgram(program);
  if (path.empty())
    throw std::runtime_error(program + " is not installed");
  ProcessResult result = RunProcess(path, args, options);
  if (!result.Succeeded())
    throw std::runtime_error(program + " failed: " + result.errorOutput + result.output);
  return result.output;
}

CupsdEnvironment::CupsdEnvironment(CupsdOptions options) : options_(options) {}

void CupsdEnvironment::SetUp() {
  // Only the first registration's options are used; later ones reuse this scheduler.
  if (!environmentCupsd)
    environmentCupsd = new PrivateCupsd(options_);
  ++environmentUsers;
  environmentCupsd->Activate();
}

void CupsdEnvironment::TearDown() {
  // An unmatched TearDown does nothing, and only the last user's TearDown deletes the scheduler.
  if (environmentUsers == 0 || --environmentUsers > 0)
    return;
  delete environmentCupsd;
  environmentCupsd = nullptr;
}

PrivateCupsd& CupsdEnvironment::Get() {
  // Reaching it before any SetUp or after the last TearDown throws.
  if (!environmentCupsd)
    throw std::runtime_error("the cupsd test environment is not set up");
  return *environmentCupsd;
}

} // namespace pellion::test
