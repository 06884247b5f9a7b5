/*
 * Opens, configures, writes and reads a serial terminal through termios and ioctl calls. TryOpen
 * takes the device exclusively, and Configure sets the framing and tells the drain counter the
 * character rate. WriteAll feeds that counter from each write and from the kernel's output queue,
 * so the caller's wait can judge stalls. StartReading runs ReadLoop on its own thread, which
 * gathers bytes into the receive buffer, optionally metered by the backlog, and hands them to the
 * main thread; Close stops that thread before the descriptor goes.
 */
#include "platform/serial/SerialPort.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "platform/serial/SerialSpeed.h"

namespace pellion {

namespace {

// Maps a rate to its B constant, or to B0 for any rate without one (say 250000), which Configure
// takes as the sign to set it through termios2.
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

int ModemBit(SerialLine line) {
  switch (line) {
  case SerialLine::Rts:
    return TIOCM_RTS;
  case SerialLine::Dtr:
    return TIOCM_DTR;
  case SerialLine::Cts:
    return TIOCM_CTS;
  case SerialLine::Dsr:
    return TIOCM_DSR;
  }
  return 0;
}

class KernelModemLines : public ISerialModemLines {
public:
  void Set(int fd, SerialLine line, bool on) override {
    int bit = ModemBit(line);
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) != 0)
      throw ESerialPort(std::string("Cannot set the modem line: ") + std::strerror(errno));
  }
  bool Get(int fd, SerialLine line) override {
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) != 0)
      throw ESerialPort(std::string("Cannot read the modem line: ") + std::strerror(errno));
    return (bits & ModemBit(line)) != 0;
  }
};

std::mutex modemLinesMutex;
std::shared_ptr<ISerialModemLines> modemLines;

// Returns the injected lines when set, otherwise one kernel implementation made once; the caller
// holds its own reference, so a replacement during a call keeps the one in use alive.
std::shared_ptr<ISerialModemLines> ModemLines() {
  std::lock_guard lock(modemLinesMutex);
  if (modemLines)
    return modemLines;
  static const auto kernel = std::make_shared<KernelModemLines>();
  return kernel;
}

constexpr int kReadPollMs = 100;

} // namespace

void SetSerialModemLines(std::shared_ptr<ISerialModemLines> lines) {
  std::lock_guard lock(modemLinesMutex);
  modemLines = std::move(lines);
}

int SerialPortSpeed(int fd) {
  return GetTermios2Speed(fd);
}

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
    int openError = errno;
    // What exists and is no device (a folder) will not become one.
    struct stat info {};
    // A missing path, or one stat cannot read, is reported as a failure to retry; only an existing
    // file that is no character device raises.
    if (stat(device_.c_str(), &info) == 0 && !S_ISCHR(info.st_mode))
      throw ESerialPort(device_ + " is not a serial port");
    error = std::strerror(openError);
    return false;
  }
  struct stat info {};
  // A character device that is no terminal is refused too, and the descriptor is closed before
  // raising.
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode) || !isatty(fd)) {
    close(fd);
    throw ESerialPort(device_ + " is not a serial port");
  }
  // Held by one owner at a time: a second one would take half of the lines. The lock keeps out
  // every owner that asks for it, this process's included; TIOCEXCL keeps out other opens (not
  // those of a privileged user). The flag belongs to the terminal: only its holder clears it.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
    // A lock held elsewhere reports EWOULDBLOCK, which becomes EBUSY so the text says the port is
    // busy.
    error = std::strerror(errno == EWOULDBLOCK ? EBUSY : errno);
    close(fd);
    return false;
  }
  // Back to blocking I/O once the open can no longer hang; WriteAll makes it non-blocking only for
  // its own duration.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  return true;
}

void SerialPort::Configure(const SerialSettings& settings) {
  termios tty{};
  if (tcgetattr(fd_, &tty) != 0)
    throw ESerialPort(device_ + ": " + std::strerror(errno));
  cfmakeraw(&tty);
  if (settings.baudRate <= 0)
    throw ESerialPort(device_ + ": unsupported baud rate " + std::to_string(settings.baudRate));
  // A rate without its own constant is set through termios2 once the rest is in place.
  speed_t speed = SpeedOf(settings.baudRate);
  // When SpeedOf gave B0, B38400 holds the place so tcsetattr accepts the settings; the real rate
  // is set at the termios2 step.
  cfsetispeed(&tty, speed == B0 ? B38400 : speed);
  cfsetospeed(&tty, speed == B0 ? B38400 : speed);
  // Every framing and flow bit is cleared first, so no setting from before survives.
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
  // Only after tcsetattr, whose B38400 placeholder would otherwise replace the termios2 rate.
  if (speed == B0 && !SetTermios2Speed(fd_, settings.baudRate))
    throw ESerialPort(device_ + ": unsupported baud rate " + std::to_string(settings.baudRate) +
                      ": " + std::strerror(errno));
  // A start bit, the data bits, the parity bit and the stop bits per character.
  int bits = 1 + settings.dataBits + (settings.parity != SerialParity::None ? 1 : 0) +
             (settings.stopBits == SerialStopBits::One ? 1 : 2);
  drain_.SetSpeed(static_cast<double>(settings.baudRate) / bits);
}

bool SerialPort::WriteAll(const void* data, size_t size, const TWriteWait& wait) {
  // A write that waits must not block in write(): the port is non-blocking meanwhile.
  int flags = fcntl(fd_, F_GETFL);
  fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  struct RestoreFlags {
    int fd, flags;
    ~RestoreFlags() { fcntl(fd, F_SETFL, flags); }
  } restore{fd_, flags};
  int fd = fd_;
  TWriteWait paced = wait;
  // Before the wait judges a stall, it samples the kernel's output queue; if TIOCOUTQ fails, the
  // drain goes by the written bytes at line speed alone.
  paced.SendingUntil = [this, fd] {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) == 0)
      drain_.Queued(queued, std::chrono::steady_clock::now());
    return drain_.SendingUntil();
  };
  int error = WriteWaiting(
      fd, static_cast<const char*>(data), size,
      [this, fd](const char* bytes, size_t count) {
        ssize_t written = write(fd, bytes, count);
        if (written > 0)
          drain_.Written(static_cast<size_t>(written), std::chrono::steady_clock::now());
        return written;
      },
      paced);
  // A cancelled or stalled write is reported as false; any other error number raises.
  if (error == ECANCELED || error == ETIMEDOUT)
    return false;
  if (error != 0)
    throw ESerialPort("Error while writing to " + device_ + ": " + std::strerror(error));
  return true;
}

bool SerialPort::WaitUntilSent(std::chrono::milliseconds stallLimit) {
  constexpr auto kCheck = std::chrono::milliseconds(10);
  // The limit restarts whenever a look finds fewer bytes queued than the look before. Example:
  // with a 2 s limit, 500 then 480 bytes restarts it, while 480 unchanged for 2 s returns false.
  auto deadline = std::chrono::steady_clock::now() + stallLimit;
  int before = -1;
  for (;;) {
    int queued = 0;
    // A closed port, a driver without TIOCOUTQ and an empty queue all count as sent.
    if (fd_ < 0 || ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued == 0)
      return true;
    if (before >= 0 && queued < before)
      deadline = std::chrono::steady_clock::now() + stallLimit;
    before = queued;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(kCheck);
  }
}

void SerialPort::DiscardOutput() {
  if (fd_ >= 0)
    tcflush(fd_, TCOFLUSH);
}

void SerialPort::BeginClose() {
  if (!reader_)
    return;
  // The loop sees the request at its next check, at most one 100 ms poll later; the backlog wakes
  // a reader waiting for link room so that its stop check can run.
  reader_->RequestTerminate();
  if (Backlog)
    Backlog->WakeLinkReaders();
}

void SerialPort::Close() {
  if (reader_) {
    BeginClose();
    // The reader is joined before the descriptor closes, so ReadLoop never polls a closed or
    // reused descriptor; serving the main thread meanwhile lets a pending onData hand-over finish.
    JoinServingMainThread(*reader_);
    reader_.reset();
  }
  if (fd_ < 0)
    return;
  // Waits for queued output to leave the line, then clears the exclusive flag set in TryOpen.
  tcdrain(fd_);
  ioctl(fd_, TIOCNXCL);
  close(fd_);
  fd_ = -1;
}

void SerialPort::StartReading(std::function<void()> onData) {
  if (fd_ < 0 || reader_)
    return;
  reader_ = std::make_unique<Thread>([this, onData = std::move(onData)] { ReadLoop(onData); });
}

void SerialPort::ReadLoop(const std::function<void()>& onData) {
  Thread* self = Thread::Current();
  char buffer[4096];
  auto stop = [self] { return self->TerminateRequested(); };
  // Each pass waits at most kReadPollMs for input, so a terminate request is noticed within that
  // time even on a silent line.
  while (!self->TerminateRequested()) {
    pollfd reader{fd_, POLLIN, 0};
    int ready = poll(&reader, 1, kReadPollMs);
    if (ready < 0 && errno != EINTR)
      return;
    if (ready <= 0)
      continue;
    size_t gathered = 0;
    bool hungUp = (reader.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    // Everything there is now, so that one hand-over carries it (a device that never pauses is
    // still heard in time); each read only once the page has room for it.
    auto deliverBy = std::chrono::steady_clock::now() + kLatestLinkDelivery;
    for (;;) {
      pollfd more{fd_, POLLIN, 0};
      if (poll(&more, 1, 0) <= 0 || !(more.revents & POLLIN))
        break;
      // The first read of a pass may block until the backlog frees room or stop is asked; later
      // reads take room only if it is free now, and otherwise what was gathered is delivered
      // first.
      if (Backlog && !(gathered ? Backlog->TryTakeLinkRoom(sizeof buffer)
                                : Backlog->TakeLinkRoom(sizeof buffer, stop)))
        break;
      ssize_t got = read(fd_, buffer, sizeof buffer);
      // The whole buffer size was reserved. Room the read did not fill goes back at once, and the
      // bytes read go back after onData. Example: a read of 1000 bytes returns 3096 now and 1000
      // after the hand-over.
      if (Backlog)
        Backlog->GiveLinkRoom(sizeof buffer - static_cast<size_t>(std::max<ssize_t>(got, 0)));
      if (got <= 0) {
        // An interrupted read, or one with nothing ready yet, polls again; zero bytes or any other
        // error counts as a hang-up.
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
          continue;
        hungUp = true;
        break;
      }
      gathered += static_cast<size_t>(got);
      // Gathering stops once the receive buffer reaches its limit or the delivery deadline has
      // passed.
      if (received_.Append(buffer, static_cast<size_t>(got)) >= kMaxReceiveBufferSize ||
          std::chrono::steady_clock::now() >= deliverBy)
        break;
    }
    if (gathered)
      RunOnMainThread(onData);
    // Its reply is queued (and counted) by now.
    if (Backlog)
      Backlog->GiveLinkRoom(gathered);
    // A device that hung up would wake every poll at once: the thread ends instead of spinning.
    if (hungUp && !gathered)
      return;
  }
}

void SerialPort::SetLine(SerialLine line, bool on) {
  if (fd_ < 0)
    throw ESerialPort(device_ + " is not open");
  ModemLines()->Set(fd_, line, on);
}

bool SerialPort::GetLine(SerialLine line) {
  if (fd_ < 0)
    throw ESerialPort(device_ + " is not open");
  return ModemLines()->Get(fd_, line);
}

} // namespace pellion
