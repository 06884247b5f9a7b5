#pragma once
// The capabilities of this build, in the order their codes are claimed: the one place that
// names them.

#include <memory>

#include "server/HandlerRouter.h"

namespace pellion {

std::shared_ptr<THandlerRouter> CreateHandlerRouter();

} // namespace pellion
