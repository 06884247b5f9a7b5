// Sanitizer settings built into every test program and handed to the programs it starts (the
// agent, helpers, copies of itself). Those programs write their reports (leaks at exit, memory
// errors) to files of a folder of this run instead of a standard error that nobody reads; a report
// found there after a test fails that test.
#if defined(__SANITIZE_ADDRESS__)

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>

#include "support/LsanSuppressions.h"
#include "support/ReachableCopies.h"
#include "support/TestSupport.h"

namespace {

// The slow unwinder, so that suppressions see the callers inside system libraries.
constexpr const char kAsanOptions[] = "detect_leaks=1:fast_unwind_on_malloc=0";
constexpr const char kUbsanOptions[] = "print_stacktrace=1:halt_on_error=1";
constexpr const char kReportsVariable[] = "PELLION_SANITIZER_REPORTS";

// "a:b:c" of the non-empty parts (later settings win).
std::string Joined(std::initializer_list<const char*> parts) {
  std::string text;
  for (const char* part : parts)
    if (part && *part)
      text += (text.empty() ? "" : ":") + std::string(part);
  return text;
}

// The reports folder of the test program that started this run; a test program started by
// another one (a case run as another user) reports into its parent's.
class ChildReports {
public:
  ChildReports() {
    if (std::getenv(kReportsVariable))
      return;
    // Children running as another user write their reports here too.
    std::string pattern = pellion::test::ReachableTempBase() + "/pellion-sanitizer-XXXXXX";
    if (!mkdtemp(pattern.data()))
      return;
    folder_ = pattern;
    chmod(folder_.c_str(), 01777);
    std::string suppressions = folder_ + "/lsan.supp";
    pellion::test::WriteFile(suppressions, kLsanSuppressions);
    chmod(suppressions.c_str(), 0644);
    // The settings given to this run come after the defaults and win; the folder is ours. (The
    // undefined behaviour checks, a runtime of their own, cannot be sent there: ChildProcess
    // looks for their reports in the child's standard error.)
    std::string logPath = "log_path=" + folder_ + "/report";
    suppressions = "suppressions=" + suppressions;
    setenv("ASAN_OPTIONS",
           Joined({kAsanOptions, std::getenv("ASAN_OPTIONS"), logPath.c_str()}).c_str(), 1);
    setenv("LSAN_OPTIONS", Joined({std::getenv("LSAN_OPTIONS"), suppressions.c_str()}).c_str(), 1);
    setenv("UBSAN_OPTIONS", Joined({kUbsanOptions, std::getenv("UBSAN_OPTIONS")}).c_str(), 1);
    setenv(kReportsVariable, folder_.c_str(), 1);
  }
  ~ChildReports() {
    if (!folder_.empty())
      pellion::test::RemoveTree(folder_);
  }
  ChildReports(const ChildReports&) = delete;
  ChildReports& operator=(const ChildReports&) = delete;

  bool Owned() const { return !folder_.empty(); }

  // Reports written since the last call.
  std::string New() {
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
      std::string path = entry.path().string();
      if (entry.path().filename().string().starts_with("report") && seen_.insert(path).second)
        text += path + ":\n" + pellion::test::ReadFile(path) + "\n";
    }
    return text;
  }

private:
  std::string folder_;
  std::set<std::string> seen_;
};

ChildReports& Reports() {
  static ChildReports reports;
  return reports;
}

class ChildReportCheck : public testing::EmptyTestEventListener {
  // Still inside the test: a failure added here is the test's.
  void OnTestEnd(const testing::TestInfo&) override {
    if (std::string text = Reports().New(); !text.empty())
      ADD_FAILURE() << "A program started by this test reported:\n" << text;
  }
};

// Reports of children that ended after the last test fail the program.
class ChildReportEnvironment : public testing::Environment {
  void SetUp() override {
    if (Reports().Owned())
      testing::UnitTest::GetInstance()->listeners().Append(new ChildReportCheck);
  }
  void TearDown() override {
    if (!Reports().Owned())
      return;
    if (std::string text = Reports().New(); !text.empty())
      ADD_FAILURE() << "A program started by the tests reported:\n" << text;
  }
};

[[maybe_unused]] testing::Environment* const environment =
    (Reports(), testing::AddGlobalTestEnvironment(new ChildReportEnvironment));

} // namespace

extern "C" const char* __asan_default_options() { return kAsanOptions; }
extern "C" const char* __ubsan_default_options() { return kUbsanOptions; }
extern "C" const char* __lsan_default_suppressions() { return kLsanSuppressions; }

#endif
