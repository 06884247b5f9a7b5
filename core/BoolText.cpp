/*
 * Parses a setting text as a boolean: "true" or "false" in any case first, then a signed decimal
 * integer whose only false value is zero.
 */
#include "core/BoolText.h"

#include <strings.h>

#include <charconv>

namespace pellion {

std::optional<bool> TextToBool(const std::string& text) {
  if (strcasecmp(text.c_str(), "true") == 0)
    return true;
  if (strcasecmp(text.c_str(), "false") == 0)
    return false;
  long long number = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  // A leading plus is skipped because from_chars rejects it, so "+0" is false, while "" and a lone
  // "+" leave begin == end and fail below.
  if (begin != end && *begin == '+')
    ++begin;
  auto [rest, error] = std::from_chars(begin, end, number);
  if (error != std::errc() && error != std::errc::result_out_of_range)
    return std::nullopt;
  if (rest != end || begin == end)
    return std::nullopt;
  // A number too large for 64 bits is still not 0.
  return error == std::errc::result_out_of_range || number != 0;
}

} // namespace pellion
