#include "platform/JsonWriter.h"

#include <cstdint>
#include <cstring>

template class nlohmann::detail::serializer<pellion::Json>;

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

// Sixteen bytes as two masks of eight (0xFF in the byte of each one that is so, 0 else): those
// a JSON string escapes, and those at or above 0x80.
using Bytes16 = uint8_t __attribute__((vector_size(16)));
struct Block16 {
  uint64_t escaped[2];
  uint64_t high[2];
  explicit Block16(const unsigned char* in) {
    Bytes16 bytes;
    std::memcpy(&bytes, in, sizeof bytes);
    auto escapedMask = (bytes < 0x20) | (bytes == '"') | (bytes == '\\');
    auto highMask = bytes >= 0x80;
    std::memcpy(escaped, &escapedMask, sizeof escaped);
    std::memcpy(high, &highMask, sizeof high);
  }
  bool AnyEscaped() const { return (escaped[0] | escaped[1]) != 0; }
  // The bytes at or above 0x80.
  size_t HighCount() const {
    return static_cast<size_t>((((high[0] & kOnes) + (high[1] & kOnes)) * kOnes) >> 56);
  }
};

// Sixteen bytes of at least 0x80 as the two UTF-8 bytes of each one's code point (110000xx
// 10xxxxxx), in their order: the leads and the rest made sixteen at a time, then interleaved.
void StoreTwoByteForms(char* out, const unsigned char* in) {
  Bytes16 bytes;
  std::memcpy(&bytes, in, sizeof bytes);
  Bytes16 leads = (bytes >> 6) | 0xC0;
  Bytes16 rest = (bytes & 0x3F) | 0x80;
  Bytes16 first =
      __builtin_shufflevector(leads, rest, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23);
  Bytes16 second = __builtin_shufflevector(leads, rest, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13,
                                           29, 14, 30, 15, 31);
  std::memcpy(out, &first, sizeof first);
  std::memcpy(out + sizeof first, &second, sizeof second);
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
  // sixteen: a plain one is copied whole, one of bytes above 0x7F widened whole, another taken
  // byte by byte, each byte's form stored whole (up to seven bytes past it, written over by what
  // follows or cut off at the end).
  const size_t blocks = count / 16 * 16;
  size_t width = 2;
  for (size_t i = 0; i < blocks; i += 16) {
    Block16 block(in + i);
    if (!block.AnyEscaped()) {
      width += 16 + block.HighCount();
      continue;
    }
    for (size_t k = i; k < i + 16; ++k)
      width += kLatin1Json.width[in[k]];
  }
  for (size_t k = blocks; k < count; ++k)
    width += kLatin1Json.width[in[k]];
  constexpr size_t kSpill = sizeof kLatin1Json.form[0] - 1;
  size_t at = out.size();
  out.resize(at + width + kSpill);
  char* o = out.data() + at;
  *o++ = '"';
  auto byByte = [&o, in](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      std::memcpy(o, kLatin1Json.form[in[k]], sizeof kLatin1Json.form[0]);
      o += kLatin1Json.width[in[k]];
    }
  };
  for (size_t i = 0; i < blocks; i += 16) {
    Block16 block(in + i);
    if (!block.AnyEscaped() && (block.high[0] | block.high[1]) == 0) {
      std::memcpy(o, in + i, 16);
      o += 16;
    } else if (!block.AnyEscaped() && (block.high[0] & block.high[1]) == ~uint64_t(0)) {
      StoreTwoByteForms(o, in + i);
      o += 32;
    } else {
      byByte(i, i + 16);
    }
  }
  byByte(blocks, count);
  *o = '"';
  out.resize(at + width);
}

std::string JsonValueText(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace pellion
