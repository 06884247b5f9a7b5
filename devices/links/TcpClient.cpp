#include "devices/links/TcpClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "platform/net/TcpConnect.h"

namespace pellion {

namespace {

constexpr int kReceiveWaitMs = 100;

// Data to receive within the wait (or the end of the stream, which recv then reports).
bool Readable(int fd, int waitMs) {
  pollfd reader{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&reader, 1, waitMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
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
  bool open = true;
  auto stop = [self] { return self->TerminateRequested(); };
  while (open && !self->TerminateRequested()) {
    if (Backlog && !Backlog->WaitForRoom(stop))
      break;
    size_t gathered = 0;
    bool added = false;
    // A receive that finds data needs no test first: the test waits only when there is none.
    bool ready = false;
    while (!self->TerminateRequested() && (ready || Readable(socket_, kReceiveWaitMs))) {
      ssize_t got = recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
      ready = got > 0;
      if (got < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      if (got <= 0) {
        open = false; // the endpoint closed, or the connection broke
        break;
      }
      added = true;
      gathered = received_.Append(buffer.data(), static_cast<size_t>(got));
      if (gathered >= kMaxReceiveBufferSize)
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
  int fd = socket_;
  return WriteWaiting(
      fd, bytes.data(), bytes.size(),
      [fd](const char* data, size_t count) {
        return send(fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
      },
      wait);
}

} // namespace pellion
