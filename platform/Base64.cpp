/*
 * Converts bytes to and from base64: encoding packs each three input bytes into a 24-bit number
 * and emits four characters, with "=" for a short last group; decoding rebuilds that number six
 * bits per character through Value and emits bytes at every fourth one.
 */
#include "platform/Base64.h"

namespace pellion {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

} // namespace

std::string Base64Encode(const uint8_t* bytes, size_t size) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    uint32_t n = uint32_t(bytes[i]) << 16;
    if (i + 1 < size)
      n |= uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < size)
      n |= bytes[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    // For "Ma", n is 0x4D6100, which gives "TWE"; there is no third byte, so the fourth character
    // is "=".
    out += i + 1 < size ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < size ? alphabet[n & 63] : '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> Base64Decode(const std::string& text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t quad = 0;
  int count = 0;   // characters of the current quad
  int padding = 0; // "=" seen; only more "=" (and white space) may follow
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
      continue;
    if (c == '=') {
      // A "=" may only stand third or fourth in a quad; it shifts in zero bits so the bytes sit
      // where four characters put them: "AB==" yields one byte, "ABC=" two.
      if (count < 2)
        return std::nullopt;
      ++padding;
      quad <<= 6;
      if (++count == 4) {
        out.push_back(uint8_t(quad >> 16));
        if (padding == 1)
          out.push_back(uint8_t(quad >> 8));
        quad = 0;
        count = 0;
      }
      continue;
    }
    int value = Value(c);
    if (value < 0 || padding > 0)
      return std::nullopt;
    quad = (quad << 6) | uint32_t(value);
    if (++count == 4) {
      out.push_back(uint8_t(quad >> 16));
      out.push_back(uint8_t(quad >> 8));
      out.push_back(uint8_t(quad));
      quad = 0;
      count = 0;
    }
  }
  if (count != 0)
    return std::nullopt;
  return out;
}

} // namespace pellion
