// The shared text helpers, one table each.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/Text.h"

using namespace pellion;

TEST(Text, CaseIsAsciiOnly) {
  EXPECT_EQ(AsciiLowerCase("Shop.EXAMPLE.com"), "shop.example.com");
  EXPECT_EQ(AsciiLowerCase("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9"); // bytes above 0x7F kept
  EXPECT_TRUE(SameTextIgnoringCase("Tray 2", "tray 2"));
  EXPECT_FALSE(SameTextIgnoringCase("Tray 2", "Tray 22"));
}

TEST(Text, EnvironmentValueIsEmptyWhenUnset) {
  unsetenv("PELLION_TEXT_TEST");
  EXPECT_EQ(EnvironmentValue("PELLION_TEXT_TEST"), "");
  setenv("PELLION_TEXT_TEST", "/tmp/x", 1);
  EXPECT_EQ(EnvironmentValue("PELLION_TEXT_TEST"), "/tmp/x");
  unsetenv("PELLION_TEXT_TEST");
}

TEST(Text, MarkerIsReplacedAsText) {
  struct Case {
    const char* format;
    const char* value;
    const char* expected;
  } cases[] = {
      {"Paper \"%s\" not supported!", "A4", "Paper \"A4\" not supported!"},
      {"\"%s\" is not a valid printer.", "%s%n%d", "\"%s%n%d\" is not a valid printer."},
      {"%s and %s", "x", "x and %s"},
      {"no marker", "x", "no marker"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplaceMarker(c.format, c.value), c.expected) << c.format;
}

TEST(Text, Utf8CheckAndRepair) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string input;
    bool valid;
    std::string sanitized;
  } cases[] = {
      {"plain", true, "plain"},
      {"\xC3\xA9", true, "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"}, // U+10FFFF
      {"a\xE9z", false, "a" + r + "z"},               // Latin-1 byte
      {"\xC0\xAF", false, r + r},                     // overlong
      {"\xE0\x80\xAF", false, r + r + r},             // overlong
      {"\xED\xA0\x80", false, r + r + r},             // surrogate
      {"\xF4\x90\x80\x80", false, r + r + r + r},     // above U+10FFFF
      {"\xE2\x82", false, r + r},                     // cut short
      {std::string("a\0b", 3), true, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.input), c.valid) << testing::PrintToString(c.input);
    EXPECT_EQ(SanitizeUtf8(c.input), c.sanitized) << testing::PrintToString(c.input);
    EXPECT_TRUE(IsValidUtf8(SanitizeUtf8(c.input)));
  }
}

// ASCII is passed over a word at a time: a sequence is judged the same wherever it stands
// after a run of ASCII, and in whatever pieces it is fed.
TEST(Text, Utf8CheckAfterAsciiRunsOfEveryLength) {
  const std::pair<std::string, bool> sequences[] = {
      {"\xC3\xA9", true}, {"\xE9", false}, {"\xE2\x82", false}, {"\xF0\x9F\x98\x80", true}};
  for (const auto& [sequence, valid] : sequences)
    for (size_t run = 0; run < 20; ++run) {
      std::string text = std::string(run, 'a') + sequence + std::string(run % 9, 'z');
      EXPECT_EQ(IsValidUtf8(text), valid) << run << " " << testing::PrintToString(sequence);
      for (size_t cut = 0; cut <= text.size(); ++cut) {
        Utf8Checker checker;
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        bool fed = checker.Feed(bytes, cut) && checker.Feed(bytes + cut, text.size() - cut);
        EXPECT_EQ(fed && checker.Complete(), valid) << run << " " << cut;
      }
    }
}

// Two-byte sequences are taken eight bytes at a time: any byte put in place of one of a run of
// them, at any place of a word, is judged as a check one byte at a time judges it, and the run
// ends before the sequence it breaks.
TEST(Text, Utf8CheckOfTwoByteRuns) {
  const uint8_t replacements[] = {0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE9, 0xF0};
  for (uint8_t replacement : replacements)
    for (size_t at = 0; at < 20; ++at) {
      std::string text;
      for (int i = 0; i < 12; ++i)
        text += "\xC3\xA9";
      text[at] = static_cast<char>(replacement);
      const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
      Utf8Checker byByte;
      bool valid = true;
      for (size_t i = 0; i < text.size() && valid; ++i)
        valid = byByte.Feed(bytes + i, 1);
      EXPECT_EQ(IsValidUtf8(text), valid && byByte.Complete()) << int(replacement) << " " << at;
      bool sameSequence = at % 2 == 0 ? replacement >= 0xC2 && replacement <= 0xDF
                                      : replacement >= 0x80 && replacement <= 0xBF;
      EXPECT_EQ(TwoByteUtf8Run(bytes, text.size()), sameSequence ? text.size() : at / 2 * 2)
          << int(replacement) << " " << at;
    }
}

TEST(Text, Latin1MapsEachByteToItsCodePoint) {
  EXPECT_EQ(Latin1ToUtf8("caf\xE9"), "caf\xC3\xA9");
  EXPECT_EQ(Latin1ToUtf8("\xFF\x7F"), "\xC3\xBF\x7F");
  std::string all;
  for (int b = 0; b < 256; ++b)
    all += static_cast<char>(b);
  EXPECT_TRUE(IsValidUtf8(Latin1ToUtf8(all)));
}

TEST(Text, LogSafeTextEscapesAndCuts) {
  struct Case {
    std::string in;
    size_t limit;
    std::string out;
  } cases[] = {
      {"plain", 256, "plain"},
      {"a\r\n [2026-01-01 00:00:00.000 Error] forged", 256,
       "a\\r\\n [2026-01-01 00:00:00.000 Error] forged"},
      {std::string("t\tb\\z\x01\x7f\0", 8), 256, "t\\tb\\\\z\\x01\\x7F\\x00"},
      {"abcdef", 3, "abc...[cut]"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9...[cut]"}, // cut between characters
      {"abc", 3, "abc"},
      // C1 controls (CSI, NEL), line and paragraph separators, bidi embeddings and isolates.
      {"a\xc2\x9b"
       "31mb\xc2\x85"
       "c\xc2\xa0",
       256, "a\\u009B31mb\\u0085c\xc2\xa0"},
      {"\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaa\xe2\x80\xae\xe2\x80\xa7\xe2\x80\xaf", 256,
       "\\u2028\\u2029\\u202A\\u202E\xe2\x80\xa7\xe2\x80\xaf"},
      {"\xe2\x81\xa5\xe2\x81\xa6\xe2\x81\xa9\xe2\x81\xaa", 256,
       "\xe2\x81\xa5\\u2066\\u2069\xe2\x81\xaa"},
      // The Arabic letter mark and the left-to-right and right-to-left marks; their neighbours
      // (U+061B, U+061D, U+200D, U+2010) stay.
      {"\xd8\x9b\xd8\x9c\xd8\x9d", 256, "\xd8\x9b\\u061C\xd8\x9d"},
      {"\xe2\x80\x8d\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\x90", 256,
       "\xe2\x80\x8d\\u200E\\u200F\xe2\x80\x90"},
      {"a\xe2\x80\x8f", 1, "a...[cut]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LogSafeText(c.in, c.limit), c.out) << c.in;
}

TEST(Text, Utf8ToLatin1TakesBackWhatLatin1ToUtf8Gave) {
  std::string all;
  for (int b = 0; b < 256; ++b)
    all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToLatin1(Latin1ToUtf8(all)), all);
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"caf\xC3\xA9", "caf\xE9"},
      {"\xE2\x82\xAC 5", "? 5"},   // the euro sign is no Latin-1 character
      {"\xF0\x9F\x98\x80!", "?!"}, // one replacement per code point
      {"a\xE9z", "a?z"},           // a stray byte
  };
  for (const Case& c : cases)
    EXPECT_EQ(Utf8ToLatin1(c.input), c.expected) << c.input;
}
