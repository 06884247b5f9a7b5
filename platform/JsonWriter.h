#pragma once
// The agent's JSON text form: objects as { "name" : value, ... }, arrays as [a, b], {} when empty.

#include <nlohmann/json.hpp>

#include <string>

namespace pellion {

using Json = nlohmann::ordered_json;

std::string WriteJson(const Json& value);

// A request member's value as text: a string unchanged, any other value as its JSON text.
std::string JsonValueText(const Json& value);

} // namespace pellion
