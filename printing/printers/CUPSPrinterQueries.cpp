/*
 * Adapts the free printer query functions to the IPrinterQueries interface and hands one instance
 * of the adapter to SetPrinterQueries. Each override passes its JSON request unchanged to the
 * pellion function of the same name and returns that function's reply.
 */
#include "printing/printers/CUPSPrinterQueries.h"

#include <memory>

#include "printing/printers/PrinterQueries.h"
#include "server/DeviceQueries.h"

namespace pellion {

namespace {

class TCUPSPrinterQueries : public IPrinterQueries {
public:
  Json GetDefaultPaperName(const Json& data) override { return pellion::GetDefaultPaperName(data); }
  Json GetDefaultTrayName(const Json& data) override { return pellion::GetDefaultTrayName(data); }
  Json GetPaperInfo(const Json& data) override { return pellion::GetPaperInfo(data); }
  Json GetPapers(const Json& data) override { return pellion::GetPapers(data); }
  Json GetTrays(const Json& data) override { return pellion::GetTrays(data); }
  Json GetMediaTypes(const Json& data) override { return pellion::GetMediaTypes(data); }
  void DeletePrinterJobs(const Json& data) override { pellion::DeletePrinterJobs(data); }
};

} // namespace

void InstallPrinterQueries() {
  // The adapter holds no state, so making a new instance on each call changes only the pointer
  // that is handed over.
  SetPrinterQueries(std::make_shared<TCUPSPrinterQueries>());
}

} // namespace pellion
