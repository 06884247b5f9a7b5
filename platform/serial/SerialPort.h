#pragma once
// A serial port over termios. Only character devices that are terminals are opened, never
// created, and never as our controlling terminal. Speeds without a B constant are set through
// termios2. A port may run a read thread that polls it and hands what arrived to its owner.
//
// Lifetime: Close (and the destructor) stops the read thread before the descriptor is closed;
// called on the main thread it keeps serving hand-overs while it waits.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/AgentException.h"
#include "platform/ConnectionBacklog.h"
#include "platform/ReceiveBuffer.h"
#include "platform/Thread.h"
#include "platform/WriteWait.h"
#include "platform/serial/SerialOutputDrain.h"

namespace pellion {

PELLION_EXCEPTION(ESerialPort, EAgent);

enum class SerialParity { None, Odd, Even, Mark, Space };
enum class SerialStopBits { One, OneAndHalf, Two };
enum class SerialFlowControl { None, XonXoff, Hardware };
enum class SerialLine { Rts, Dtr, Cts, Dsr };

struct SerialSettings {
  int baudRate = 9600;
  int dataBits = 8; // 5..8
  SerialParity parity = SerialParity::None;
  // Linux has no 1.5 stop bits: OneAndHalf is sent as two.
  SerialStopBits stopBits = SerialStopBits::One;
  SerialFlowControl flowControl = SerialFlowControl::None;
};

// The modem lines of an open port: the kernel's TIOCM calls unless a test puts another in
// (pseudo terminals have no modem lines).
class ISerialModemLines {
public:
  virtual ~ISerialModemLines() = default;
  // Raise ESerialPort with the system's text.
  virtual void Set(int fd, SerialLine line, bool on) = 0;
  virtual bool Get(int fd, SerialLine line) = 0;
};
// Null puts the kernel's back.
void SetSerialModemLines(std::shared_ptr<ISerialModemLines> lines);

class SerialPort {
public:
  explicit SerialPort(std::string device);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens the device: false with `error` (the system's text) when it cannot be opened now, which
  // may change (busy, not there yet). Raises ESerialPort when the path is no serial port at all.
  bool TryOpen(std::string& error);
  // Raises ESerialPort with the system's text.
  void Configure(const SerialSettings& settings);
  // Writes every byte (waiting for the device as `wait` allows); raises ESerialPort on failure.
  // False when the wait ended the write (cancelled, or stalled for its limit). A stall is counted
  // from the time bytes last left the port, or would have at its speed.
  bool WriteAll(const void* data, size_t size, const TWriteWait& wait);
  // Waits for the device without limit; `cancelled` stops the write: false.
  bool WriteAll(const void* data, size_t size, const std::function<bool()>& cancelled = {}) {
    return WriteAll(data, size, TWriteWait{cancelled, {}, {}});
  }
  // Waits for what was written to leave while it does: false once `stallLimit` has passed
  // without a byte leaving and some is still there.
  bool WaitUntilSent(std::chrono::milliseconds stallLimit);
  // Drops what was written and has not left yet (a cancelled print), so that Close does not wait.
  void DiscardOutput();
  // Waits until written data has left and closes; nothing when not open.
  void Close();
  // Asks the read thread to end without waiting for it (Close then waits), so that many ports
  // end together.
  void BeginClose();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Device() const { return device_; }

  // Starts the read thread: every 100 ms at most it takes what the port received and, when that
  // was anything, calls onData through the blocking main-thread hand-over. The thread ends with
  // Close, or by itself when the device hangs up.
  void StartReading(std::function<void()> onData);
  // What the read thread gathered since the last call.
  std::string ReadData() { return received_.Take(); }
  // When set (before StartReading), the read thread reads only while the page has room for it
  // (TConnectionBacklog::TakeLinkRoom).
  std::shared_ptr<TConnectionBacklog> Backlog;

  // Raise ESerialPort on a closed port or when the device has no such line.
  void SetLine(SerialLine line, bool on);
  bool GetLine(SerialLine line);

private:
  void ReadLoop(const std::function<void()>& onData);

  std::string device_;
  int fd_ = -1;
  SerialOutputDrain drain_;
  TReceiveBuffer received_;
  std::unique_ptr<Thread> reader_;
};

// The speed the port's terminal runs at (termios2 output speed), for checks of Configure.
int SerialPortSpeed(int fd);

} // namespace pellion
