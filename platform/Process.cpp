#include "platform/Process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>

#include "platform/CheckedProgram.h"

extern char** environ;

namespace pellion {
namespace {

std::vector<std::string> BuildEnvironment(const ProcessOptions& options) {
  std::vector<std::string> env;
  if (options.environment) {
    env = *options.environment;
  } else {
    for (char** e = environ; e && *e; ++e)
      env.emplace_back(*e);
  }
  for (const auto& extra : options.extraEnvironment) {
    auto name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(extra);
  }
  return env;
}

std::vector<char*> ToPointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& t : texts)
    pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The descriptors a child starts with.
struct ChildFds {
  int in, out, err;
  int channel = -1;      // becomes the child's descriptor 3 when not negative
  bool ownGroup = false; // the child leads a process group of its own
};

// In the child, after fork: only async-signal-safe calls. Reports errno through `errorFd`.
// `programFd` >= 0: the checked program to run instead of `path`; `parent` the process that
// forked.
[[noreturn]] void ExecChild(const char* path, int programFd, bool script, char** argv, char** envp,
                            const ProcessOptions& options, const ChildFds& fds, int errorFd,
                            pid_t parent) {
  const int stdinFd = fds.in, stdoutFd = fds.out, stderrFd = fds.err, channelFd = fds.channel;
  auto fail = [&](int stage) {
    int report[2] = {stage, errno};
    (void)!write(errorFd, report, sizeof report);
    _exit(127);
  };
  if (fds.ownGroup)
    setpgid(0, 0);
  signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (dup2(stdinFd, 0) < 0 || dup2(stdoutFd, 1) < 0 || dup2(stderrFd, 2) < 0)
    fail(1);
  if (channelFd >= 0) {
    // Neither end may sit on descriptor 3 before the channel goes there.
    if (errorFd == 3 && (errorFd = fcntl(errorFd, F_DUPFD_CLOEXEC, 4)) < 0)
      _exit(127);
    if (programFd == 3 && (programFd = fcntl(programFd, F_DUPFD_CLOEXEC, 4)) < 0)
      fail(1);
    if (channelFd != 3 && dup2(channelFd, 3) < 0)
      fail(1);
  }
  close_range(channelFd >= 0 ? 4 : 3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (channelFd >= 0)
    fcntl(3, F_SETFD, 0);
  fcntl(errorFd, F_SETFD, FD_CLOEXEC);
  if (!options.workingDirectory.empty() && chdir(options.workingDirectory.c_str()) != 0)
    fail(2);
  if (options.gid) {
    gid_t gid = *options.gid;
    if (setgroups(1, &gid) != 0 || setgid(gid) != 0)
      fail(3);
  }
  if (options.uid && setuid(*options.uid) != 0)
    fail(4);
  // After the switch of user, which would clear it.
  if (options.parentDeathSignal &&
      (prctl(PR_SET_PDEATHSIG, options.parentDeathSignal) != 0 || getppid() != parent))
    fail(6);
  for (auto [resource, limit] : {std::pair{RLIMIT_AS, options.addressSpaceLimit},
                                 std::pair{RLIMIT_CPU, options.cpuSecondsLimit}}) {
    const rlimit bound{limit.value_or(0), limit.value_or(0)};
    if (limit && setrlimit(resource, &bound) != 0)
      fail(7);
  }
  if (programFd >= 0) {
    // A script's interpreter opens it through /dev/fd: its descriptor has to stay.
    if (script)
      fcntl(programFd, F_SETFD, 0);
    syscall(SYS_execveat, programFd, "", argv, envp, AT_EMPTY_PATH);
  } else {
    execve(path, argv, envp);
  }
  fail(5);
  _exit(127);
}

// What a child is started with, built before the fork: after it, in a process with threads,
// the child may make no allocation.
struct ExecPlan {
  ExecPlan(const std::string& program, const std::vector<std::string>& args,
           const ProcessOptions& options)
      : path(program), argvTexts{program}, envTexts(BuildEnvironment(options)) {
    // Raises EProcessError with why the program may not run.
    if (options.checkProgram)
      checked = std::make_unique<TCheckedProgram>(program);
    argvTexts.insert(argvTexts.end(), args.begin(), args.end());
    argv = ToPointers(argvTexts);
    envp = ToPointers(envTexts);
  }
  std::string path;
  std::unique_ptr<TCheckedProgram> checked;
  std::vector<std::string> argvTexts, envTexts;
  std::vector<char*> argv, envp;
};

// The one place that forks and executes a program. The child reports a failed exec on
// `errorFd` (the write end of a close-on-exec pipe). The child's pid, or -1 with errno.
pid_t ForkExec(ExecPlan& plan, const ProcessOptions& options, const ChildFds& fds, int errorFd) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0)
    ExecChild(plan.path.c_str(), plan.checked ? plan.checked->Fd() : -1,
              plan.checked && plan.checked->Script(), plan.argv.data(), plan.envp.data(), options,
              fds, errorFd, parent);
  return pid;
}

// Reads what ForkExec's child reported (after the write end is closed here): 0 when the
// program runs, else the errno of the step that failed.
int ExecReport(int readFd) {
  int report[2] = {0, 0};
  ssize_t n;
  do {
    n = read(readFd, report, sizeof report);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof report) ? (report[1] ? report[1] : EINVAL) : 0;
}

// A write into a pipe whose reader has gone fails with EPIPE instead of raising SIGPIPE, also
// in a process that does not ignore the signal: SIGPIPE is blocked for this thread around the
// write and the one the write raised is taken back (it is directed at the writing thread).
ssize_t WriteWithoutSigpipe(int fd, const void* data, size_t size) {
  sigset_t pipeSignal, previous, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  sigpending(&pending);
  bool alreadyPending = sigismember(&pending, SIGPIPE);
  ssize_t n = write(fd, data, size);
  int writeError = errno;
  if (n < 0 && writeError == EPIPE && !alreadyPending) {
    timespec noWait{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &noWait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = writeError;
  return n;
}

void CloseFd(int& fd) {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

} // namespace

ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  ProcessResult result;
  if (path.empty() || path[0] != '/') {
    result.startError = "Program path is not absolute: " + path;
    return result;
  }
  std::unique_ptr<ExecPlan> checkedPlan;
  try {
    checkedPlan = std::make_unique<ExecPlan>(path, args, options);
  } catch (const EProcessError& refused) {
    result.startError = refused.what();
    return result;
  }
  ExecPlan& plan = *checkedPlan;

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, execPipe[2] = {-1, -1};
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  bool ok = pipe2(execPipe, O_CLOEXEC) == 0 && devNull >= 0;
  if (ok && !options.input.empty())
    ok = pipe2(inPipe, O_CLOEXEC) == 0;
  if (ok && options.capture)
    ok = pipe2(outPipe, O_CLOEXEC) == 0 && pipe2(errPipe, O_CLOEXEC) == 0;
  if (!ok) {
    result.startError = std::string("Cannot create pipes: ") + std::strerror(errno);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1],
                   execPipe[0], execPipe[1], devNull})
      if (fd >= 0)
        close(fd);
    return result;
  }
  int childIn = inPipe[0] >= 0 ? inPipe[0] : devNull;
  int childOut = options.capture ? outPipe[1] : 1;
  int childErr = options.capture ? errPipe[1] : 2;

  const pid_t pid = ForkExec(
      plan, options, {childIn, childOut, childErr, -1, options.ownProcessGroup}, execPipe[1]);
  const int forkError = errno;
  // Also here, so that the group exists before anything may end it.
  if (pid > 0 && options.ownProcessGroup)
    setpgid(pid, pid);
  auto endChild = [&] { kill(options.ownProcessGroup ? -pid : pid, SIGKILL); };

  CloseFd(inPipe[0]);
  CloseFd(outPipe[1]);
  CloseFd(errPipe[1]);
  CloseFd(execPipe[1]);
  CloseFd(devNull);
  if (pid < 0) {
    result.startError = std::string("Cannot fork: ") + std::strerror(forkError);
    CloseFd(inPipe[1]);
    CloseFd(outPipe[0]);
    CloseFd(errPipe[0]);
    CloseFd(execPipe[0]);
    return result;
  }

  const int execError = ExecReport(execPipe[0]);
  CloseFd(execPipe[0]);
  if (execError) {
    result.startError = std::string("Cannot start ") + path + ": " + std::strerror(execError);
    CloseFd(inPipe[1]);
    CloseFd(outPipe[0]);
    CloseFd(errPipe[0]);
    waitpid(pid, nullptr, 0);
    return result;
  }
  result.started = true;

  // Feed input and drain both outputs together so that no pipe fills up and stalls the child.
  if (inPipe[1] >= 0)
    fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
  size_t inputSent = 0;
  auto start = std::chrono::steady_clock::now();
  char buffer[65536];
  while (inPipe[1] >= 0 || outPipe[0] >= 0 || errPipe[0] >= 0) {
    pollfd fds[3];
    int count = 0;
    if (inPipe[1] >= 0)
      fds[count++] = {inPipe[1], POLLOUT, 0};
    if (outPipe[0] >= 0)
      fds[count++] = {outPipe[0], POLLIN, 0};
    if (errPipe[0] >= 0)
      fds[count++] = {errPipe[0], POLLIN, 0};
    int waitMs = 200;
    if (options.timeoutMs >= 0) {
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
      if (elapsed >= options.timeoutMs) {
        endChild();
        result.timedOut = true;
        break;
      }
      waitMs = static_cast<int>(std::min<long>(200, options.timeoutMs - elapsed));
    }
    if (options.stopWhen && options.stopWhen()) {
      endChild();
      result.stopped = true;
      break;
    }
    int ready = poll(fds, count, waitMs);
    if (ready < 0 && errno != EINTR)
      break;
    for (int i = 0; i < count && ready > 0; ++i) {
      if (!fds[i].revents)
        continue;
      if (fds[i].fd == inPipe[1]) {
        ssize_t w = WriteWithoutSigpipe(inPipe[1], options.input.data() + inputSent,
                                        options.input.size() - inputSent);
        if (w > 0)
          inputSent += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR)
          inputSent = options.input.size();
        if (inputSent >= options.input.size())
          CloseFd(inPipe[1]);
      } else {
        ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
        if (r > 0) {
          (fds[i].fd == outPipe[0] ? result.output : result.errorOutput).append(buffer, r);
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
          if (fds[i].fd == outPipe[0])
            CloseFd(outPipe[0]);
          else
            CloseFd(errPipe[0]);
        }
      }
    }
    if (!options.capture && inPipe[1] < 0)
      break;
  }
  CloseFd(inPipe[1]);
  CloseFd(outPipe[0]);
  CloseFd(errPipe[0]);

  int status = 0;
  if ((options.timeoutMs >= 0 || options.stopWhen) && !result.timedOut && !result.stopped) {
    // Nothing (left) to drain, as when a child closes its outputs early: poll the child until it
    // ends, the time is up or it is to stop.
    for (int polls = 0;; ++polls) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid)
        break;
      auto elapsed = std::chrono::steady_clock::now() - start;
      const bool late =
          options.timeoutMs >= 0 && elapsed >= std::chrono::milliseconds(options.timeoutMs);
      // stopWhen about every 200 ms, as above.
      const bool stop = !late && options.stopWhen && polls % 20 == 0 && options.stopWhen();
      if (late || stop) {
        endChild();
        (late ? result.timedOut : result.stopped) = true;
        waitpid(pid, &status, 0);
        break;
      }
      usleep(10000);
    }
  } else {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (WIFEXITED(status))
    result.exitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.signal = WTERMSIG(status);
  return result;
}

ProcessResult RunProcessOrThrow(const std::string& path, const std::vector<std::string>& args,
                                const ProcessOptions& options) {
  ProcessResult result = RunProcess(path, args, options);
  if (!result.started)
    throw EProcessError(result.startError);
  return result;
}

bool StartDetached(const std::string& path, const std::vector<std::string>& args,
                   const ProcessOptions& options) {
  if (path.empty() || path[0] != '/' || access(path.c_str(), X_OK) != 0)
    return false;
  // An intermediate sh-free child forks the real program and exits at once, so the program is
  // reparented and never becomes a zombie of ours.
  std::unique_ptr<ExecPlan> checkedPlan;
  try {
    checkedPlan = std::make_unique<ExecPlan>(path, args, options);
  } catch (const EProcessError&) {
    return false;
  }
  ExecPlan& plan = *checkedPlan;
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  int execPipe[2];
  if (devNull < 0 || pipe2(execPipe, O_CLOEXEC) != 0) {
    if (devNull >= 0)
      close(devNull);
    return false;
  }
  pid_t middle = fork();
  if (middle == 0) {
    setsid();
    const pid_t child = ForkExec(plan, options, {devNull, devNull, devNull}, execPipe[1]);
    _exit(child < 0 ? 1 : 0);
  }
  close(devNull);
  close(execPipe[1]);
  bool started = middle > 0;
  if (started) {
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    started = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ExecReport(execPipe[0]) != 0)
      started = false;
  }
  close(execPipe[0]);
  return started;
}

TChannelProcess::TChannelProcess(const std::string& path, const std::vector<std::string>& args,
                                 const ProcessOptions& options) {
  if (path.empty() || path[0] != '/')
    throw EProcessError("Program path is not absolute: " + path);
  ExecPlan plan(path, args, options);
  int channel[2] = {-1, -1}, execPipe[2] = {-1, -1};
  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0 ||
      pipe2(execPipe, O_CLOEXEC) != 0) {
    const std::string why = std::strerror(errno);
    for (int fd : {devNull, channel[0], channel[1], execPipe[0], execPipe[1]})
      if (fd >= 0)
        close(fd);
    throw EProcessError("Cannot start " + path + ": " + why);
  }
  const pid_t pid = ForkExec(plan, options, {devNull, devNull, 2, channel[1], true}, execPipe[1]);
  const int forkError = errno;
  close(devNull);
  close(channel[1]);
  close(execPipe[1]);
  if (pid < 0) {
    close(channel[0]);
    close(execPipe[0]);
    throw EProcessError("Cannot start " + path + ": " + std::strerror(forkError));
  }
  // Taken before the child can have been reaped, so it names this child.
  pid_ = pid;
  pidFd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  fd_ = channel[0];
  const int execError = ExecReport(execPipe[0]);
  close(execPipe[0]);
  if (execError || pidFd_ < 0) {
    const std::string why = std::strerror(execError ? execError : errno);
    Kill();
    Release();
    throw EProcessError("Cannot start " + path + ": " + why);
  }
}

TChannelProcess::~TChannelProcess() {
  Kill();
  Release();
}

void TChannelProcess::Release() {
  CloseFd(fd_);
  CloseFd(pidFd_);
}

void TChannelProcess::Reap() {
  // What the program left in its group (a child that kept the socket) goes with it; the group
  // cannot be another's while its leader is not reaped.
  kill(-pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  endText_ = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                 : "exit code " + std::to_string(WEXITSTATUS(status));
}

bool TChannelProcess::Ended() const {
  if (pid_ <= 0)
    return true;
  pollfd ended{pidFd_, POLLIN, 0};
  return poll(&ended, 1, 0) > 0;
}

bool TChannelProcess::WaitForExit(int waitMs) {
  if (pid_ <= 0)
    return true;
  pollfd ended{pidFd_, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    const int ready = poll(&ended, 1, static_cast<int>(std::max<long>(0, left)));
    if (ready > 0)
      break;
    if (ready == 0 || (ready < 0 && errno != EINTR))
      return false;
  }
  Reap();
  return true;
}

bool TChannelProcess::Signal(int signal) {
  return pid_ > 0 && kill(pid_, signal) == 0;
}

void TChannelProcess::Kill() {
  if (pid_ <= 0)
    return;
  kill(pid_, SIGKILL);
  Reap();
}

ProcessOptions HelperProcessOptions(rlim_t addressSpaceLimit, rlim_t cpuSecondsLimit) {
  ProcessOptions options;
  options.checkProgram = true;
  options.workingDirectory = HelperWorkingFolder();
  options.ownProcessGroup = true;
  options.parentDeathSignal = SIGKILL;
  if (addressSpaceLimit)
    options.addressSpaceLimit = addressSpaceLimit;
  if (cpuSecondsLimit)
    options.cpuSecondsLimit = cpuSecondsLimit;
  return options;
}

std::string FindSystemProgram(const std::string& name) {
  for (const char* folder : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/", "/usr/local/bin/"}) {
    std::string candidate = std::string(folder) + name;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

} // namespace pellion
