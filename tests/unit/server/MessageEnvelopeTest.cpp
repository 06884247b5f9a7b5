// The one-pass envelope parser against what nlohmann's parser makes of the same message in two
// steps (the envelope, then the data text): same acceptance, same values.
#include <gtest/gtest.h>

#include <random>

#include "server/MessageEnvelope.h"

using namespace pellion;

namespace {

struct TwoSteps {
  bool malformed = false;
  std::string envelope;
  std::string data;
  bool dataMalformed = false;
};

TwoSteps ByNlohmann(const std::string& text) {
  TwoSteps result;
  Json message;
  try {
    message = Json::parse(text);
  } catch (const Json::exception&) {
    result.malformed = true;
    return result;
  }
  Json data = Json::object();
  if (message.is_object()) {
    auto member = message.find("data");
    if (member != message.end() && member->is_string()) {
      try {
        data = Json::parse(member->get_ref<const std::string&>());
      } catch (const Json::exception&) {
        result.dataMalformed = true;
        data = Json::object();
      }
    }
    message.erase("data");
  }
  result.envelope = message.dump();
  result.data = data.dump();
  return result;
}

TwoSteps InOnePass(const std::string& text) {
  TwoSteps result;
  try {
    TPageMessage message = ParsePageMessage(text);
    result.envelope = message.Envelope.dump();
    result.data = message.Data.dump();
    result.dataMalformed = !message.DataError.empty();
  } catch (const EMalformedMessage&) {
    result.malformed = true;
  }
  return result;
}

void ExpectSameAsNlohmann(const std::string& text) {
  TwoSteps expected = ByNlohmann(text);
  TwoSteps got = InOnePass(text);
  EXPECT_EQ(got.malformed, expected.malformed) << text;
  if (got.malformed || expected.malformed)
    return;
  EXPECT_EQ(got.envelope, expected.envelope) << text;
  EXPECT_EQ(got.dataMalformed, expected.dataMalformed) << text;
  EXPECT_EQ(got.data, expected.data) << text;
}

// A request whose data text is `data`, written as a page writes it.
std::string RequestWithData(const std::string& data) {
  return Json{{"id", "r"}, {"type", "tcp"}, {"data", data}}.dump();
}

} // namespace

TEST(MessageEnvelope, EdgeCasesAsNlohmann) {
  const char* messages[] = {
      // envelopes
      R"({"id": 17, "type": "ping", "data": "{}"})",
      R"({"id":"a","data":"{\"x\":1}","type":"t"})",
      R"([1, 2])",
      R"("ping")",
      "17",
      "-0",
      "1.5e3",
      "true",
      "null",
      " \t\r\n{} \n",
      "",
      " ",
      "{",
      "}",
      "{\"id\" 1}",
      "{\"id\":1,}",
      "{,}",
      "[1,]",
      "[,1]",
      "{\"a\":1 \"b\":2}",
      "\xEF\xBB\xBF{\"id\":1}",
      "\xEF\xBB{}",
      "\xEF{}",
      " \xEF\xBB\xBF{}",
      "{}x",
      "{} {}",
      R"({"id": 1, "id": "two", "type": "a", "type": 3})",
      R"({"data": "{\"a\":1}", "data": 5})",
      R"({"data": 5, "data": "[1]"})",
      R"({"data": "{x", "data": "{}"})",
      R"({"data": "{}", "data": "{x"})",
      R"({"d\u0061ta": "{\"q\": true}"})",
      R"({"data": {"nested": "{}"}})",
      // numbers
      R"({"n": [0, -0, 1, -1, 9223372036854775807, 9223372036854775808, -9223372036854775808]})",
      R"({"n": [-9223372036854775809, 18446744073709551615, 18446744073709551616]})",
      R"({"n": [1.0, 1e5, 1E-5, -2.5e+3, 0.1, 1e308, 1e-400, 123456789012345678901234567890]})",
      R"({"n": 1e400})",
      R"({"n": -1e400})",
      R"({"n": 01})",
      R"({"n": 1.})",
      R"({"n": .5})",
      R"({"n": 1e})",
      R"({"n": 1e+})",
      R"({"n": +1})",
      R"({"n": -})",
      R"({"n": 0x10})",
      R"({"n": NaN})",
      R"({"n": Infinity})",
      // literals
      "tru",
      "truex",
      "nul",
      "[true,false,null]",
      "[True]",
      // strings and escapes
      R"(["\"\\\/\b\f\n\r\t"])",
      R"(["\u0041\u00e9\u20ac\ud83d\ude00"])",
      R"(["\uD83D\uDE00"])",
      R"(["\ud83d"])",
      R"(["\ude00"])",
      R"(["\ud83dx"])",
      R"(["\ud83d\u0041"])",
      R"(["\u12"])",
      R"(["\u12G4"])",
      R"(["\x"])",
      R"(["\'"])",
      "[\"a\tb\"]",
      "[\"a\nb\"]",
      "[\"\x01\"]",
      "[\"\x7f\"]",
      "[\"abc",
      "[\"abc\\",
      "[\"\\u",
      "[\"\\ud83d\\u",
      // UTF-8 in strings and outside them
      "[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"]",
      "[\"\xC0\xAF\"]",
      "[\"\xE0\x80\xAF\"]",
      "[\"\xED\xA0\x80\"]",
      "[\"\xF4\x90\x80\x80\"]",
      "[\"\xF5\x80\x80\x80\"]",
      "[\"\xC3\"]",
      "[\"\xC3\"",
      "[\"\xE2\x82\"]",
      "[\"\x80\"]",
      "[\xC3\xA9]",
      "\xff\xfe",
      // deep nesting
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
      R"({"a":{"b":{"c":[{"d":[[],{}]}]}}})",
  };
  for (const char* message : messages)
    ExpectSameAsNlohmann(message);
  // A NUL character ends the text for nlohmann.
  for (const std::string& message :
       {std::string("{}\0x", 4), std::string("{\"id\":1}\0", 9), std::string("\0{}", 3),
        std::string("[1\0]", 4), std::string("[\"\0\"]", 5)})
    ExpectSameAsNlohmann(message);
}

TEST(MessageEnvelope, DataTextsAsNlohmann) {
  const std::string texts[] = {
      "{}",
      "[]",
      "",
      " ",
      "{x",
      "{\"data\": \"abc\"}",
      "{\"close\": true}",
      " {\"a\" : [1, 2.5]} ",
      "\xEF\xBB\xBF{\"a\":1}",
      "\xEF\xBB\xBF",
      "{\"a\":1} x",
      "{\"a\":\"\\u00e9\\ud83d\\ude00\"}",
      "{\"a\":\"\\ud83d\"}",
      "{\"a\":\"line\nend\"}",
      "{\"a\":\"\t\"}",
      "{\"a\":\"\\\\\\\"\"}",
      "{\"a\":\"\xC3\xA9\"}",
      "{\"a\":\xC3\xA9}",
      "\"just a string\"",
      "42",
      "-1e400",
      "nul",
      std::string("{\"a\":\"\0\"}", 9),
      std::string("\0", 1),
      std::string("[1] \0 x", 7),
      "{\"a\":1,\"a\":2}",
      "[[[[[[[[[[]]]]]]]]]]",
      "{\"data\":\"" + std::string(70000, 'z') + "\"}",
  };
  for (const std::string& text : texts)
    ExpectSameAsNlohmann(RequestWithData(text));
}

// Messages taken apart byte by byte: every change of a valid message is judged as nlohmann
// judges it.
TEST(MessageEnvelope, ChangedMessagesAsNlohmann) {
  const std::string seeds[] = {
      RequestWithData(
          R"({"data":"text with \"quotes\", \\ and \u00e9\n","n":[1,-2,3.5e1,true,null]})"),
      R"({"id":17,"type":"serial","data":"{\"rts\":false,\"dtr\":\"yes\",\"port\":\"/dev/x\"}"})",
      "{\"id\":\"\xC3\xA9\",\"data\":\"[\\\"\\\\u00e9\\\",\\\"\\\\ud83d\\\\ude00\\\"]\"}",
  };
  const char replacements[] = {'"', '\\', '{',  '}',    '[',    ']',    ',', ':', 'u', 'e', '0',
                               '-', ' ',  '\n', '\x01', '\x80', '\xC3', 'n', 't', '.', '/', 'd'};
  std::mt19937 random(28);
  for (const std::string& seed : seeds) {
    for (size_t at = 0; at < seed.size(); ++at) {
      std::string removed = seed;
      removed.erase(at, 1);
      ExpectSameAsNlohmann(removed);
      for (int n = 0; n < 3; ++n) {
        std::string changed = seed;
        changed[at] = replacements[random() % sizeof replacements];
        ExpectSameAsNlohmann(changed);
        std::string inserted = seed;
        inserted.insert(at, 1, replacements[random() % sizeof replacements]);
        ExpectSameAsNlohmann(inserted);
      }
    }
  }
}

TEST(MessageEnvelope, NestingDeeperThanAStackHolds) {
  const size_t depth = 1'000'000;
  std::string text = std::string(depth, '[') + std::string(depth, ']');
  TPageMessage message = ParsePageMessage(text);
  EXPECT_TRUE(message.Envelope.is_array());
  EXPECT_THROW(ParsePageMessage(std::string(depth, '[')), EMalformedMessage);
  std::string data = RequestWithData(std::string(depth, '[') + std::string(depth, ']'));
  EXPECT_TRUE(ParsePageMessage(data).DataError.empty());
}

TEST(MessageEnvelope, TheErrorSaysWhereTheTextBreaks) {
  try {
    ParsePageMessage(R"({"id": 1, "type": )");
    FAIL() << "accepted";
  } catch (const EMalformedMessage& error) {
    EXPECT_STREQ(error.what(),
                 "Invalid JSON message: the text ends where a value should be at byte 18");
  }
  EXPECT_EQ(ParsePageMessage(RequestWithData("{x")).DataError,
            "\"data\": no member name in an object at byte 32");
}
