/*
 * Reruns one case of this test executable as another user: the executable and the listed source
 * files are copied where that user can reach them, and the copy runs with a gtest filter for that
 * case, a fixed PATH, PELLION_TEST_CHILD=1, the copies' source folder and this run's sanitizer
 * settings, from "/" with a five-minute limit. IsTestChild reads the marker back in the child;
 * LookUpUser turns a user name into uid and gid.
 */
#include "support/ChildTest.h"

#include <pwd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/Process.h"
#include "support/ChildProcess.h"
#include "support/ReachableCopies.h"

namespace pellion::test {

ChildTestResult RunTestCaseAs(const std::string& testName, uid_t uid, gid_t gid,
                              const std::vector<std::string>& environment,
                              const std::vector<std::string>& sources) {
  ReachableCopies copies;
  // /proc/self/exe resolves to the running test executable.
  std::string self = copies.Add(std::filesystem::read_symlink("/proc/self/exe").string());
  for (const auto& source : sources)
    copies.AddFromSource(source);
  std::vector<std::string> env = environment;
  env.push_back("PELLION_TEST_CHILD=1");
  env.push_back("PELLION_TEST_SOURCE_DIR=" + copies.SourceFolder());
  env.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  for (auto& setting : SanitizerEnvironment())
    env.push_back(std::move(setting));
  auto run = RunProcess(
      self, {"--gtest_filter=" + testName, "--gtest_color=no"},
      {.environment = env, .workingDirectory = "/", .uid = uid, .gid = gid, .timeoutMs = 300000});
  ChildTestResult result;
  result.output = run.startError + run.output + run.errorOutput;
  // Exit 0 alone is not enough: a filter that matches nothing prints "0 tests", and a case that
  // skipped itself prints SKIPPED, so both count as failures.
  result.passed = run.Succeeded() && run.output.find("[  PASSED  ] 1 test") != std::string::npos &&
                  run.output.find("[  SKIPPED ]") == std::string::npos;
  return result;
}

bool IsTestChild() {
  const char* value = std::getenv("PELLION_TEST_CHILD");
  return value && std::string(value) == "1";
}

bool LookUpUser(const std::string& name, uid_t& uid, gid_t& gid) {
  // On false, `uid` and `gid` are left untouched.
  struct passwd* entry = getpwnam(name.c_str());
  if (!entry)
    return false;
  uid = entry->pw_uid;
  gid = entry->pw_gid;
  return true;
}

} // namespace pellion::test
