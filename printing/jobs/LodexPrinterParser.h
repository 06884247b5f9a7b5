#pragma once
// Printer kinds: where a print job goes, chosen by the "type" of the job JSON. Each kind reads
// and checks its own keys at construction and prints one job file per Print call.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/AgentException.h"
#include "platform/JsonWriter.h"

namespace pellion {

class TCUPSPrinter;
class TJobFileInfo;

PELLION_EXCEPTION(EPrinterKind, EAgent);

// Refuses a copies count above `limit` before anything is sent.
void CheckCopiesLimit(int32_t copies, int32_t limit);

class TLodexPrinterParser {
public:
  virtual ~TLodexPrinterParser();
  // Prints the file Folder + FileName of the info; raises on failure.
  virtual void Print(TJobFileInfo& info, TCUPSPrinter& printer) = 0;
  // The installed, default and user-selected kinds print through CUPS.
  virtual bool PrintsThroughCups() const { return false; }

  // The target that Print used.
  std::string Name;
  // Copies of the file being printed; set before each Print.
  int32_t Copies = 1;
  // True once the page has gone: a send in progress stops (the device kinds; the CUPS kinds ask
  // the printer object's own). Set before each Print; none means never.
  std::function<bool()> Cancelled;

protected:
  bool IsCancelled() const { return Cancelled && Cancelled(); }
};

// The kind of the job JSON's "type" (0..6), or nullptr when the type is none of them.
std::unique_ptr<TLodexPrinterParser> CreatePrinterKind(const Json& jobJson);

class TDefaultPrinter : public TLodexPrinterParser {
public:
  explicit TDefaultPrinter(const Json& jobJson);
  void Print(TJobFileInfo& info, TCUPSPrinter& printer) override;
  bool PrintsThroughCups() const override { return true; }
};

struct TPageTrayItem {
  int32_t Page = 0;
  int32_t TrayIndex = -1;
  std::string TrayName;
};
using TPageTrayArray = std::vector<TPageTrayItem>;

class TInstalledPrinter : public TLodexPrinterParser {
public:
  explicit TInstalledPrinter(const Json& jobJson);
  void Print(TJobFileInfo& info, TCUPSPrinter& printer) override;
  bool PrintsThroughCups() const override { return true; }

  std::string PrinterName; // "name"; "default" selects the default printer
  std::string TrayName;
  int32_t TrayIndex = -1;
  std::string PaperName;
  int32_t PaperIndex = -1;
  bool UseDefaultIfNotExist = false;
  int32_t Duplex = 0; // TDuplexOption; 0 the printer's default
  bool AutoDetectRawModeDataType = false;
  int32_t DriverModel = 0;
  std::string MediaType;
  TPageTrayArray PageTrays;
  bool AutoTrayByPageSize = false;
};

class TUserSelectedPrinter : public TLodexPrinterParser {
public:
  explicit TUserSelectedPrinter(const Json& jobJson);
  void Print(TJobFileInfo& info, TCUPSPrinter& printer) override;
  bool PrintsThroughCups() const override { return true; }
};

class TParallelPrinter : public TLodexPrinterParser {
public:
  explicit TParallelPrinter(const Json& jobJson);
  void Print(TJobFileInfo& info, TCUPSPrinter& printer) override;
  std::string Port;
};

class TSerialPrinter : public TLodexPrinterParser {
public:
  explicit TSerialPrinter(const Json& jobJson);
  void Print(TJobFileInfo& info, TCUPSPrinter& printer) override;

  std::string SerialPort;
  int32_t BaudRate = 0;
  int32_t DataBits = -1;    // 0 = 8 bits, 1 = 7, 2 = 6, 3 = 5
  int32_t FlowControl = -1; // 0 none, 1 XON/XOFF, 2 hardware
  int32_t Parity = -1;      // 0 none, 1 odd, 2 even, 3 mark, 4 space
  int32_t StopBits = -1;    // 0 one, 1 one and a half, 2 two
  // How long a port that cannot be opened is tried again.
  std::chrono::milliseconds OpenTimeout{180000};
};

class TNetworkPrinter : public TLodexPrinterParser {
public:
  explicit TNetworkPrinter(const Json& jobJson);
  void Print(TJobFileInfo& info, TCUPSPrinter& printer) override;

  std::string DNSName;
  std::string IPAddr;
  int32_t Port = 0;
};

class TBluetoothPrinter : public TLodexPrinterParser {
public:
  explicit TBluetoothPrinter(const Json& jobJson);
  void Print(TJobFileInfo& info, TCUPSPrinter& printer) override;

  std::string Address;
  int32_t Channel = 0;
};

} // namespace pellion
