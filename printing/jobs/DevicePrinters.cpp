// The printer kinds that send a file's bytes unchanged to a device: a network printer over raw
// TCP, a serial port and a Bluetooth RFCOMM channel. None of them creates a CUPS job.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/Stream.h"
#include "platform/bluetooth/BTDevice.h"
#include "platform/net/TcpConnect.h"
#include "platform/serial/SerialPort.h"
#include "printing/files/JobFileInfo.h"
#include "printing/jobs/LodexPrinterParser.h"
#include "printing/printers/OSPrinters.h"
#include "server/SiteLists.h"

namespace pellion {

namespace {

// Network sends go in chunks of up to 10 MiB and serial writes in 1 KiB ones. Both fit the int32_t
// chunk length used below.
constexpr int64_t kNetworkChunk = 10 * 1024 * 1024;
constexpr int64_t kSerialChunk = 1024;

const char kCancelled[] = "The page has gone: the job was cancelled";

// Sends the whole file `copies` times in chunks of at most `chunkSize` bytes.
template <class Send>
void SendFileCopies(TFileStream& file, int32_t copies, int64_t chunkSize, Send send) {
  // The buffer holds at most one chunk. A 25 MiB file sent twice over the network goes as 10, 10
  // and 5 MiB per copy, six sends in all. An empty file or zero copies sends nothing.
  int64_t size = file.GetSize();
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(size, chunkSize)));
  for (int32_t copy = 0; copy < copies; ++copy) {
    // Each copy rereads the file from its start.
    file.SetPosition(0);
    for (int64_t left = size; left > 0;) {
      auto chunk = static_cast<int32_t>(std::min(left, chunkSize));
      file.ReadBuffer(buffer.data(), chunk);
      send(buffer.data(), static_cast<size_t>(chunk));
      left -= chunk;
    }
  }
}

// Closes the socket on every way out of Print, including a throw from a send; a negative
// descriptor is left alone.
class SocketCloser {
public:
  explicit SocketCloser(int fd) : fd_(fd) {}
  ~SocketCloser() {
    if (fd_ >= 0)
      close(fd_);
  }

private:
  int fd_;
};

} // namespace

void TNetworkPrinter::Print(TJobFileInfo& info, TCUPSPrinter&) {
  CheckCopiesLimit(Copies, kSchedulerMaxCopies);
  TFileStream file(info.FilePath(), TFileStream::Mode::Read);
  // The IP address is preferred over the DNS name. The allow list is checked with the
  // "address:port" text before any connection is made.
  std::string address = IPAddr.empty() ? DNSName : IPAddr;
  Name = address + ":" + std::to_string(Port);
  // The page names the host; only hosts the user allowed are sent to.
  if (CheckSite(Name) != sdAllowed)
    throw EPrinterKind("Cannot connect to `" + Name + "` because it's not in the allow list.");
  int error = 0;
  int fd = ConnectTcp(address, Port, 1500, error);
  if (fd < 0)
    throw EPrinterKind("Could not connect to the network printer. Connection Error: " +
                       std::to_string(error));
  SocketCloser closer(fd);
  SendFileCopies(file, Copies, kNetworkChunk, [&](const uint8_t* data, size_t size) {
    // A nonzero result is an errno value, which strerror turns into text. The cancel test is
    // handed to SendAll along with the data.
    if (int failure = SendAll(fd, data, size, [this] { return IsCancelled(); }))
      throw EPrinterKind("Error while printing to network printer. Details: " +
                         std::to_string(failure) + " - " + std::strerror(failure));
  });
}

void TSerialPrinter::Print(TJobFileInfo& info, TCUPSPrinter&) {
  Name = SerialPort;
  CheckCopiesLimit(Copies, kSchedulerMaxCopies);
  TFileStream file(info.FilePath(), TFileStream::Mode::Read);
  SerialSettings settings;
  static const SerialParity parities[] = {SerialParity::None, SerialParity::Odd, SerialParity::Even,
                                          SerialParity::Mark, SerialParity::Space};
  static const SerialStopBits stopBits[] = {SerialStopBits::One, SerialStopBits::OneAndHalf,
                                            SerialStopBits::Two};
  static const SerialFlowControl flows[] = {SerialFlowControl::None, SerialFlowControl::XonXoff,
                                            SerialFlowControl::Hardware};
  // Parity, StopBits and FlowControl are used as indexes into these tables, so they must lie
  // within 0-4, 0-2 and 0-2.
  settings.parity = parities[Parity];
  settings.baudRate = BaudRate;
  // DataBits counts down from 8: 0 gives eight data bits and 1 gives seven.
  settings.dataBits = 8 - DataBits;
  settings.stopBits = stopBits[StopBits];
  settings.flowControl = flows[FlowControl];

  pellion::SerialPort port(SerialPort);
  auto deadline = std::chrono::steady_clock::now() + OpenTimeout;
  std::string error;
  // Retries the open every 100 ms until OpenTimeout passes, checking for cancellation before each
  // deadline test.
  while (!port.TryOpen(error)) {
    if (IsCancelled())
      throw EPrinterKind(kCancelled);
    if (std::chrono::steady_clock::now() >= deadline)
      throw EPrinterKind("Could not open port " + SerialPort + ". Timeout");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  port.Configure(settings);
  SendFileCopies(file, Copies, kSerialChunk, [&](const uint8_t* data, size_t size) {
    // A false WriteAll is reported as cancellation, and any bytes still queued for the port are
    // discarded first.
    if (!port.WriteAll(data, size, [this] { return IsCancelled(); })) {
      port.DiscardOutput();
      throw EPrinterKind(kCancelled);
    }
  });
  port.Close();
}

void TBluetoothPrinter::Print(TJobFileInfo& info, TCUPSPrinter&) {
  CheckCopiesLimit(Copies, kSchedulerMaxCopies);
  TFileStream file(info.FilePath(), TFileStream::Mode::Read);
  try {
    // The page names the device; only devices the user allowed are sent to.
    if (CheckSite(Address) != sdAllowed)
      throw EPrinterKind("Cannot connect to Bluetooth device (" + Address +
                         ") because it's not in the allow list.");
    TBTDevice device;
    device.SetAddress(Address);
    device.SetChannel(Channel);
    device.Open();
    int64_t size = file.GetSize();
    // Unlike the other kinds, the whole file is read into one buffer, and cancellation is checked
    // only between copies.
    std::vector<uint8_t> buffer(static_cast<size_t>(size));
    for (int32_t copy = 0; copy < Copies && !IsCancelled(); ++copy) {
      file.SetPosition(0);
      file.ReadBuffer(buffer.data(), size);
      device.SendBytes(buffer);
    }
  } catch (const std::exception& error) {
    throw EPrinterKind(std::string("Error while printing to bluetooth printer. Details: ") +
                       error.what());
  }
}

} // namespace pellion
