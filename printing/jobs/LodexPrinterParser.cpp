/*
 * Builds the printer kind named by the job JSON and checks each kind's keys as it is constructed,
 * so a job with missing or out-of-range settings is refused before anything is printed.
 * CheckCopiesLimit is a shared check of a copies count against a kind's limit.
 */
#include "printing/jobs/LodexPrinterParser.h"

#include "platform/JsonKeys.h"

namespace pellion {

TLodexPrinterParser::~TLodexPrinterParser() = default;

void CheckCopiesLimit(int32_t copies, int32_t limit) {
  // A count equal to the limit passes; the clamped value from the copies prefix is refused by any
  // limit below INT32_MAX.
  if (copies > limit)
    throw EPrinterKind("Too many copies: this printer takes at most " + std::to_string(limit) +
                       " copies");
}

std::unique_ptr<TLodexPrinterParser> CreatePrinterKind(const Json& jobJson) {
  // A missing "type" reads as -1 and, like any value outside 0 to 6, yields nullptr, which the job
  // parser turns into an invalid printer type error.
  switch (ReadJsonInt(jobJson, "type", -1)) {
  case 0:
    return std::make_unique<TDefaultPrinter>(jobJson);
  case 1:
    return std::make_unique<TInstalledPrinter>(jobJson);
  case 2:
    return std::make_unique<TParallelPrinter>(jobJson);
  case 3:
    return std::make_unique<TSerialPrinter>(jobJson);
  case 4:
    return std::make_unique<TNetworkPrinter>(jobJson);
  case 5:
    return std::make_unique<TUserSelectedPrinter>(jobJson);
  case 6:
    return std::make_unique<TBluetoothPrinter>(jobJson);
  default:
    return nullptr;
  }
}

TDefaultPrinter::TDefaultPrinter(const Json&) {}

TUserSelectedPrinter::TUserSelectedPrinter(const Json&) {}

TInstalledPrinter::TInstalledPrinter(const Json& json) {
  PrinterName = ReadJsonString(json, "name");
  Duplex = ReadJsonInt(json, "duplex", 0);
  PaperName = ReadJsonString(json, "paper");
  PaperIndex = ReadJsonInt(json, "paper_index", -1);
  TrayName = ReadJsonString(json, "tray");
  TrayIndex = ReadJsonInt(json, "tray_index", -1);
  UseDefaultIfNotExist = ReadJsonBool(json, "use_default", false);
  AutoDetectRawModeDataType = ReadJsonBool(json, "auto_detect_raw_mode_data_type", false);
  DriverModel = ReadJsonInt(json, "driver_model", 0);
  MediaType = ReadJsonString(json, "media_type");
  AutoTrayByPageSize = ReadJsonBool(json, "auto_tray_by_page_size", false);
  if (Duplex > 3)
    throw EPrinterKind("Invalid values");
  // page_trays is optional and read only when it is an array. Each item's page is 1-based, so a
  // page of 0 or a missing page (default 0) refuses the job, naming the item's position.
  if (auto it = json.find("page_trays"); it != json.end() && it->is_array()) {
    int index = 0;
    for (const Json& item : *it) {
      TPageTrayItem tray;
      tray.Page = ReadJsonInt(item, "page", 0);
      tray.TrayIndex = ReadJsonInt(item, "tray_index", -1);
      tray.TrayName = ReadJsonString(item, "tray_name");
      if (tray.Page < 1)
        throw EPrinterKind("page_trays[" + std::to_string(index) +
                           "]: \"page\" must be a positive integer (1-based)");
      PageTrays.push_back(tray);
      ++index;
    }
  }
}

TParallelPrinter::TParallelPrinter(const Json& json) {
  Port = ReadJsonString(json, "port");
  if (Port.empty())
    throw EPrinterKind("ParallelPrinter: Port Name is required");
}

void TParallelPrinter::Print(TJobFileInfo&, TCUPSPrinter&) {
  // Name records the port even though this kind always refuses to print.
  Name = Port;
  throw EPrinterKind("Direct printing to LPT port is not supported. Use CUPS to install the LPT "
                     "printer and then specify the assigned printer name instead of the LPT port "
                     "number.");
}

TSerialPrinter::TSerialPrinter(const Json& json) {
  SerialPort = ReadJsonString(json, "port");
  BaudRate = ReadJsonInt(json, "baud_rate", 0);
  DataBits = ReadJsonInt(json, "data_bits", -1);
  FlowControl = ReadJsonInt(json, "flow_control", -1);
  Parity = ReadJsonInt(json, "parity", -1);
  StopBits = ReadJsonInt(json, "stop_bits", -1);
  // Defaults of -1 make each missing setting fail; DataBits must be 0 to 3, FlowControl and
  // StopBits 0 to 2, and Parity 0 to 4.
  auto outside = [](int32_t value, int32_t highest) { return value < 0 || value > highest; };
  if (SerialPort.empty() || BaudRate <= 0 || outside(DataBits, 3) || outside(FlowControl, 2) ||
      outside(Parity, 4) || outside(StopBits, 2))
    throw EPrinterKind("SerialPrinter required parameters were not specified or are invalid");
}

TNetworkPrinter::TNetworkPrinter(const Json& json) {
  IPAddr = ReadJsonString(json, "ip");
  DNSName = ReadJsonString(json, "dns");
  Port = ReadJsonInt(json, "port", 0);
  // Either an IP address or a DNS name suffices; the port must be 1 to 65535, so a missing port
  // (0) is refused.
  if ((IPAddr.empty() && DNSName.empty()) || Port <= 0 || Port > 65535)
    throw EPrinterKind("NetworkPrinter required parameters were not specified.");
}

TBluetoothPrinter::TBluetoothPrinter(const Json& json) {
  Address = ReadJsonString(json, "address");
  Channel = ReadJsonInt(json, "channel", 0);
  // A missing channel reads as 0 and is refused, as is an empty address.
  if (Address.empty() || Channel == 0)
    throw EPrinterKind("BluetoothPrinter required parameters were not specified.");
}

} // namespace pellion
