/*
 * Creates a system user with a random name for the test's life and runs programs as that user. The
 * constructor retries useradd and then looks the user up to learn its uid and gid; the destructor
 * retries userdel. Run starts a program with those ids and a small fixed environment.
 */
#include "support/TestUser.h"

#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

#include "support/ChildTest.h"

namespace pellion::test {

namespace {

std::string RandomSuffix() {
  std::random_device random;
  std::string text;
  for (int i = 0; i < 6; ++i)
    text += "abcdefghijklmnopqrstuvwxyz"[random() % 26];
  return text;
}

// Other tests may hold the password-file lock for a moment.
bool RetryUserTool(const std::string& program, const std::vector<std::string>& args) {
  // Up to 40 tries 250 ms apart, about ten seconds in all. The constructor ignores the result and
  // judges success by the lookup that follows.
  for (int attempt = 0; attempt < 40; ++attempt) {
    if (RunProcess(program, args).Succeeded())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return false;
}

} // namespace

TestUser::TestUser(const std::string& prefix, const std::string& home)
    : name(prefix + RandomSuffix()), home(home) {
  RetryUserTool("/usr/sbin/useradd", {"-m", "-d", home, "-s", "/usr/sbin/nologin", "-U", name});
  if (!LookUpUser(name, uid, gid))
    throw std::runtime_error("useradd failed for " + name);
}

TestUser::~TestUser() {
  RetryUserTool("/usr/sbin/userdel", {name});
}

ProcessResult TestUser::Run(const std::string& program,
                            const std::vector<std::string>& args) const {
  // The environment is replaced, not added to. The working folder is the root, which any user can
  // enter.
  return RunProcess(program, args,
                    {.environment = std::vector<std::string>{"HOME=" + home, "USER=" + name,
                                                             "PATH=/usr/bin:/bin"},
                     .workingDirectory = "/",
                     .uid = uid,
                     .gid = gid});
}

} // namespace pellion::test
