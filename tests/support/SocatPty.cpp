#include "support/SocatPty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pellion::test {

SocatPty::SocatPty() {
  std::string a = "pty,raw,echo=0,link=" + A();
  std::string b = "pty,raw,echo=0,link=" + B();
  const char* argv[] = {"/usr/bin/socat", a.c_str(), b.c_str(), nullptr};
  if (posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
    throw std::runtime_error("socat could not be started");
  // No destructor runs for a constructor that throws: socat is stopped here.
  auto fail = [this](const std::string& text) {
    Stop();
    throw std::runtime_error(text);
  };
  // Generous (a loaded machine), and over once socat has ended; its messages go to this
  // process's standard error.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(std::filesystem::exists(A()) && std::filesystem::exists(B()))) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_)
      throw std::runtime_error("socat ended without making the ptys");
    if (std::chrono::steady_clock::now() > deadline)
      fail("socat made no ptys");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  readerB_ = open(B().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (readerB_ < 0)
    fail("cannot open the pty end B");
  termios tty{};
  tcgetattr(readerB_, &tty);
  cfmakeraw(&tty);
  tcsetattr(readerB_, TCSANOW, &tty);
}

SocatPty::~SocatPty() {
  if (readerB_ >= 0)
    close(readerB_);
  Stop();
}

// socat may take a SIGTERM and never end (seen on a loaded machine: caught, and socat went on
// waiting in poll): it gets a while to end by itself, then it is killed.
void SocatPty::Stop() {
  if (pid_ <= 0)
    return;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

std::string SocatPty::ReadB(size_t size, int timeoutMs) {
  std::string data;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[65536];
  while (data.size() < size && std::chrono::steady_clock::now() < deadline) {
    pollfd reader{readerB_, POLLIN, 0};
    if (poll(&reader, 1, 100) <= 0)
      continue;
    ssize_t n = read(readerB_, buffer, sizeof buffer);
    if (n > 0)
      data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

bool SocatPty::WriteB(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(readerB_, bytes.data() + done, bytes.size() - done);
    if (n < 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

} // namespace pellion::test
