/*
 * Keeps one installed provider per device family behind a shared mutex, and hands out a fallback
 * that answers as a machine without such devices while a slot is empty. Getters return a copy of
 * the shared pointer, so a caller keeps using the provider it got even after another thread
 * installs a replacement.
 */
#include "server/DeviceQueries.h"

#include <mutex>

#include "platform/AgentException.h"

namespace pellion {
namespace {

PELLION_EXCEPTION(EPrinterNotFound, EAgent);

// Answers as an agent on a machine without printers: only the default printer may be named,
// and it offers the built-in paper list and nothing else.
class TNoPrinterQueries : public IPrinterQueries {
public:
  Json GetDefaultPaperName(const Json& data) override {
    // Only a request that names the default printer gets a paper name; one without "printer_name"
    // gets empty text.
    return NamesPrinter(data) ? Json("Letter") : Json("");
  }
  Json GetDefaultTrayName(const Json& data) override {
    // Called only for its throw on an unknown printer; the answer is empty either way.
    NamesPrinter(data);
    return "";
  }
  Json GetPaperInfo(const Json& data) override {
    NamesPrinter(data);
    return Json::object();
  }
  Json GetPapers(const Json& data) override {
    if (!NamesPrinter(data))
      return Json::object();
    return Json{{"papers", Json::array({"Letter", "A4", "Legal"})}};
  }
  Json GetTrays(const Json& data) override {
    return NamesPrinter(data) ? Json{{"trays", Json::array()}} : Json::object();
  }
  Json GetMediaTypes(const Json& data) override {
    return NamesPrinter(data) ? Json{{"mediaTypes", Json::array()}} : Json::object();
  }
  void DeletePrinterJobs(const Json& data) override { NamesPrinter(data); }

private:
  // False without "printer_name"; throws for any name but the default printer's.
  static bool NamesPrinter(const Json& data) {
    if (!data.is_object() || !data.contains("printer_name"))
      return false;
    std::string name = JsonValueText(data["printer_name"]);
    // Empty text and "default" both count as the default printer.
    if (!name.empty() && name != "default")
      throw EPrinterNotFound("Printer \"" + name + "\" doesn't exist.");
    return true;
  }
};

class TNoScannerQueries : public IScannerQueries {
public:
  Json GetScannerNames(const TCancelCheck&) override { return Json::array(); }
  Json GetScannersInfo(const std::string&, const TCancelCheck&) override { return Json::array(); }
};

class TNoBluetoothQueries : public IBluetoothQueries {
public:
  Json GetDevices() override { return Json::array(); }
};

// One mutex guards all three slots, for reads and writes alike.
std::mutex providersMutex;
std::shared_ptr<IPrinterQueries> printerQueries;
std::shared_ptr<IScannerQueries> scannerQueries;
std::shared_ptr<IBluetoothQueries> bluetoothQueries;

template <typename Provider, typename Fallback>
std::shared_ptr<Provider> Installed(const std::shared_ptr<Provider>& provider) {
  std::lock_guard<std::mutex> lock(providersMutex);
  if (provider)
    return provider;
  // Each fallback type is created once, on first need, and shared by every caller; the language
  // runs this initialization only once even when first calls overlap.
  static const auto fallback = std::make_shared<Fallback>();
  return fallback;
}

template <typename Provider>
void Install(std::shared_ptr<Provider>& slot, std::shared_ptr<Provider> provider) {
  std::lock_guard<std::mutex> lock(providersMutex);
  // The slot drops the provider it held; callers that still hold it keep it alive.
  slot = std::move(provider);
}

} // namespace

void SetPrinterQueries(std::shared_ptr<IPrinterQueries> queries) {
  Install(printerQueries, std::move(queries));
}
void SetScannerQueries(std::shared_ptr<IScannerQueries> queries) {
  Install(scannerQueries, std::move(queries));
}
void SetBluetoothQueries(std::shared_ptr<IBluetoothQueries> queries) {
  Install(bluetoothQueries, std::move(queries));
}

std::shared_ptr<IPrinterQueries> GetPrinterQueries() {
  return Installed<IPrinterQueries, TNoPrinterQueries>(printerQueries);
}
std::shared_ptr<IScannerQueries> GetScannerQueries() {
  return Installed<IScannerQueries, TNoScannerQueries>(scannerQueries);
}
std::shared_ptr<IBluetoothQueries> GetBluetoothQueries() {
  return Installed<IBluetoothQueries, TNoBluetoothQueries>(bluetoothQueries);
}

} // namespace pellion
