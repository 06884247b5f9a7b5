/*
 * The constructor binds a Unix stream socket, opens it to every local user and starts a thread in
 * Serve, which takes one connection at a time, reads a NUL-separated argument vector until the
 * peer stops writing, runs it with a fixed root-style environment and writes back the exit code as
 * decimal text. Requests and Output return copies under the mutex Serve also takes, so the test
 * can read them while Serve runs. The destructor shuts the listening socket so accept4 fails,
 * Serve returns, and join can finish.
 */
#include "ElevationBroker.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "platform/Process.h"
#include "support/ChildProcess.h"

namespace pellion::test {

ElevationBroker::ElevationBroker(std::string socketPath) : socketPath_(std::move(socketPath)) {
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The check leaves room for the terminating NUL, so strcpy stays inside sun_path.
  if (socketPath_.size() >= sizeof address.sun_path)
    throw std::runtime_error("socket path too long");
  std::strcpy(address.sun_path, socketPath_.c_str());
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 4) != 0)
    throw std::runtime_error("cannot listen on " + socketPath_);
  // Mode 0777 lets fake-pkexec, running as the desktop user, connect to a socket this process
  // made.
  chmod(socketPath_.c_str(), 0777);
  thread_ = std::thread([this] { Serve(); });
}

ElevationBroker::~ElevationBroker() {
  shutdown(listenFd_, SHUT_RDWR);
  thread_.join();
  close(listenFd_);
  unlink(socketPath_.c_str());
}

std::vector<std::vector<std::string>> ElevationBroker::Requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string ElevationBroker::Output() {
  std::lock_guard lock(mutex_);
  return output_;
}

void ElevationBroker::Serve() {
  while (true) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      return; // shut down
    std::string data;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
      data.append(buffer, static_cast<size_t>(n));
    std::vector<std::string> argv;
    size_t start = 0;
    // The <= keeps the piece after the last NUL: "a\0b" gives {"a","b"}, "a\0" gives {"a",""}, and
    // empty data gives one empty string, which is recorded but not run.
    while (start <= data.size()) {
      size_t end = data.find('\0', start);
      if (end == std::string::npos)
        end = data.size();
      argv.push_back(data.substr(start, end - start));
      start = end + 1;
    }
    // 127 is answered when nothing was run, the program could not start, or it ended by a signal.
    int exitCode = 127;
    if (!argv.empty() && !argv[0].empty()) {
      // What pkexec leaves of the environment (and the run's sanitizer settings).
      std::vector<std::string> environment{"USER=root", "LOGNAME=root", "HOME=/root",
                                           "SHELL=/bin/sh", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
      for (auto& setting : SanitizerEnvironment())
        environment.push_back(std::move(setting));
      auto result = RunProcess(argv[0], {argv.begin() + 1, argv.end()},
                               {.environment = std::move(environment), .timeoutMs = 300000});
      exitCode = result.started && result.signal == 0 ? result.exitCode : 127;
      std::lock_guard lock(mutex_);
      output_ += result.startError + result.output + result.errorOutput;
    }
    {
      std::lock_guard lock(mutex_);
      // Every connection is recorded, run or not, and only after its run ended.
      requests_.push_back(argv);
    }
    std::string answer = std::to_string(exitCode);
    (void)!write(fd, answer.data(), answer.size());
    close(fd);
  }
}

} // namespace pellion::test
