/*
 * Reads typed members of JSON objects, giving a fallback for a missing key, a non-object or a
 * value of another type. It also prepares text for the parser by replacing malformed UTF-8.
 * ParseJsonText sanitizes before it parses, and JsonReaderMessage strips a bracketed prefix from a
 * parser error.
 */
#include "printing/JsonKeys.h"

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

// A value of another type, such as the number 5 for a string key, gives the fallback and is not
// converted.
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
  // Signed integers are clamped exactly in 64 bits; unsigned ones and floats go through a
  // truncated double. Example: 3.9 gives 3, -3.9 gives -3, 5000000000 gives INT32_MAX, and NaN
  // gives the fallback.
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
  // True even when the member's value is null.
  return Member(object, key) != nullptr;
}

} // namespace pellion

namespace pellion {

std::string SanitizeUtf8(const std::string& text) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    size_t length = 0;
    uint32_t lowest = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2;
      lowest = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      lowest = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      lowest = 0x10000;
    }
    bool valid = length > 0 && i + length <= n;
    // The lead byte keeps only its payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for
    // four.
    uint32_t code = length > 0 ? c & (0x7F >> length) : 0;
    for (size_t k = 1; valid && k < length; ++k) {
      if ((p[i + k] & 0xC0) != 0x80)
        valid = false;
      else
        code = (code << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, values above 0x10FFFF and surrogates are rejected as well. Example: C0 80
    // decodes to 0, which is below 0x80, so it fails.
    valid = valid && code >= lowest && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (valid) {
      out.append(text, i, length);
      i += length;
    } else {
      out += kReplacement;
      // Only one byte is skipped per failure, so each stray continuation byte that follows gets
      // its own replacement.
      ++i;
    }
  }
  return out;
}

bool IsBlankText(const std::string& text) {
  // An empty string counts as blank.
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

Json ParseJsonText(const std::string& text) {
  return Json::parse(SanitizeUtf8(text));
}

std::string JsonReaderMessage(const std::exception& error) {
  std::string message = error.what();
  if (!message.empty() && message.front() == '[') {
    // Example: "[a] text" becomes "text"; a message without "] " stays whole.
    auto close = message.find("] ");
    if (close != std::string::npos)
      message.erase(0, close + 2);
  }
  return message;
}

} // namespace pellion
