#pragma once
// RFC 4648 base64 with padding.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellion {

// One line, no line breaks.
std::string Base64Encode(const uint8_t* bytes, size_t size);
inline std::string Base64Encode(const std::string& text) {
  return Base64Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
// Skips white space (line breaks of PEM-style text); nullopt for any other character outside
// the alphabet, a misplaced "=" or a length that is not a whole number of quads.
std::optional<std::vector<uint8_t>> Base64Decode(const std::string& text);

} // namespace pellion
