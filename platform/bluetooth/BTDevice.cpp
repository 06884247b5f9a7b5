/*
 * Opens an RFCOMM stream through a replaceable connector, receives on a thread of its own, and
 * hands each chunk to OnReadData on the main thread; sends go through SendWaiting. With a Backlog,
 * the thread reserves a whole buffer of link room before each receive. It gives back the unkept
 * part at once and the kept part after the main thread has handled it. Close stops the thread
 * before closing the socket.
 */
#include "platform/bluetooth/BTDevice.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/MainThread.h"
#include "platform/Thread.h"

namespace pellion {

namespace {

int ConnectRfcomm(const sockaddr_rc& peer, int& error) {
  int fd = socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0)
    return fd;
  // Saved before shutdown and close can overwrite errno.
  error = errno;
  shutdown(fd, SHUT_RDWR);
  close(fd);
  return -1;
}

std::mutex connectorMutex;
TBTConnector connector;

TBTConnector Connector() {
  std::lock_guard lock(connectorMutex);
  // Copied under the lock, so a replacement made during a connect leaves that call alone; an empty
  // connector means the RFCOMM default.
  return connector ? connector : TBTConnector(ConnectRfcomm);
}

} // namespace

std::string BTSendErrorText(int error) {
  return "Error at Send: " + std::to_string(error);
}

void SetBTConnector(TBTConnector replacement) {
  std::lock_guard lock(connectorMutex);
  connector = std::move(replacement);
}

TBTDevice::~TBTDevice() {
  Close();
}

void TBTDevice::Open() {
  if (socket_ >= 0)
    return;
  // At most the 17 characters of "00:11:22:33:44:55"; str2ba reads anything else as zeros.
  std::string text = address_.substr(0, 17);
  sockaddr_rc peer{};
  peer.rc_family = AF_BLUETOOTH;
  str2ba(text.c_str(), &peer.rc_bdaddr);
  // Only the low 8 bits count: 257 connects on channel 1.
  peer.rc_channel = static_cast<uint8_t>(channel_ & 0xFF);
  int error = 0;
  int fd = Connector()(peer, error);
  if (fd < 0)
    throw EBTDevice("Could not connect to `" + address_ + "` Channel `" + std::to_string(channel_) +
                    "` - Error at Socket: " + std::to_string(error));
  socket_ = fd;
  // Drops whatever an earlier connection left before the new thread starts appending.
  received_.Take();
  readThread_ = std::make_unique<Thread>([this] { ReceiveLoop(); });
}

void TBTDevice::ReceiveLoop() {
  Thread* self = Thread::Current();
  std::string buffer(static_cast<size_t>(receiveBufferSize_), '\0');
  // Lets a wait for link room end as soon as termination is requested.
  auto stop = [self] { return self->TerminateRequested(); };
  while (!self->TerminateRequested()) {
    if (Backlog && !Backlog->TakeLinkRoom(buffer.size(), stop))
      return;
    ssize_t got = recv(socket_, buffer.data(), buffer.size(), 0);
    // Example with a 1024-byte buffer: 300 bytes received with OnReadData set keep 300 and give
    // back 724 now. Without OnReadData, all 1024 go back.
    const size_t kept = got > 0 && OnReadData ? static_cast<size_t>(got) : 0;
    if (Backlog)
      Backlog->GiveLinkRoom(buffer.size() - kept);
    if (got < 0 && errno == EINTR)
      continue;
    // End of stream (the device closed, or Close shut the socket down) or a broken connection.
    if (got <= 0)
      return;
    if (!OnReadData)
      continue;
    received_.Append(buffer.data(), kept);
    RunOnMainThread(OnReadData);
    // Its reply is queued (and counted) by now.
    if (Backlog)
      Backlog->GiveLinkRoom(kept);
  }
}

void TBTDevice::BeginClose() {
  if (!readThread_)
    return;
  readThread_->RequestTerminate();
  // Ends a receive that is waiting, and a wait for the page's room.
  shutdown(socket_, SHUT_RD);
  if (Backlog)
    Backlog->WakeLinkReaders();
}

void TBTDevice::Close() {
  if (readThread_) {
    BeginClose();
    JoinServingMainThread(*readThread_);
    readThread_.reset();
  }
  if (socket_ >= 0) {
    shutdown(socket_, SHUT_RD);
    close(socket_);
    socket_ = -1;
  }
  received_.Take();
}

int TBTDevice::SendText(const std::string& text, const TWriteWait& wait) {
  return SendBytes(text.data(), text.size(), wait);
}

int TBTDevice::SendBytes(const void* data, size_t size, const TWriteWait& wait) {
  if (socket_ < 0)
    throw EBTDevice("Bluetooth comm is not open.");
  int error = SendWaiting(socket_, static_cast<const char*>(data), size, wait);
  if (error != 0)
    throw EBTDevice(BTSendErrorText(error));
  return 0;
}

} // namespace pellion
