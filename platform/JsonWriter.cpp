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

constexpr uint64_t kOnes = 0x0101010101010101;
constexpr uint64_t kHighs = 0x8080808080808080;

uint64_t Word(const void* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The high bit set in each of eight bytes that is a quote, a backslash or below 0x20 (no zero
// byte after the XOR, none below 0x20). A borrow may set it in a byte above one that is set
// itself, never in a word where none is.
uint64_t EscapedBytes(uint64_t word) {
  uint64_t quote = word ^ (kOnes * '"');
  uint64_t backslash = word ^ (kOnes * '\\');
  return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
          ((word - kOnes * 0x20) & ~word)) &
         kHighs;
}

// Eight bytes that a JSON string holds as they stand: none escaped, none above 0x7F.
bool PlainJsonWord(const char* bytes) {
  uint64_t word = Word(bytes);
  return (EscapedBytes(word) | (word & kHighs)) == 0;
}

// Eight bytes that are plain or at least 0x80 (each two UTF-8 bytes as a code point).
bool PlainOrHighJsonWord(uint64_t word) {
  return EscapedBytes(word) == 0;
}

// The bytes at or above 0x80 among eight.
size_t HighBytes(uint64_t word) {
  return static_cast<size_t>((((word & kHighs) >> 7) * kOnes) >> 56);
}

// Eight bytes of at least 0x80 as the two UTF-8 bytes of each one's code point (110000xx
// 10xxxxxx), in their order: the leads and the rest made eight at a time, then interleaved.
using Bytes8 = uint8_t __attribute__((vector_size(8)));
void StoreTwoByteForms(char* out, const unsigned char* in) {
  Bytes8 bytes;
  std::memcpy(&bytes, in, sizeof bytes);
  Bytes8 leads = (bytes >> 6) | 0xC0;
  Bytes8 rest = (bytes & 0x3F) | 0x80;
  auto forms =
      __builtin_shufflevector(leads, rest, 0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  std::memcpy(out, &forms, sizeof forms);
}

// What a byte becomes in a JSON string when it stands for the code point of its value: itself,
// a two-character escape, a \u00XX escape, or two UTF-8 bytes (0x80 and above). Each form is
// padded to eight bytes, so that it is stored whole and the output advanced by its width.
struct Latin1JsonForms {
  uint8_t width[256];
  char form[256][8];
  constexpr Latin1JsonForms() : width(), form() {
    constexpr char kHex[] = "0123456789abcdef";
    for (int byte = 0; byte < 256; ++byte) {
      char* f = form[byte];
      if (byte >= 0x80) {
        f[0] = static_cast<char>(0xC0 | (byte >> 6));
        f[1] = static_cast<char>(0x80 | (byte & 0x3F));
        width[byte] = 2;
      } else if (byte >= 0x20 && byte != '"' && byte != '\\') {
        f[0] = static_cast<char>(byte);
        width[byte] = 1;
      } else {
        const char* escape = "\\u00";
        for (int i = 0; i < 4; ++i)
          f[i] = escape[i];
        f[4] = kHex[byte >> 4];
        f[5] = kHex[byte & 0xF];
        width[byte] = 6;
      }
    }
    const char escapes[][2] = {{'"', '"'},  {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'},
                               {'\n', 'n'}, {'\r', 'r'},  {'\t', 't'}};
    for (const auto& escape : escapes) {
      char* f = form[static_cast<unsigned char>(escape[0])];
      f[0] = '\\';
      f[1] = escape[1];
      for (int i = 2; i < 8; ++i)
        f[i] = 0;
      width[static_cast<unsigned char>(escape[0])] = 2;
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

void AppendLatin1JsonString(std::string& out, std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t count = bytes.size();
  // The exact size first, then every byte written in place: no appends of short runs. Blocks of
  // eight: a plain one is copied whole, another is taken byte by byte, each byte's form stored
  // whole (up to seven bytes past it, written over by what follows or cut off at the end).
  const size_t blocks = count / 8 * 8;
  size_t width = 2;
  for (size_t i = 0; i < blocks; i += 8) {
    uint64_t word = Word(in + i);
    if (PlainOrHighJsonWord(word)) {
      width += 8 + HighBytes(word);
      continue;
    }
    for (size_t k = i; k < i + 8; ++k)
      width += kLatin1Json.width[in[k]];
  }
  for (size_t k = blocks; k < count; ++k)
    width += kLatin1Json.width[in[k]];
  constexpr size_t kSpill = sizeof kLatin1Json.form[0] - 1;
  size_t at = out.size();
  out.resize(at + width + kSpill);
  char* o = out.data() + at;
  *o++ = '"';
  for (size_t i = 0; i < blocks; i += 8) {
    uint64_t word = Word(in + i);
    if (PlainJsonWord(bytes.data() + i)) {
      std::memcpy(o, in + i, 8);
      o += 8;
      continue;
    }
    if ((word & kHighs) == kHighs) {
      // Eight bytes of at least 0x80 (none escaped).
      StoreTwoByteForms(o, in + i);
      o += 16;
      continue;
    }
    for (size_t k = i; k < i + 8; ++k) {
      std::memcpy(o, kLatin1Json.form[in[k]], sizeof kLatin1Json.form[0]);
      o += kLatin1Json.width[in[k]];
    }
  }
  for (size_t k = blocks; k < count; ++k) {
    std::memcpy(o, kLatin1Json.form[in[k]], sizeof kLatin1Json.form[0]);
    o += kLatin1Json.width[in[k]];
  }
  *o = '"';
  out.resize(at + width);
}

std::string JsonValueText(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace pellion
