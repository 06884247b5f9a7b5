#pragma once
// Binary print-job messages as a page sends them, built by tests/support/lodex_payload.py from a
// JSON layout (its build() describes the layout).

#include <string>

#include "platform/JsonWriter.h"

namespace pellion::test {

// The whole binary message of `layout`; fails the running test when the builder fails.
std::string BuildLodexMessage(const Json& layout);

// Lower-case hex digits of `bytes` (the layout's "data_hex").
std::string HexOf(const std::string& bytes);

} // namespace pellion::test
