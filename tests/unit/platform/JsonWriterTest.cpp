#include <gtest/gtest.h>

#include "platform/JsonWriter.h"
#include "platform/Text.h"

using pellion::AppendLatin1JsonString;
using pellion::Json;
using pellion::Latin1ToUtf8;
using pellion::WriteJson;

TEST(JsonWriter, SpacedForm) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {R"({})", "{}"},
      {R"([])", "[]"},
      {R"({"id":"17","type":"message"})", R"({ "id" : "17", "type" : "message" })"},
      {R"([1,2])", "[1, 2]"},
      {R"({"data":{"pong":null}})", R"({ "data" : { "pong" : null } })"},
      {R"({"a":[{"b":true},{}],"c":"x\"y"})", R"({ "a" : [{ "b" : true }, {}], "c" : "x\"y" })"},
      {R"({"z":1,"a":2})", R"({ "z" : 1, "a" : 2 })"},
      {R"({"n":-5,"f":1.5,"u":4294967295})", R"({ "n" : -5, "f" : 1.5, "u" : 4294967295 })"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WriteJson(Json::parse(c.input)), c.expected) << c.input;
}

TEST(JsonWriter, NumbersIgnoreTheLocale) {
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(WriteJson(Json(288.5)), "288.5");
  std::setlocale(LC_NUMERIC, "C");
}

TEST(JsonWriter, Latin1BytesAsOneStringAsTheJsonValueWouldBe) {
  std::string every;
  for (int byte = 0; byte < 256; ++byte)
    every += static_cast<char>(byte);
  // Runs of bytes above 0x7F of every length at every offset: words of them are widened whole.
  std::string runs;
  for (size_t length = 1; length < 40; ++length)
    runs += std::string(length % 9, 'a') + every.substr(128 + length, length);
  for (const std::string& bytes :
       {std::string(), std::string("plain text"), every + every, runs, every.substr(1) + runs}) {
    std::string text = "x";
    AppendLatin1JsonString(text, bytes);
    EXPECT_EQ(text, "x" + WriteJson(Json(Latin1ToUtf8(bytes)))) << bytes.size();
  }
}

// The word-at-a-time scan: each byte that a string must not hold as it stands, at every place
// of a word and across words, ends the run there and is escaped as the JSON value has it, among
// plain bytes and among bytes above 0x7F (which words are sized by counting).
TEST(JsonWriter, EveryByteAtEveryPlaceOfARun) {
  for (char around : {'q', '\xe9'}) {
    for (int byte = 0; byte < 256; ++byte) {
      bool plain = byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
      for (size_t at = 0; at < 20; ++at) {
        std::string bytes(24, around);
        bytes[at] = static_cast<char>(byte);
        if (around == 'q') {
          EXPECT_EQ(pellion::PlainJsonStringRun(bytes), plain ? bytes.size() : at)
              << byte << " " << at;
        }
        std::string text;
        AppendLatin1JsonString(text, bytes);
        EXPECT_EQ(text, WriteJson(Json(Latin1ToUtf8(bytes)))) << around << byte << " " << at;
      }
    }
  }
}
