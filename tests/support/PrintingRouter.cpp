/*
 * Builds a router holding the small-queries capability and a printing capability that uses the
 * given watchers, after installing the printer queries.
 */
#include "support/PrintingRouter.h"

#include "printing/PrintingCapability.h"
#include "printing/printers/CUPSPrinterQueries.h"
#include "server/MiscHandler.h"

namespace pellion::test {

std::shared_ptr<THandlerRouter> PrintingRouter(std::shared_ptr<TPrintJobsWatcher> jobs,
                                               std::shared_ptr<TPrintersWatcher> printers) {
  InstallPrinterQueries();
  auto printing = std::make_shared<TPrintingCapability>();
  printing->UseWatchers(std::move(jobs), std::move(printers));
  return std::make_shared<THandlerRouter>(std::vector<std::shared_ptr<ICapability>>{
      std::make_shared<TSmallQueriesCapability>(), printing});
}

} // namespace pellion::test
