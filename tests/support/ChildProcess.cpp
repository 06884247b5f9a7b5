/*
 * Starts a program with posix_spawn, standard input from /dev/null and standard output and error
 * into files of a private temporary folder, and follows it by pid. WaitForExit polls waitpid
 * without blocking and keeps the first status it gets in status_. Running, Signal and the
 * destructor go by that stored status, so a reaped pid is never signalled or waited for again. The
 * destructor kills and reaps a child still running, then fails the current test when the captured
 * standard error holds a sanitizer runtime error. EnvironmentWith and SanitizerEnvironment build
 * "NAME=value" lists for such children.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pellion::test {
namespace {

// The pointers point into `texts`, which must stay alive and unchanged until the spawn; the
// trailing null ends the list as exec expects.
std::vector<char*> ToPointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// A child neither exited nor signalled keeps code -1 and signal 0.
ExitStatus ToExitStatus(int status) {
  ExitStatus exit;
  exit.exited = WIFEXITED(status);
  if (exit.exited)
    exit.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    exit.signal = WTERMSIG(status);
  return exit;
}

} // namespace

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& args,
                           const std::vector<std::string>& environment)
    : folder_(std::make_unique<TempDir>("pellion-child")), path_(path) {
  std::vector<std::string> argvTexts{path};
  argvTexts.insert(argvTexts.end(), args.begin(), args.end());
  // Copied because ToPointers needs writable strings and `environment` is const.
  std::vector<std::string> envTexts = environment;
  auto argv = ToPointers(argvTexts);
  auto envp = ToPointers(envTexts);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Both files are created fresh (truncated, mode 0600) for every child.
  posix_spawn_file_actions_addopen(&actions, 1, (*folder_ / "stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, (*folder_ / "stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // posix_spawn does not search PATH, so `path` must name the program itself.
  int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    throw std::runtime_error("Cannot start " + path + ": " + std::strerror(rc));
}

ChildProcess::~ChildProcess() {
  // status_ set means waitpid already reaped this pid; killing it again could hit an unrelated
  // process that reused the number.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    // Retried on EINTR so the child is really reaped, not left as a zombie.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // A sanitizer build's undefined behaviour checks report on standard error only.
  std::string errors = StandardError();
  if (errors.find(": runtime error: ") != std::string::npos)
    ADD_FAILURE() << path_ << " reported undefined behaviour:\n" << errors;
}

bool ChildProcess::Running() {
  // A zero timeout still makes one waitpid check before the deadline test ends the loop.
  return !WaitForExit(std::chrono::milliseconds(0));
}

void ChildProcess::Signal(int signal) {
  if (!status_)
    kill(pid_, signal);
}

std::optional<ExitStatus> ChildProcess::WaitForExit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    int status = 0;
    // With WNOHANG, 0 means still running; the loop then sleeps 10 ms until the deadline.
    pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      status_ = ToExitStatus(status);
      break;
    }
    // EINTR just loops again; any other error, such as a pid that is not our child, throws.
    if (ended < 0 && errno != EINTR)
      throw std::runtime_error("waitpid failed");
    if (std::chrono::steady_clock::now() >= deadline)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

std::string ChildProcess::StandardOutput() const {
  return ReadFile(*folder_ / "stdout");
}

std::string ChildProcess::StandardError() const {
  return ReadFile(*folder_ / "stderr");
}

std::vector<std::string>
EnvironmentWith(const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> environment;
  // Entries whose name appears in `changes` are dropped, then each change with a value is
  // appended; e.g. {HOME="/x", DISPLAY=nullopt} removes both old entries and adds "HOME=/x" at the
  // end. An entry without '=' is matched by its whole text.
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text(*entry);
    if (!changes.count(text.substr(0, text.find('='))))
      environment.push_back(text);
  }
  for (const auto& [name, value] : changes)
    if (value)
      environment.push_back(name + "=" + *value);
  return environment;
}

std::vector<std::string> SanitizerEnvironment() {
  std::vector<std::string> environment;
  for (const char* name :
       {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "PELLION_SANITIZER_REPORTS"})
    if (const char* value = std::getenv(name))
      environment.push_back(std::string(name) + "=" + value);
  return environment;
}

} // namespace pellion::test
