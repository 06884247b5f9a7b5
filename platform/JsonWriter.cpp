#include "platform/JsonWriter.h"

#include <cstdint>
#include <cstring>

namespace pellion {
namespace {

void Write(const Json& value, std::string& out) {
  switch (value.type()) {
  case Json::value_t::object: {
    if (value.empty()) {
      out += "{}";
      return;
    }
    out += "{ ";
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first)
        out += ", ";
      first = false;
      out += Json(it.key()).dump();
      out += " : ";
      Write(it.value(), out);
    }
    out += " }";
    return;
  }
  case Json::value_t::array: {
    out += "[";
    bool first = true;
    for (const auto& element : value) {
      if (!first)
        out += ", ";
      first = false;
      Write(element, out);
    }
    out += "]";
    return;
  }
  default:
    // Scalars: nlohmann's text is locale-free and escapes strings as JSON requires.
    out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
}

} // namespace

std::string WriteJson(const Json& value) {
  std::string out;
  Write(value, out);
  return out;
}

namespace {

bool PlainInJsonString(unsigned char byte) {
  return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

// Eight bytes that a JSON string holds as they stand: no quote or backslash (no zero byte after
// the XOR), none below 0x20 or above 0x7F. Borrows may refuse a word that is plain, never pass
// one that is not.
bool PlainJsonWord(const char* bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  uint64_t quote = word ^ (kOnes * '"');
  uint64_t backslash = word ^ (kOnes * '\\');
  uint64_t special = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                     ((word - kOnes * 0x20) & ~word) | word;
  return (special & kHighs) == 0;
}

// What a byte becomes in a JSON string when it stands for the code point of its value: itself,
// a two-character escape, a \u00XX escape, or two UTF-8 bytes (0x80 and above).
struct Latin1JsonForms {
  uint8_t width[256];
  char shortEscape[256];
  constexpr Latin1JsonForms() : width(), shortEscape() {
    for (int byte = 0; byte < 256; ++byte)
      width[byte] = byte >= 0x80 ? 2 : byte >= 0x20 ? 1 : 6;
    const char escapes[][2] = {{'"', '"'},  {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'},
                               {'\n', 'n'}, {'\r', 'r'},  {'\t', 't'}};
    for (const auto& escape : escapes) {
      width[static_cast<unsigned char>(escape[0])] = 2;
      shortEscape[static_cast<unsigned char>(escape[0])] = escape[1];
    }
  }
};
constexpr Latin1JsonForms kLatin1Json;

} // namespace

size_t PlainJsonStringRun(std::string_view bytes) {
  size_t i = 0;
  while (i + 8 <= bytes.size() && PlainJsonWord(bytes.data() + i))
    i += 8;
  while (i < bytes.size() && PlainInJsonString(static_cast<unsigned char>(bytes[i])))
    ++i;
  return i;
}

namespace {

[[gnu::always_inline]] inline char* WriteLatin1JsonByte(char* o, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (kLatin1Json.width[byte]) {
  case 1:
    *o = static_cast<char>(byte);
    return o + 1;
  case 2:
    if (byte >= 0x80) {
      o[0] = static_cast<char>(0xC0 | (byte >> 6));
      o[1] = static_cast<char>(0x80 | (byte & 0x3F));
    } else {
      o[0] = '\\';
      o[1] = kLatin1Json.shortEscape[byte];
    }
    return o + 2;
  default:
    std::memcpy(o, "\\u00", 4);
    o[4] = kHex[byte >> 4];
    o[5] = kHex[byte & 0xF];
    return o + 6;
  }
}

} // namespace

void AppendLatin1JsonString(std::string& out, std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t count = bytes.size();
  // The exact size first, then every byte written in place: no appends of short runs. Blocks of
  // eight: a plain one is copied whole, another is taken byte by byte without testing again.
  const size_t blocks = count / 8 * 8;
  size_t width = 2;
  for (size_t i = 0; i < blocks; i += 8) {
    if (PlainJsonWord(bytes.data() + i)) {
      width += 8;
      continue;
    }
    for (size_t k = i; k < i + 8; ++k)
      width += kLatin1Json.width[in[k]];
  }
  for (size_t k = blocks; k < count; ++k)
    width += kLatin1Json.width[in[k]];
  size_t at = out.size();
  out.resize(at + width);
  char* o = out.data() + at;
  *o++ = '"';
  for (size_t i = 0; i < blocks; i += 8) {
    if (PlainJsonWord(bytes.data() + i)) {
      std::memcpy(o, in + i, 8);
      o += 8;
      continue;
    }
    for (size_t k = i; k < i + 8; ++k)
      o = WriteLatin1JsonByte(o, in[k]);
  }
  for (size_t k = blocks; k < count; ++k)
    o = WriteLatin1JsonByte(o, in[k]);
  *o = '"';
}

std::string JsonValueText(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace pellion
