/*
 * Reads typed values from the members of a JSON object: each reader finds the key through Member
 * and returns the value only when its JSON type matches, else the fallback (or nullopt). Integer
 * reads share ReadJsonInt64, which truncates fractions and saturates at the 64-bit bounds, and
 * ReadJsonInt then clamps to 32 bits. The rest tests for blank text, parses page text after
 * sanitising it, and trims the parser's bracketed id from its messages.
 */
#include "platform/JsonKeys.h"

#include <algorithm>
#include <cmath>

namespace pellion {

namespace {

// Null for a non-object as well as for a missing key, so every reader falls back when given an
// array or scalar.
const Json* Member(const Json& object, const char* key) {
  if (!object.is_object())
    return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

} // namespace

std::string ReadJsonString(const Json& object, const char* key, const std::string& fallback) {
  const Json* value = Member(object, key);
  return value && value->is_string() ? value->get<std::string>() : fallback;
}

int32_t ReadJsonInt(const Json& object, const char* key, int32_t fallback) {
  std::optional<int64_t> number = ReadJsonInt64(object, key);
  // A value such as 5000000000 clamps to INT32_MAX instead of wrapping.
  return number ? static_cast<int32_t>(std::clamp<int64_t>(*number, INT32_MIN, INT32_MAX))
                : fallback;
}

std::optional<int64_t> ReadJsonInt64(const Json& object, const char* key) {
  const Json* value = Member(object, key);
  if (!value || !value->is_number())
    return std::nullopt;
  if (value->is_number_unsigned()) {
    auto n = value->get<uint64_t>();
    // Above INT64_MAX it saturates rather than wrapping to a negative value.
    return n > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(n);
  }
  if (value->is_number_integer())
    return value->get<int64_t>();
  double n = std::trunc(value->get<double>());
  if (std::isnan(n))
    return std::nullopt;
  constexpr double kInt64Bound = 9223372036854775808.0; // 2^63, the first beyond int64_t
  // An infinite double stays infinite after trunc and so saturates here.
  if (n >= kInt64Bound)
    return INT64_MAX;
  if (n <= -kInt64Bound)
    return INT64_MIN;
  return static_cast<int64_t>(n);
}

double ReadJsonDouble(const Json& object, const char* key, double fallback) {
  const Json* value = Member(object, key);
  return value && value->is_number() ? value->get<double>() : fallback;
}

bool ReadJsonBool(const Json& object, const char* key, bool fallback) {
  const Json* value = Member(object, key);
  return value && value->is_boolean() ? value->get<bool>() : fallback;
}

bool HasJsonKey(const Json& object, const char* key) {
  return Member(object, key) != nullptr;
}

} // namespace pellion

namespace pellion {

bool IsBlankText(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

Json ParseJsonText(const std::string& text) {
  return ReadJsonText(SanitizeUtf8(text));
}

std::string JsonReaderMessage(const std::exception& error) {
  std::string message = error.what();
  if (!message.empty() && message.front() == '[') {
    auto close = message.find("] ");
    if (close != std::string::npos)
      message.erase(0, close + 2);
  }
  return message;
}

} // namespace pellion
