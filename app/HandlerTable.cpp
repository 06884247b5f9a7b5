/*
 * Builds a new router holding new small-queries, printing, scanning and links capabilities, handed
 * over in this order.
 */
#include "app/HandlerTable.h"

#include "devices/links/LinksCapability.h"
#include "devices/scanning/ScanningCapability.h"
#include "printing/PrintingCapability.h"
#include "server/MiscHandler.h"

namespace pellion {

std::shared_ptr<THandlerRouter> CreateHandlerRouter() {
  return std::make_shared<THandlerRouter>(std::vector<std::shared_ptr<ICapability>>{
      std::make_shared<TSmallQueriesCapability>(),
      std::make_shared<TPrintingCapability>(),
      std::make_shared<TScanningCapability>(),
      std::make_shared<TLinksCapability>(),
  });
}

} // namespace pellion
