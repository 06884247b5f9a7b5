#pragma once
// Boolean setting texts: "true" or "false" in any letter case, or a decimal number (0 is false,
// any other number true).

#include <optional>
#include <string>

namespace pellion {

// Empty when the text is none of these.
std::optional<bool> TextToBool(const std::string& text);

} // namespace pellion
