#pragma once
// The small text helpers every layer uses: ASCII case, environment look-up, marker replacement
// and UTF-8 checking and repair. Byte-oriented and locale-free (Qt calls setlocale).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellion {

// A-Z to a-z; every other byte is kept.
std::string AsciiLowerCase(std::string text);
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

// Lines ended by LF, CR LF or CR; a last line without its end counts, nothing after a final end.
std::vector<std::string> SplitLines(std::string_view text);

// The variable's value, "" when it is unset.
std::string EnvironmentValue(const char* name);

// `format` with its first `marker` replaced by `value`, as text (never a printf format).
std::string ReplaceMarker(std::string_view format, std::string_view value,
                          std::string_view marker = "%s");

// Checks UTF-8 across any number of pieces: shortest forms only, no surrogates, up to U+10FFFF.
class Utf8Checker {
public:
  bool Feed(const uint8_t* data, size_t count);
  // No sequence left open.
  bool Complete() const { return need_ == 0; }

private:
  int need_ = 0;
  uint8_t lower_ = 0x80;
  uint8_t upper_ = 0xBF;
};

bool IsValidUtf8(std::string_view text);
// The length of the leading bytes that are whole two-byte UTF-8 sequences (U+0080 to U+07FF,
// as text of Latin letters or bytes taken as code points is), eight bytes at a time.
size_t TwoByteUtf8Run(const uint8_t* data, size_t count);
// U+FFFD in place of every byte that does not start a valid sequence, so the text can always
// go into a JSON string.
std::string SanitizeUtf8(std::string_view text);
// A text from outside (a page, a device) as it may stand in a log line: control characters and
// the backslash as visible escapes (\r, \n, \t, \\, \xNN; C1, line and bidi controls as \uNNNN),
// cut after `limit` characters
// (code points) with a marker, so it can neither forge entries nor flood the log.
std::string LogSafeText(std::string_view text, size_t limit = 256);

// Bytes mapped one to one onto code points (ISO-8859-1).
std::string Latin1ToUtf8(std::string_view bytes);
// The reverse: each code point up to U+00FF as its byte; `replacement` for every other code
// point and for each byte that starts no valid sequence.
std::string Utf8ToLatin1(std::string_view text, char replacement = '?');

} // namespace pellion
