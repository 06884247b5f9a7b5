#include "platform/JsonKeys.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pellion {

namespace {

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
  const Json* value = Member(object, key);
  if (!value || !value->is_number())
    return fallback;
  constexpr auto low = static_cast<double>(std::numeric_limits<int32_t>::min());
  constexpr auto high = static_cast<double>(std::numeric_limits<int32_t>::max());
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    auto n = value->get<int64_t>();
    return static_cast<int32_t>(std::clamp<int64_t>(n, INT32_MIN, INT32_MAX));
  }
  double n = std::trunc(value->get<double>());
  if (std::isnan(n))
    return fallback;
  return static_cast<int32_t>(std::clamp(n, low, high));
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
  return Json::parse(SanitizeUtf8(text));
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
