#include "devices/links/TcpClient.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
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
  const size_t size = static_cast<size_t>(receiveBufferSize_);
  std::string buffer(size, '\0');
  LimitReceiveWait(socket_);
  bool open = true;
  auto stop = [self] { return self->TerminateRequested(); };
  while (open && !self->TerminateRequested()) {
    // Each receive only once the page has room for what it may bring.
    if (Backlog && !Backlog->TakeLinkRoom(size, stop))
      break;
    size_t gathered = 0;
    std::chrono::steady_clock::time_point deliverBy;
    for (bool roomTaken = true; !self->TerminateRequested();) {
      if (!roomTaken && Backlog && !Backlog->TryTakeLinkRoom(size))
        break; // the page is to take what has gathered first
      roomTaken = false;
      ssize_t got = recv(socket_, buffer.data(), size, 0);
      if (Backlog)
        Backlog->GiveLinkRoom(size - static_cast<size_t>(std::max<ssize_t>(got, 0)));
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        break; // nothing within the wait: the stream has paused
      if (got <= 0) {
        open = false; // the endpoint closed, the connection broke, or Disconnect shut it down
        break;
      }
      auto now = std::chrono::steady_clock::now();
      if (gathered == 0)
        deliverBy = now + kLatestLinkDelivery;
      gathered += static_cast<size_t>(got);
      if (received_.Append(buffer.data(), static_cast<size_t>(got)) >= kMaxReceiveBufferSize ||
          now >= deliverBy)
        break;
    }
    if (gathered && OnReadData)
      RunOnMainThread(OnReadData);
    // Its reply is queued (and counted) by now.
    if (Backlog)
      Backlog->GiveLinkRoom(gathered);
  }
}

void TTcpClient::BeginClose() {
  if (!readThread_)
    return;
  readThread_->RequestTerminate();
  // Ends a receive that waits (and tells the endpoint at once), and a wait for the page's room.
  shutdown(socket_, SHUT_RDWR);
  if (Backlog)
    Backlog->WakeLinkReaders();
}

void TTcpClient::Disconnect() {
  if (readThread_) {
    BeginClose();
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
