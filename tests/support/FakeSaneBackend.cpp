/*
 * Points the SANE hosts this process starts at a logging fake backend. It does so through
 * environment variables that last as long as the object and through the SaneTestBackend's backend
 * list. The destructor restores the test backend. Tests read the log file line by line, or poll it
 * for one call.
 */
#include "support/FakeSaneBackend.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace pellion::test {

namespace {

std::string LibraryPath() {
  const char* old = std::getenv("LD_LIBRARY_PATH");
  // The fake's folder comes first, so it is searched before any existing LD_LIBRARY_PATH; an unset
  // or empty old value adds no colon.
  return std::string(PELLION_FAKE_SANE_DIR) + (old && *old ? std::string(":") + old : "");
}

} // namespace

FakeSaneBackend::FakeSaneBackend(SaneTestBackend& sane)
    : sane_(sane), log_(folder_ / "calls"), logEnv_("PELLION_FAKE_SANE_LOG", log_),
      libraryPath_("LD_LIBRARY_PATH", LibraryPath()) {
  // Emptied so that Calls and WaitForCall see only this test's calls.
  WriteFile(log_, "");
  sane_.UseBackends("pellionfake\n");
}

FakeSaneBackend::~FakeSaneBackend() {
  sane_.UseBackends("test\n");
}

void FakeSaneBackend::CrashAt(const std::string& call) {
  // The previous crash variable is dropped first, so an empty call leaves none set.
  crash_.reset();
  if (!call.empty())
    crash_.emplace("PELLION_FAKE_SANE_CRASH", call);
}

std::vector<std::string> FakeSaneBackend::Calls() const {
  std::vector<std::string> calls;
  std::istringstream lines(ReadFile(log_));
  for (std::string line; std::getline(lines, line);)
    calls.push_back(line);
  return calls;
}

bool FakeSaneBackend::WaitForCall(const std::string& call) const {
  // 6000 tries 10 ms apart, about a minute. The trailing newline makes the match end exactly where
  // a logged line ends.
  for (int i = 0; i < 6000; ++i) {
    if (ReadFile(log_).find(call + "\n") != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

} // namespace pellion::test
