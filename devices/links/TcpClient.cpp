#include "devices/links/TcpClient.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "platform/net/TcpConnect.h"

namespace pellion {

namespace {

// A blocking receive on the socket gives up after kTcpReceivePause without data, so that one
// system call both waits and receives: with the small receive buffers links use, a receive
// tried first and a readiness test after it cost three calls for every buffer of data.
void LimitReceiveWait(int fd) {
  timeval wait{0, static_cast<suseconds_t>(std::chrono::microseconds(kTcpReceivePause).count())};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

} // namespace

TTcpClient::~TTcpClient() {
  Disconnect();
}

void TTcpClient::Connect() {
  if (socket_ >= 0)
    return;
  int error = 0;
  int fd = ConnectTcp(Address, Port, Timeout, error, receiveBufferSize_);
  if (fd < 0)
    throw ETcpClient("Could not connect to `" + TcpEndpointText(Address, Port) +
                     "` - Error: " + std::to_string(error));
  socket_ = fd;
  received_.Take();
  readThread_ = std::make_unique<Thread>([this] { ReadLoop(); });
}

void TTcpClient::ReadLoop() {
  Thread* self = Thread::Current();
  std::string buffer(static_cast<size_t>(receiveBufferSize_), '\0');
  LimitReceiveWait(socket_);
  bool open = true;
  auto stop = [self] { return self->TerminateRequested(); };
  while (open && !self->TerminateRequested()) {
    if (Backlog && !Backlog->WaitForRoom(stop))
      break;
    size_t gathered = 0;
    bool added = false;
    std::chrono::steady_clock::time_point deliverBy;
    while (!self->TerminateRequested()) {
      ssize_t got = recv(socket_, buffer.data(), buffer.size(), 0);
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        break; // nothing within the wait: the stream has paused
      if (got <= 0) {
        open = false; // the endpoint closed, or the connection broke
        break;
      }
      auto now = std::chrono::steady_clock::now();
      if (!added)
        deliverBy = now + kLatestLinkDelivery;
      added = true;
      gathered = received_.Append(buffer.data(), static_cast<size_t>(got));
      if (gathered >= kMaxReceiveBufferSize || now >= deliverBy)
        break;
    }
    if (added && OnReadData)
      RunOnMainThread(OnReadData);
  }
}

void TTcpClient::Disconnect() {
  if (readThread_) {
    readThread_->RequestTerminate();
    JoinServingMainThread(*readThread_);
    readThread_.reset();
  }
  if (socket_ >= 0) {
    close(socket_);
    socket_ = -1;
  }
  received_.Take();
}

int TTcpClient::Send(std::string_view bytes, const TWriteWait& wait) {
  if (socket_ < 0)
    return ENOTCONN;
  return SendWaiting(socket_, bytes.data(), bytes.size(), wait);
}

} // namespace pellion
