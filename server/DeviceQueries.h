#pragma once
// The small queries about printers, scanners and Bluetooth devices, answered by the subsystems
// that own those devices. Each family is a provider that start-up installs; until one is
// installed the agent answers as one that has no such device.

#include <functional>
#include <memory>
#include <string>

#include "platform/JsonWriter.h"

namespace pellion {

// Each function takes the request's "data" object and returns what goes under "result"; an
// exception becomes the request's error reply.
class IPrinterQueries {
public:
  virtual ~IPrinterQueries() = default;
  virtual Json GetDefaultPaperName(const Json& data) = 0; // text
  virtual Json GetDefaultTrayName(const Json& data) = 0;  // text
  virtual Json GetPaperInfo(const Json& data) = 0;        // object
  virtual Json GetPapers(const Json& data) = 0;           // {"papers": [...]}
  virtual Json GetTrays(const Json& data) = 0;            // {"trays": [...]}
  virtual Json GetMediaTypes(const Json& data) = 0;       // {"mediaTypes": [...]}
  virtual void DeletePrinterJobs(const Json& data) = 0;
};

// `cancelled` tells that the page which asked has gone: the listing stops at its next call of
// the scanner library, lets go of the scanners and raises.
class IScannerQueries {
public:
  using TCancelCheck = std::function<bool()>;
  virtual ~IScannerQueries() = default;
  virtual Json GetScannerNames(const TCancelCheck& cancelled) = 0; // [names]
  virtual Json GetScannersInfo(const std::string& name,
                               const TCancelCheck& cancelled) = 0; // [objects]
};

class IBluetoothQueries {
public:
  virtual ~IBluetoothQueries() = default;
  virtual Json GetDevices() = 0; // [devices]
};

// Installing null puts the "no such device" answers back. Safe from any thread.
void SetPrinterQueries(std::shared_ptr<IPrinterQueries> queries);
void SetScannerQueries(std::shared_ptr<IScannerQueries> queries);
void SetBluetoothQueries(std::shared_ptr<IBluetoothQueries> queries);
std::shared_ptr<IPrinterQueries> GetPrinterQueries();
std::shared_ptr<IScannerQueries> GetScannerQueries();
std::shared_ptr<IBluetoothQueries> GetBluetoothQueries();

} // namespace pellion
