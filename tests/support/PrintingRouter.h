#pragma once
// A dispatcher's routes as the agent has them, with the printing capability using watchers the
// test runs itself (either may be null: "no watcher").

#include <memory>

#include "server/HandlerRouter.h"

namespace pellion {
class TPrintJobsWatcher;
class TPrintersWatcher;
} // namespace pellion

namespace pellion::test {

std::shared_ptr<THandlerRouter> PrintingRouter(std::shared_ptr<TPrintJobsWatcher> jobs,
                                               std::shared_ptr<TPrintersWatcher> printers);

} // namespace pellion::test
