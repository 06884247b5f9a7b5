#pragma once
// A serial port over termios. Only character devices that are terminals are opened, never
// created, and never as our controlling terminal.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/AgentException.h"

namespace pellion {

PELLION_EXCEPTION(ESerialPort, EAgent);

enum class SerialParity { None, Odd, Even, Mark, Space };
enum class SerialStopBits { One, OneAndHalf, Two };
enum class SerialFlowControl { None, XonXoff, Hardware };

struct SerialSettings {
  int baudRate = 9600;
  int dataBits = 8; // 5..8
  SerialParity parity = SerialParity::None;
  // Linux has no 1.5 stop bits: OneAndHalf is sent as two.
  SerialStopBits stopBits = SerialStopBits::One;
  SerialFlowControl flowControl = SerialFlowControl::None;
};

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
  // Writes every byte (waiting for the device as needed); raises ESerialPort on failure. With
  // `cancelled`, a write that waits for the device stops as soon as it holds: false.
  bool WriteAll(const void* data, size_t size, const std::function<bool()>& cancelled = {});
  // Drops what was written and has not left yet (a cancelled print), so that Close does not wait.
  void DiscardOutput();
  // Waits until written data has left and closes; nothing when not open.
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Device() const { return device_; }

private:
  std::string device_;
  int fd_ = -1;
};

} // namespace pellion
