#pragma once
// A private CUPS scheduler for integration tests (tests/harness/cupsd): started in a private
// folder on a free localhost port with the test queues, stopped again (exactly its processes).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace pellion::test {

struct CupsdOptions {
  bool empty = false;           // no queues at all
  int extraQueues = 0;          // bench_001 ... with the trays PPD, each on its own file device
  bool privateJobNames = false; // other users' job names withheld, as on a desktop
};

class PrivateCupsd {
public:
  // Starts the scheduler and creates the queues; throws std::runtime_error on failure.
  explicit PrivateCupsd(CupsdOptions options = {});
  ~PrivateCupsd();
  PrivateCupsd(const PrivateCupsd&) = delete;
  PrivateCupsd& operator=(const PrivateCupsd&) = delete;

  // Points libcups of this process at this scheduler: sets CUPS_SERVER and drops the server
  // that the calling thread's libcups has cached. Threads started later read CUPS_SERVER.
  void Activate() const;
  // Stops the scheduler early (tests of a scheduler that went away); idempotent.
  void Stop();
  // Kills the scheduler as a crash would, and starts it again on the same port with its queues
  // and spooled jobs (throws when it does not come back).
  void Crash();
  void Revive();

  const std::string& Server() const { return Value("CUPS_SERVER"); } // "localhost:<port>"
  const std::string& Folder() const { return folder_->Path(); }
  std::string RawQueue() const { return "pellion_raw"; }       // raw, the default printer
  std::string PpdQueue() const { return "pellion_ppd"; }       // trays, media, duplex, PJL
  std::string CustomQueue() const { return "pellion_custom"; } // PPD with CustomPageSize
  // How many requests of an IPP operation ("Get-Job-Attributes") the scheduler has logged.
  size_t LoggedRequests(const std::string& operation) const;
  // Any KEY of the lines the harness printed.
  const std::string& Value(const std::string& key) const;

  // The capture folder of "raw", "ppd" or "custom": one <n>.bin per job that reached the device.
  std::string CaptureFolder(const std::string& name) const;
  // Waits (generously) until at least `count` jobs were captured for `name` and returns their
  // contents in arrival order; fewer when the wait ran out.
  std::vector<std::string> WaitForCaptures(const std::string& name, size_t count,
                                           int timeoutMs = 60000) const;
  // Runs a CUPS command-line tool (lpadmin, lpstat, lp, cancel) against this scheduler and
  // returns its standard output; throws when it fails.
  std::string RunTool(const std::string& program, const std::vector<std::string>& args) const;

private:
  std::unique_ptr<TempDir> folder_;
  std::map<std::string, std::string> values_;
  bool running_ = false;
};

// One scheduler for a whole test executable:
//   static auto* cupsd = testing::AddGlobalTestEnvironment(new pellion::test::CupsdEnvironment);
// SetUp starts it and activates it; CupsdEnvironment::Get() reaches it from the tests. Several
// registrations in one executable share one scheduler (the first one's options apply).
class CupsdEnvironment : public testing::Environment {
public:
  explicit CupsdEnvironment(CupsdOptions options = {});
  void SetUp() override;
  void TearDown() override;
  static PrivateCupsd& Get();

private:
  CupsdOptions options_;
};

} // namespace pellion::test
