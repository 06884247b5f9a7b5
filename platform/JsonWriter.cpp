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

} // namespace

size_t PlainJsonStringRun(std::string_view bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  size_t i = 0;
  // A word is passed over when no byte is a quote or backslash (no zero byte after the XOR),
  // below 0x20 or above 0x7F. Borrows may flag a word that holds none, never miss one.
  for (; i + 8 <= bytes.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes.data() + i, sizeof word);
    uint64_t quote = word ^ (kOnes * '"');
    uint64_t backslash = word ^ (kOnes * '\\');
    uint64_t special = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                       ((word - kOnes * 0x20) & ~word) | word;
    if (special & kHighs)
      break;
  }
  while (i < bytes.size() && PlainInJsonString(static_cast<unsigned char>(bytes[i])))
    ++i;
  return i;
}

void AppendLatin1JsonString(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Enough for text and for bytes above 0x7F (two each); only escapes make it grow.
  out.reserve(out.size() + 2 + bytes.size() * 2);
  out += '"';
  const char* run = bytes.data();
  const char* end = run + bytes.size();
  for (const char* p = run; p != end; ++p) {
    size_t plain = PlainJsonStringRun(std::string_view(p, static_cast<size_t>(end - p)));
    p += plain;
    if (p == end)
      break;
    auto byte = static_cast<unsigned char>(*p);
    out.append(run, p);
    run = p + 1;
    switch (byte) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (byte < 0x20) {
        const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
        out.append(escape, sizeof escape);
      } else {
        out += static_cast<char>(0xC0 | (byte >> 6));
        out += static_cast<char>(0x80 | (byte & 0x3F));
      }
    }
  }
  out.append(run, end);
  out += '"';
}

std::string JsonValueText(const Json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

} // namespace pellion
