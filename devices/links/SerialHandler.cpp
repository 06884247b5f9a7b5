#include "devices/links/SerialHandler.h"

#include "core/BoolText.h"
#include "platform/ReceiveBuffer.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/serial/SerialPort.h"
#include "printing/JsonKeys.h"

namespace pellion {

namespace {

PELLION_EXCEPTION(EConvertError, EAgent);

constexpr std::chrono::milliseconds kOpenRetryPause{100};

// The page's settings; nothing when one is missing or out of range.
std::optional<SerialSettings> ReadSettings(const Json& data, std::string& port) {
  port = ReadJsonString(data, "port");
  int32_t baudRate = ReadJsonInt(data, "baud_rate", 0);
  int32_t dataBits = ReadJsonInt(data, "data_bits", -1);
  int32_t flowControl = ReadJsonInt(data, "flow_control", -1);
  int32_t parity = ReadJsonInt(data, "parity", -1);
  int32_t stopBits = ReadJsonInt(data, "stop_bits", -1);
  auto within = [](int32_t value, int32_t highest) { return value >= 0 && value <= highest; };
  if (port.empty() || baudRate == 0 || !within(dataBits, 3) || !within(flowControl, 2) ||
      !within(parity, 4) || !within(stopBits, 2))
    return std::nullopt;
  SerialSettings settings;
  settings.baudRate = baudRate;
  settings.dataBits = 8 - dataBits;
  settings.parity = static_cast<SerialParity>(parity);
  settings.stopBits = static_cast<SerialStopBits>(stopBits);
  settings.flowControl = static_cast<SerialFlowControl>(flowControl);
  return settings;
}

// A member as a boolean: nothing for an array, an object or null; a text that is no boolean
// word raises.
std::optional<bool> AsBoolean(const Json& value) {
  if (value.is_boolean())
    return value.get<bool>();
  if (value.is_number())
    return value.get<double>() != 0;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (auto flag = TextToBool(text))
      return flag;
    throw EConvertError("'" + text + "' is not a valid boolean value");
  }
  return std::nullopt;
}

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
  const Json& data = Data();
  std::string device;
  std::optional<SerialSettings> settings = ReadSettings(data, device);
  endText_ = ReadJsonString(data, "end", "\r\n");
  if (!settings) {
    Refuse("Serial Port required parameters were not specified or are invalid");
    return;
  }
  port_ = std::make_unique<SerialPort>(device);
  bool opened = OpenLink(
      [&] {
        auto deadline = std::chrono::steady_clock::now() + OpenTimeout;
        std::string error;
        // A path that is no serial port at all raises at once: no use trying again.
        while (!port_->TryOpen(error)) {
          if (std::chrono::steady_clock::now() >= deadline || StopRequested())
            throw ESerialPort("Could not open the port " + device + ". Timeout");
          std::this_thread::sleep_for(kOpenRetryPause);
        }
        port_->Configure(*settings);
        opened_ = true;
        flowControlNone_ = settings->flowControl == SerialFlowControl::None;
      },
      "Open");
  if (opened)
    port_->StartReading([this] { SerialDataReceived(); });
  else
    ClosePort();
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
  if (ReadJsonBool(data, "close", false)) {
    Finish();
    ClosePort();
    return;
  }
  if (opened_ && flowControlNone_)
    LineCommands(data);
  std::string text = ReadJsonString(data, "data");
  if (!text.empty()) {
    std::string bytes = Utf8ToLatin1(text);
    port_->WriteAll(bytes.data(), bytes.size());
  }
}

void TSerialHandler::LineCommands(const Json& data) {
  for (auto [key, line] : {std::pair{"rts", SerialLine::Rts}, std::pair{"dtr", SerialLine::Dtr}}) {
    if (!HasJsonKey(data, key))
      continue;
    std::optional<bool> on = AsBoolean(data[key]);
    if (!on)
      return;
    port_->SetLine(line, *on);
  }
  for (auto [key, line] : {std::pair{"cts", SerialLine::Cts}, std::pair{"dsr", SerialLine::Dsr}})
    if (HasJsonKey(data, key))
      SendJSON({{key, port_->GetLine(line)}}, false);
}

void TSerialHandler::ClosePort() {
  if (port_)
    port_->Close();
  opened_ = false;
}

} // namespace pellion
