#pragma once
// A page's link to a serial port ("serial"): the port is opened with the page's settings
// (retrying while it is not there yet), every complete line the device sends becomes a data
// reply, and the page writes text and drives the modem lines with follow-up messages.

#include <chrono>
#include <memory>
#include <string>

#include "devices/links/LinkHandler.h"
#include "devices/links/LinkParameters.h"
#include "platform/serial/SerialPort.h"

namespace pellion {

class TSerialHandler : public TLinkHandler {
public:
  using TLinkHandler::TLinkHandler;
  ~TSerialHandler() override;

  void Execute() override;

  // How long Execute tries to open a port that is not there (yet).
  std::chrono::milliseconds OpenTimeout{std::chrono::seconds(180)};

private:
  void PageCommand(const Json& data) override;
  std::string WriteToDevice(const std::string& bytes,
                            const std::function<bool()>& stopped) override;
  std::string WriteErrorText(int error) override;
  void BeginRelease() override;
  void LineCommands(const TSerialLineCommands& commands);
  // On the main thread, from the port's read thread.
  void SerialDataReceived();
  // For "close" the device has one kWriteCheck for what it was given; else (the page gone) it
  // is dropped at once.
  void ClosePort(bool forClose = false);

  std::unique_ptr<SerialPort> port_;
  bool opened_ = false;
  bool flowControlNone_ = false;
  std::string endText_;
  // Received characters of a line not yet complete; touched only on the main thread.
  std::string receiveText_;
};

} // namespace pellion
