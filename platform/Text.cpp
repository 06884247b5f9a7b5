/*
 * Byte-level text helpers: line splitting, ASCII case, environment look-up, marker replacement,
 * and UTF-8 checking, repair and escaping. Utf8Checker is a small state machine that holds the
 * bytes still needed and the allowed range of the next continuation, and keeps that state across
 * Feed calls. Its fast paths pass over ASCII and whole two-byte sequences eight bytes at a time.
 * ValidSequenceLength runs fresh checkers to measure one sequence, and SanitizeUtf8 and
 * Utf8ToLatin1 advance by that length.
 */
#include "platform/Text.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace pellion {

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // CR LF counts as one line end, while a lone CR or LF each ends a line, so "a\n\nb" gives "a",
    // "" and "b".
    if (c == '\r' || c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty())
    lines.push_back(std::move(line));
  return lines;
}

std::string AsciiLowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  // Comparing sizes first skips both copies for texts that cannot match.
  return a.size() == b.size() && AsciiLowerCase(std::string(a)) == AsciiLowerCase(std::string(b));
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string ReplaceMarker(std::string_view format, std::string_view value,
                          std::string_view marker) {
  std::string text(format);
  size_t at = text.find(marker);
  if (at != std::string::npos)
    text.replace(at, marker.size(), value);
  return text;
}

namespace {

bool TwoByteLead(uint8_t byte) {
  return byte >= 0xC2 && byte <= 0xDF;
}
bool ContinuationByte(uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// Four two-byte sequences: in each 16-bit lane (little-endian) a lead 110xxxxx that is not
// C0 or C1 (some bit of 0x1E set), then a continuation 10xxxxxx.
bool FourTwoByteSequences(const uint8_t* data) {
  uint64_t word;
  std::memcpy(&word, data, 8);
  if constexpr (std::endian::native == std::endian::big)
    word = __builtin_bswap64(word);
  // Adding 0x1F to the lead's bits 1-4 sets bit 0x20 only when one of them is set: lead 0xC3 gives
  // 0x02 + 0x1F = 0x21 and passes, while lead 0xC1 gives 0x1F and fails. No sum exceeds 0x3D, so
  // no lane carries into the next.
  constexpr uint64_t kLanes = 0x0001000100010001;
  uint64_t marks = word & (kLanes * 0xC0E0);
  uint64_t leadBits = word & (kLanes * 0x001E);
  return marks == kLanes * 0x80C0 &&
         ((leadBits + kLanes * 0x1F) & (kLanes * 0x20)) == kLanes * 0x20;
}

} // namespace

size_t TwoByteUtf8Run(const uint8_t* data, size_t count) {
  size_t i = 0;
  // Whole eight-byte blocks come first, then pairs for the tail or for the block where the fast
  // test failed.
  while (i + 8 <= count && FourTwoByteSequences(data + i))
    i += 8;
  while (i + 2 <= count && TwoByteLead(data[i]) && ContinuationByte(data[i + 1]))
    i += 2;
  return i;
}

bool Utf8Checker::Feed(const uint8_t* data, size_t count) {
  constexpr uint64_t kHighs = 0x8080808080808080;
  for (size_t i = 0; i < count; ++i) {
    uint8_t byte = data[i];
    if (need_ == 0) {
      if (byte < 0x80) {
        // ASCII eight bytes at a time: most text is.
        uint64_t word;
        // Tests the eight bytes after i and skips them when all are ASCII; the loop's ++i then
        // lands on the next byte to examine.
        while (i + 9 <= count && (std::memcpy(&word, data + i + 1, 8), (word & kHighs) == 0))
          i += 8;
        continue;
      }
      if (TwoByteLead(byte)) {
        // Whole two-byte sequences eight bytes at a time; a lead left at the end waits.
        size_t run = TwoByteUtf8Run(data + i, count - i);
        if (run > 0) {
          // The loop's ++i adds the last step, so i lands just after the run.
          i += run - 1;
          continue;
        }
        // A lead without its continuation in reach leaves one byte needed, which may arrive in
        // this piece or in the next Feed.
        need_ = 1;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        need_ = 2;
        lower_ = byte == 0xE0 ? 0xA0 : 0x80; // shortest form
        upper_ = byte == 0xED ? 0x9F : 0xBF; // no surrogates
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        need_ = 3;
        lower_ = byte == 0xF0 ? 0x90 : 0x80;
        upper_ = byte == 0xF4 ? 0x8F : 0xBF; // up to U+10FFFF
      } else {
        // 0x80-0xC1 (a continuation or an overlong lead) and 0xF5-0xFF never start a sequence.
        return false;
      }
    } else {
      if (byte < lower_ || byte > upper_)
        return false;
      // Only the first continuation has a narrowed range; any later one takes the full range.
      lower_ = 0x80;
      upper_ = 0xBF;
      --need_;
    }
  }
  return true;
}

bool IsValidUtf8(std::string_view text) {
  Utf8Checker checker;
  return checker.Feed(reinterpret_cast<const uint8_t*>(text.data()), text.size()) &&
         checker.Complete();
}

namespace {

// Length of the valid sequence at the start of `text`, 0 when there is none.
size_t ValidSequenceLength(std::string_view text) {
  size_t limit = std::min<size_t>(text.size(), 4);
  // A fresh checker runs for each prefix: for "\xC3\xA9", length 1 is valid but still open and
  // length 2 completes, giving 2; an invalid byte gives 0.
  for (size_t length = 1; length <= limit; ++length) {
    Utf8Checker checker;
    if (!checker.Feed(reinterpret_cast<const uint8_t*>(text.data()), length))
      return 0;
    if (checker.Complete())
      return length;
  }
  return 0;
}

} // namespace

std::string SanitizeUtf8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
      continue;
    }
    // An invalid lead gets one U+FFFD and only that byte is skipped, so a cut sequence "\xE2\x82"
    // becomes two replacements.
    size_t length = ValidSequenceLength(text.substr(i));
    if (length == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

std::string Latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      // Byte 0xE9: 0xC0 | 3 gives 0xC3, and 0x80 | 0x29 gives 0xA9.
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

namespace {

// The code point of a C1 control (U+0080-U+009F), a bidi control (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069) or a line or paragraph separator (U+2028, U+2029) that `text`
// starts with, its UTF-8 length in `length`; 0 (and `length` 0) for anything else.
uint32_t HiddenControlAt(std::string_view text, size_t& length) {
  length = 0;
  // Positions past the end read as 0, which fails every pattern test, so a cut sequence is never
  // read out of range.
  auto at = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0; };
  uint32_t code = 0;
  size_t size = 0;
  if ((at(0) & 0xE0) == 0xC0 && (at(1) & 0xC0) == 0x80) {
    code = (uint32_t(at(0) & 0x1F) << 6) | (at(1) & 0x3F);
    size = 2;
  } else if ((at(0) & 0xF0) == 0xE0 && (at(1) & 0xC0) == 0x80 && (at(2) & 0xC0) == 0x80) {
    code = (uint32_t(at(0) & 0x0F) << 12) | (uint32_t(at(1) & 0x3F) << 6) | (at(2) & 0x3F);
    size = 3;
  } else {
    return 0;
  }
  bool hidden = (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E ||
                code == 0x200F || (code >= 0x2028 && code <= 0x202E) ||
                (code >= 0x2066 && code <= 0x2069);
  if (!hidden)
    return 0;
  length = size;
  return code;
}

} // namespace

std::string LogSafeText(std::string_view text, size_t limit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  size_t characters = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    bool continuation = (byte & 0xC0) == 0x80;
    // Only bytes that start a character are counted. With limit 2, "abc" gives "ab...[cut]", and a
    // three-byte control counts once.
    if (!continuation && characters++ == limit) {
      out += "...[cut]";
      break;
    }
    // C1 controls and the line, paragraph and bidi controls move or hide text on a terminal or
    // viewer just as C0 ones do.
    size_t length = 0;
    uint32_t hidden = HiddenControlAt(text.substr(i), length);
    if (length != 0) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(hidden >> shift) & 15];
      i += length - 1;
      continue;
    }
    switch (byte) {
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\\':
      out += "\\\\";
      break;
    default:
      if (byte < 0x20 || byte == 0x7F) {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
      } else {
        // Bytes at or above 0x80 that are not hidden controls pass through unchanged.
        out += static_cast<char>(byte);
      }
    }
  }
  return out;
}

std::string Utf8ToLatin1(std::string_view text, char replacement) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += text[i++];
      continue;
    }
    size_t length = ValidSequenceLength(text.substr(i));
    // A valid two-byte sequence with lead 0xC2 or 0xC3 is U+0080-U+00FF: 0xC3 0xA9 gives (3 << 6)
    // | 0x29 = 0xE9.
    if (length == 2 && lead <= 0xC3)
      out += static_cast<char>(((lead & 0x03) << 6) |
                               (static_cast<unsigned char>(text[i + 1]) & 0x3F));
    else
      out += replacement;
    // An invalid byte is replaced and skipped on its own, as in SanitizeUtf8.
    i += length == 0 ? 1 : length;
  }
  return out;
}

} // namespace pellion
