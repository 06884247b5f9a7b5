/*
 * A background thread accepts one connection at a time, reads it until the peer closes, then
 * appends its bytes under the mutex and wakes WaitForConnections. Connections are served one after
 * another, so a second peer waits in the backlog until the first closes.
 */
#include "support/LoopbackListener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace pellion::test {

LoopbackListener::LoopbackListener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 in the zeroed address lets the kernel pick a free port; getsockname then reads back
  // which one.
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("loopback listener could not listen");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Run(); });
}

LoopbackListener::~LoopbackListener() {
  // Run sees stop_ within one 100 ms poll, so join returns soon after.
  stop_ = true;
  thread_.join();
  close(fd_);
}

void LoopbackListener::Run() {
  while (!stop_) {
    pollfd waiter{fd_, POLLIN, 0};
    if (poll(&waiter, 1, 100) <= 0)
      continue;
    int client = accept(fd_, nullptr, nullptr);
    if (client < 0)
      continue;
    std::string data;
    char buffer[65536];
    while (!stop_) {
      pollfd reader{client, POLLIN, 0};
      if (poll(&reader, 1, 100) <= 0)
        continue;
      ssize_t n = read(client, buffer, sizeof buffer);
      // Zero from read is the peer's close, which ends this connection's data.
      if (n <= 0)
        break;
      data.append(buffer, static_cast<size_t>(n));
    }
    close(client);
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(data));
    changed_.notify_all();
  }
}

std::vector<std::string> LoopbackListener::WaitForConnections(size_t count, int timeoutMs) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [&] { return received_.size() >= count; });
  return received_;
}

} // namespace pellion::test
