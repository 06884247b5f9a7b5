#include "devices/links/SerialHandler.h"

#include <cerrno>
#include <cstring>

#include "devices/links/LinkParameters.h"
#include "platform/ReceiveBuffer.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/serial/SerialPort.h"

namespace pellion {

namespace {

PELLION_EXCEPTION(EConvertError, EAgent);

constexpr std::chrono::milliseconds kOpenRetryPause{100};

bool EndsWithLineEnd(const std::string& text) {
  return !text.empty() && (text.back() == '\r' || text.back() == '\n');
}

// The server stops: a connection thread waiting for a port gives up.
bool StopRequested() {
  Thread* current = Thread::Current();
  return current && current->TerminateRequested();
}

} // namespace

TSerialHandler::~TSerialHandler() {
  ClosePort();
}

void TSerialHandler::Execute() {
  if (RefusedByEdition())
    return;
  std::optional<TSerialLinkParameters> parameters = ReadSerialLinkParameters(Data());
  if (!parameters) {
    Refuse("Serial Port required parameters were not specified or are invalid");
    return;
  }
  endText_ = parameters->End;
  const std::string& device = parameters->Port;
  const SerialSettings& settings = parameters->Settings;
  port_ = std::make_unique<SerialPort>(device);
  bool opened = OpenLink(
      [&] {
        auto deadline = std::chrono::steady_clock::now() + OpenTimeout;
        std::string error;
        // A path that is no serial port at all raises at once: no use trying again.
        while (!port_->TryOpen(error)) {
          // The tries end with the page, or when the server stops.
          if (std::chrono::steady_clock::now() >= deadline || StopRequested() || PageGone())
            throw ESerialPort("Could not open the port " + device + ". Timeout");
          std::this_thread::sleep_for(kOpenRetryPause);
        }
        port_->Configure(settings);
        opened_ = true;
        flowControlNone_ = settings.flowControl == SerialFlowControl::None;
      },
      "Open");
  if (opened) {
    port_->Backlog = Backlog();
    port_->StartReading([this] { SerialDataReceived(); });
  } else {
    ClosePort();
  }
}

void TSerialHandler::SerialDataReceived() {
  receiveText_ += port_->ReadData();
  // A line is sent once complete; a device that never ends one is still heard in pieces.
  if (!EndsWithLineEnd(receiveText_) && receiveText_.size() < kMaxReceiveBufferSize)
    return;
  std::string line;
  line.swap(receiveText_);
  SendReceived(line);
}

void TSerialHandler::PageCommand(const Json& data) {
  TLinkCommand command = ReadLinkCommand(data);
  if (command.Close) {
    Finish();
    ClosePort(true);
    return;
  }
  if (opened_ && flowControlNone_)
    LineCommands(ReadSerialLineCommands(data));
  if (!command.Data.empty())
    WriteLater(Utf8ToLatin1(command.Data));
}

std::string TSerialHandler::WriteToDevice(const std::string& bytes,
                                          const std::function<bool()>& stopped) {
  // A port with flow control may pause as long as its device needs.
  if (port_->WriteAll(bytes.data(), bytes.size(), LinkWriteWait(stopped, !flowControlNone_)) ||
      stopped() || PageGone())
    return "";
  // The link ends; what the device did not take is dropped so that the port can be let go.
  port_->DiscardOutput();
  return WriteErrorText(ETIMEDOUT);
}

std::string TSerialHandler::WriteErrorText(int error) {
  return "Error while writing to " + port_->Device() + ": " + std::strerror(error);
}

void TSerialHandler::BeginRelease() {
  if (port_)
    port_->BeginClose();
}

void TSerialHandler::LineCommands(const TSerialLineCommands& commands) {
  for (auto [line, on] : commands.Settings)
    port_->SetLine(line, on);
  if (commands.Failure)
    throw EConvertError(*commands.Failure);
  for (SerialLine line : commands.Queries)
    SendJSON({{SerialLineName(line), port_->GetLine(line)}}, false);
}

void TSerialHandler::ClosePort(bool forClose) {
  if (forClose)
    EndWriting();
  else
    StopWriting();
  if (port_) {
    // A device that holds its lines (flow control) must not keep the page's connection waiting.
    if (!forClose || PageGone() || !port_->WaitUntilSent(kWriteCheck))
      port_->DiscardOutput();
    port_->Close();
  }
  opened_ = false;
}

} // namespace pellion
