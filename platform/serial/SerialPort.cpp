#include "platform/serial/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pellion {

namespace {

speed_t SpeedOf(int baudRate) {
  switch (baudRate) {
  case 50:
    return B50;
  case 75:
    return B75;
  case 110:
    return B110;
  case 134:
    return B134;
  case 150:
    return B150;
  case 200:
    return B200;
  case 300:
    return B300;
  case 600:
    return B600;
  case 1200:
    return B1200;
  case 1800:
    return B1800;
  case 2400:
    return B2400;
  case 4800:
    return B4800;
  case 9600:
    return B9600;
  case 19200:
    return B19200;
  case 38400:
    return B38400;
  case 57600:
    return B57600;
  case 115200:
    return B115200;
  case 230400:
    return B230400;
  case 460800:
    return B460800;
  case 500000:
    return B500000;
  case 576000:
    return B576000;
  case 921600:
    return B921600;
  case 1000000:
    return B1000000;
  case 1152000:
    return B1152000;
  case 1500000:
    return B1500000;
  case 2000000:
    return B2000000;
  case 2500000:
    return B2500000;
  case 3000000:
    return B3000000;
  case 3500000:
    return B3500000;
  case 4000000:
    return B4000000;
  default:
    return B0;
  }
}

} // namespace

SerialPort::SerialPort(std::string device) : device_(std::move(device)) {}

SerialPort::~SerialPort() {
  Close();
}

bool SerialPort::TryOpen(std::string& error) {
  if (fd_ >= 0)
    return true;
  // Non-blocking so that a modem line cannot hold the open; blocking again below.
  int fd = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || !isatty(fd)) {
    close(fd);
    throw ESerialPort(device_ + " is not a serial port");
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  return true;
}

void SerialPort::Configure(const SerialSettings& settings) {
  termios tty{};
  if (tcgetattr(fd_, &tty) != 0)
    throw ESerialPort(device_ + ": " + std::strerror(errno));
  cfmakeraw(&tty);
  speed_t speed = SpeedOf(settings.baudRate);
  if (speed == B0)
    throw ESerialPort(device_ + ": unsupported baud rate " + std::to_string(settings.baudRate));
  cfsetispeed(&tty, speed);
  cfsetospeed(&tty, speed);
  tty.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  tty.c_cflag |= CLOCAL | CREAD;
  switch (settings.dataBits) {
  case 5:
    tty.c_cflag |= CS5;
    break;
  case 6:
    tty.c_cflag |= CS6;
    break;
  case 7:
    tty.c_cflag |= CS7;
    break;
  default:
    tty.c_cflag |= CS8;
    break;
  }
  switch (settings.parity) {
  case SerialParity::None:
    break;
  case SerialParity::Odd:
    tty.c_cflag |= PARENB | PARODD;
    break;
  case SerialParity::Even:
    tty.c_cflag |= PARENB;
    break;
  case SerialParity::Mark:
    tty.c_cflag |= PARENB | CMSPAR | PARODD;
    break;
  case SerialParity::Space:
    tty.c_cflag |= PARENB | CMSPAR;
    break;
  }
  if (settings.stopBits != SerialStopBits::One)
    tty.c_cflag |= CSTOPB;
  tty.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (settings.flowControl == SerialFlowControl::XonXoff)
    tty.c_iflag |= IXON | IXOFF;
  else if (settings.flowControl == SerialFlowControl::Hardware)
    tty.c_cflag |= CRTSCTS;
  if (tcsetattr(fd_, TCSANOW, &tty) != 0)
    throw ESerialPort(device_ + ": " + std::strerror(errno));
}

bool SerialPort::WriteAll(const void* data, size_t size, const std::function<bool()>& cancelled) {
  constexpr int kCancelCheckMs = 100;
  const auto* bytes = static_cast<const char*>(data);
  // A cancellable write must not block in write(): the port is non-blocking meanwhile.
  int flags = fcntl(fd_, F_GETFL);
  if (cancelled)
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  struct RestoreFlags {
    int fd, flags;
    ~RestoreFlags() { fcntl(fd, F_SETFL, flags); }
  } restore{fd_, flags};
  while (size > 0) {
    if (cancelled && cancelled())
      return false;
    ssize_t written = write(fd_, bytes, size);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      if (cancelled && errno == EAGAIN) {
        pollfd waiter{fd_, POLLOUT, 0};
        poll(&waiter, 1, kCancelCheckMs);
        continue;
      }
      throw ESerialPort("Error while writing to " + device_ + ": " + std::strerror(errno));
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

void SerialPort::DiscardOutput() {
  if (fd_ >= 0)
    tcflush(fd_, TCOFLUSH);
}

void SerialPort::Close() {
  if (fd_ < 0)
    return;
  tcdrain(fd_);
  close(fd_);
  fd_ = -1;
}

} // namespace pellion
