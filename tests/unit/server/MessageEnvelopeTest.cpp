// The one-pass envelope parser against what nlohmann's parser makes of the same message in two
// steps (the envelope, then the data text): same acceptance, same values.
#include <gtest/gtest.h>

#include <random>

#include "platform/MemoryBudget.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "server/MessageEnvelope.h"
#include "support/PageMessageReadings.h"
#include "support/ResidentSize.h"

using namespace pellion;

namespace {

void ExpectSameAsNlohmann(const std::string& text) {
  test::TPageMessageReading expected = test::ReadInTwoSteps(text);
  ASSERT_FALSE(expected.BeyondADouble) << "nlohmann is no reference for " << text.substr(0, 200);
  test::TPageMessageReading got = test::ReadInOnePass(text);
  EXPECT_EQ(got.Malformed, expected.Malformed) << text.substr(0, 200);
  if (got.Malformed || expected.Malformed)
    return;
  EXPECT_EQ(got.Envelope, expected.Envelope) << text.substr(0, 200);
  EXPECT_EQ(got.DataMalformed, expected.DataMalformed) << text.substr(0, 200);
  EXPECT_EQ(got.Data, expected.Data) << text.substr(0, 200);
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
      "{\"a\":\"\\u0001\\u001F\\u0041\\u00ff\\u07FF\\uFFFF\"}",
      "{\"a\":\"\\udc00\"}",
      "{\"a\":\"\\u00\"}",
      "{\"a\":\"\\u00G1\"}",
      "{\"a\":\"\\u",
      "{\"a\":\"line\nend\"}",
      "{\"a\":\"\t\"}",
      "{\"a\":\"\\\\\\\"\"}",
      "{\"a\":\"\xC3\xA9\"}",
      "{\"a\":\xC3\xA9}",
      "\"just a string\"",
      "42",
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

// The characters 0-255 in turn, then a three- and a four-byte one (as a page relays binary data).
std::string EveryByteValueText() {
  std::string bytes;
  for (int code = 0; code < 256; ++code)
    bytes += static_cast<char>(code);
  return Latin1ToUtf8(bytes) + "\xE2\x82\xAC\xF0\x9F\x98\x80";
}

// The data text's strings are decoded straight from the message in their common forms (its
// escapes behind the message's escaped backslash); every other form takes the character path.
TEST(MessageEnvelope, DataStringsOfEveryCharacterAsNlohmann) {
  const std::string every = EveryByteValueText();
  const Json data = {{"data", every}, {"k" + every, 1}};
  for (bool ascii : {false, true}) {
    std::string text = RequestWithData(data.dump(-1, ' ', ascii));
    ExpectSameAsNlohmann(text);
    EXPECT_EQ(ParsePageMessage(text).Data, data) << ascii;
  }
  // Escapes of the data text written in other ways: the solidus escaped, a surrogate pair,
  // escaped escapes, characters given as escapes, an escape cut off or unknown; each also with
  // its first backslash given as the message's \u005c.
  const std::string texts[] = {
      R"({"a":"x\/y\b\f\n\r\t"})",
      R"({"a":"\u00e9\u0041\ud83d\ude00"})",
      R"({"a":"\\\"\/"})",
      R"({"a":"\u005c\u0022"})",
      R"({"a":"\)",
      R"({"a":"\u00)",
      R"({"a":"\q"})",
  };
  for (const std::string& dataText : texts) {
    ExpectSameAsNlohmann(RequestWithData(dataText));
    std::string escaped = Json(dataText).dump();
    escaped.replace(escaped.find("\\\\"), 2, "\\u005c");
    ExpectSameAsNlohmann(R"({"id":"r","data":)" + escaped + "}");
  }
}

// Messages taken apart byte by byte: every change of a valid message is judged as nlohmann
// judges it.
TEST(MessageEnvelope, ChangedMessagesAsNlohmann) {
  const std::string seeds[] = {
      RequestWithData(Json{{"data", EveryByteValueText()}}.dump()),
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

// `depth` arrays, each inside the one before, around `inner`.
std::string Nested(size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(MessageEnvelope, NestingUpToTheLimitIsReadAndDeeperIsRefused) {
  const size_t limit = kMaxMessageNesting;
  // The envelope counts as one level for its members.
  const std::string atLimit[] = {
      Nested(limit),
      R"({"id": 1, "a": )" + Nested(limit - 1) + "}",
      RequestWithData(Nested(limit)),
      RequestWithData(R"({"a": )" + Nested(limit - 1) + "}"),
  };
  for (const std::string& text : atLimit) {
    EXPECT_NO_THROW(ParsePageMessage(text)) << text;
    EXPECT_TRUE(ParsePageMessage(text).DataError.empty()) << text;
    ExpectSameAsNlohmann(text);
  }
  for (size_t depth : {limit + 1, size_t{100000}}) {
    EXPECT_THROW(ParsePageMessage(Nested(depth)), EMalformedMessage) << depth;
    EXPECT_THROW(ParsePageMessage(R"({"a": )" + Nested(depth - 1) + "}"), EMalformedMessage)
        << depth;
    EXPECT_THROW(ParsePageMessage(R"({"data": )" + Nested(depth - 1) + "}"), EMalformedMessage)
        << depth;
    EXPECT_EQ(ParsePageMessage(RequestWithData(Nested(depth))).DataError,
              "\"data\": nesting deeper than " + std::to_string(limit) + " levels at byte " +
                  std::to_string(31 + limit))
        << depth;
    ExpectSameAsNlohmann(Nested(depth));
    ExpectSameAsNlohmann(RequestWithData(Nested(depth)));
  }
  // Unclosed: refused at the limit, not read to the end.
  EXPECT_THROW(ParsePageMessage(std::string(1000000, '[')), EMalformedMessage);
}

// What a handler does with its data (dump it, copy it, compare it, write it out, log it, let it
// go) must fit on the smallest stack an agent thread has, for data nested to the limit.
TEST(MessageEnvelope, DataAtTheNestingLimitFitsTheSmallestThreadStack) {
  constexpr size_t kSmallestStack = 256 * 1024; // the single-instance server's thread
  std::string objects;
  for (size_t level = 0; level < kMaxMessageNesting; ++level)
    objects += level % 2 ? R"({"k":)" : "[";
  objects += "\"leaf\"";
  for (size_t level = kMaxMessageNesting; level-- > 0;)
    objects += level % 2 ? "}" : "]";
  std::string text = RequestWithData(objects);
  std::string dumped, written, valueText;
  bool same = false;
  Thread thread(
      [&] {
        TPageMessage message = ParsePageMessage(text);
        Json copy = message.Data;
        same = copy == message.Data;
        dumped = copy.dump(2);
        written = WriteJson(copy);
        valueText = JsonValueText(copy);
      },
      kSmallestStack);
  thread.Join();
  EXPECT_EQ(thread.FailureText(), "");
  EXPECT_TRUE(same);
  EXPECT_EQ(Json::parse(dumped).dump(), Json::parse(objects).dump());
  EXPECT_EQ(Json::parse(written).dump(), Json::parse(objects).dump());
  EXPECT_EQ(Json::parse(valueText).dump(), Json::parse(objects).dump());
}

// Objects with many members: the repeated ones keep their first place and take their last value,
// as with nlohmann, and a large object costs no time per member that grows with its size (before,
// 200,000 members took longer than a test may run).
TEST(MessageEnvelope, ObjectsWithManyMembersAsNlohmann) {
  std::string members;
  for (int i = 0; i < 200; ++i)
    members += (i ? ",\"k" : "\"k") + std::to_string(i * 7919 % 61) + "\":" + std::to_string(i);
  const std::string object = "{" + members + "}";
  ExpectSameAsNlohmann(object);
  ExpectSameAsNlohmann(R"({"id": "r", "type": "ping", "x": )" + object + "}");
  ExpectSameAsNlohmann("{" + members + R"(, "id": "r", "data": "{}"})");
  ExpectSameAsNlohmann(RequestWithData(object));

  const size_t count = 200000;
  std::string many = "{";
  for (size_t i = 0; i < count; ++i)
    many += (i ? ",\"" : "\"") + std::to_string(i) + "\":" + std::to_string(i);
  many += R"(,"0":"again"})";
  for (const std::string& text :
       {RequestWithData(many), R"({"id": "r", "type": "ping", "x": )" + many + "}"}) {
    TPageMessage message = ParsePageMessage(text);
    const Json& read = message.Data.size() == count ? message.Data : message.Envelope["x"];
    ASSERT_EQ(read.size(), count);
    EXPECT_EQ(read.begin().key(), "0");
    EXPECT_EQ(read.begin().value(), "again");
    EXPECT_EQ((--read.end()).key(), std::to_string(count - 1));
  }
}

TEST(MessageEnvelope, TheIdNumbersTextAsWritten) {
  struct Case {
    const char* message;
    const char* idText;
  } cases[] = {
      {R"({"id": 17})", "17"},
      {R"({"id": -0})", "-0"},
      {R"({"id": 18446744073709551616})", "18446744073709551616"},
      {R"({"id": -9223372036854775809})", "-9223372036854775809"},
      {R"({"id": 123456789012345678901234567890})", "123456789012345678901234567890"},
      {R"({"id": 1.5})", ""},
      {R"({"id": 1e3})", ""},
      {R"({"id": "17"})", ""},
      {R"({"id": [17]})", ""},
      {R"({"x": 17})", ""},
      {R"({"id": 5, "x": {"id": 6}})", "5"},
      {R"({"id": 5, "id": 6})", "6"},
      {R"({"id": 5, "id": "s"})", ""},
      {R"({"id": 5, "data": "{\"id\": 6}"})", "5"},
      {R"([{"id": 5}])", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParsePageMessage(c.message).IdNumberText, c.idText) << c.message;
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

// Beyond a double's range a number is kept as the text it is (a reader of numbers takes it for
// none), never a reason to close the connection; an integer id keeps its digits as written.
TEST(MessageEnvelope, NumbersBeyondADoubleAreKeptAsTheirText) {
  const std::string digits310 = "1" + std::string(309, '0');
  struct Case {
    std::string message;
    Json envelope;
    std::string idText;
  } cases[] = {
      {R"({"n": 1e400})", {{"n", "1e400"}}, ""},
      {"-1e400", "-1e400", ""},
      {R"({"n": -1E+309})", {{"n", "-1E+309"}}, ""},
      {R"({"n": [1e309, 2]})", {{"n", {"1e309", 2}}}, ""},
      {R"({"n": )" + digits310 + "}", {{"n", digits310}}, ""},
      {R"({"id": )" + digits310 + "}", {{"id", digits310}}, digits310},
      {R"({"id": -)" + digits310 + "}", {{"id", "-" + digits310}}, "-" + digits310},
      {R"({"id": 1e309})", {{"id", nullptr}}, ""},
      {R"({"id": 1.5e400})", {{"id", nullptr}}, ""},
  };
  for (const Case& c : cases) {
    TPageMessage message = ParsePageMessage(c.message);
    EXPECT_EQ(message.Envelope, c.envelope) << c.message.substr(0, 60);
    EXPECT_EQ(message.IdNumberText, c.idText) << c.message.substr(0, 60);
  }
  TPageMessage inData = ParsePageMessage(RequestWithData(R"({"copies": 1e999})"));
  EXPECT_EQ(inData.Data, (Json{{"copies", "1e999"}}));
  EXPECT_EQ(inData.DataError, "");
}

// A message of many small values would take 20-30 times its size to parse: past the budget it is
// refused (the connection's malformed-message path) before it takes more; a long string, as a
// link's write of 64 MiB brings, is read whole.
TEST(MessageEnvelope, ParsingStaysWithinItsBudget) {
  // Smaller under a sanitizer, whose memory says nothing and which parses ten times slower: past
  // the budget either way.
  constexpr size_t kSize = test::kSanitizerHoldsMemory ? 4 << 20 : 32 << 20;
  auto many = [](const std::string& prefix, const std::string& value, const std::string& end) {
    std::string text = prefix;
    text.reserve(kSize + prefix.size() + end.size() + 8);
    while (text.size() < kSize + prefix.size())
      text += value;
    return text + end;
  };
  const std::string ping = R"({"id": "r", "type": "ping", "x": [)";
  std::string members = R"({"id": "r", "type": "ping", "x": {)";
  for (size_t i = 0; members.size() < kSize; ++i)
    members += "\"" + std::to_string(i) + "\":1,";
  members += R"("":0}})";
  struct Case {
    const char* name;
    std::string text;
    bool read;
  } cases[] = {
      {"empty strings", many(ping, "\"\",", "0]}"), false},
      {"numbers", many(ping, "1,", "0]}"), false},
      {"empty arrays", many(ping, "[],", "0]}"), false},
      {"members", members, false},
      {"in the data text", many(R"({"id": "r", "type": "tcp", "data": "[)", "\\\"\\\",", "0]\"}"),
       false},
      {"one long string",
       R"({"id": "r", "type": "tcp", "data": "{\"write\": \")" + std::string(2 * kSize, 'w') +
           R"(\"}"})",
       true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::ResetPeakResident());
    const int64_t before = test::PeakResidentBytes();
    std::string error;
    try {
      error = ParsePageMessage(c.text).DataError;
    } catch (const EMalformedMessage& malformed) {
      error = malformed.what();
    }
    if (c.read) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find("more values than the text's size allows"), std::string::npos) << error;
    }
    if (!test::kSanitizerHoldsMemory) {
      EXPECT_LE(test::PeakResidentBytes() - before,
                static_cast<int64_t>(kParseBudgetPerByte * c.text.size() + kParseBudgetBase));
    }
  }
}

// A surrogate's escape without its other half (JSON.stringify's form of a string cut inside an
// emoji) is JSON: it reads as U+FFFD, in the message's strings and in the data text's, and what
// follows it is read as it stands.
TEST(MessageEnvelope, ALoneSurrogateReadsAsTheReplacementCharacter) {
  const std::string replacement = "\xEF\xBF\xBD";
  const std::string smile = "\xF0\x9F\x98\x80";
  struct Case {
    std::string escaped; // as the data text's string holds it
    std::string read;
  } cases[] = {
      {R"(a\ud800b)", "a" + replacement + "b"},
      {R"(a\udc00b)", "a" + replacement + "b"},
      {R"(\ud800)", replacement},
      {R"(\ud800\/)", replacement + "/"},
      {R"(\ud800\u0041)", replacement + "A"},
      {R"(\ud800\ud800)", replacement + replacement},
      {R"(\ud800\ud83d\ude00)", replacement + smile},
      {R"(\ude00\ud83d)", replacement + replacement},
      {R"(\uDBFF\uDFFF)", "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    const std::string dataText = R"({"data":")" + c.escaped + R"("})";
    // The escapes in the data text (behind the message's escaped backslashes), and once more
    // in the message itself, whose string then holds the decoded text.
    for (const std::string& message :
         {RequestWithData(dataText),
          R"({"id":"r","type":"tcp","data":"{\"data\":\")" + c.escaped + R"(\"}"})"}) {
      TPageMessage parsed = ParsePageMessage(message);
      EXPECT_EQ(parsed.DataError, "") << message;
      EXPECT_EQ(parsed.Data, (Json{{"data", c.read}})) << message;
      ExpectSameAsNlohmann(message);
    }
    // The other half given through the message's escape of the backslash.
    std::string split = Json(dataText).dump();
    for (size_t at = split.find("\\\\", 1); at != std::string::npos; at = split.find("\\\\", at))
      split.replace(at, 2, "\\u005c");
    EXPECT_EQ(ParsePageMessage(R"({"id":"r","data":)" + split + "}").Data, (Json{{"data", c.read}}))
        << split;
  }
  EXPECT_EQ(ParsePageMessage(R"({"id":"a\ud800"})").Envelope["id"], "a" + replacement);
}

namespace {

// An ipp_message request whose "data" text holds `count` numbers.
std::string IppRequest(size_t count, const std::string& last = "") {
  std::string numbers;
  for (size_t i = 0; i < count; ++i)
    numbers += std::to_string(i % 256) + ",";
  numbers += last.empty() ? "255" : last;
  return R"({"id": "ipp1", "type": "ipp_message", "data": "{\"device_uri\": \"ipp://x\", )"
         R"(\"ipp_message\": {\"data\": [)" +
         numbers + "]}}\"}";
}

} // namespace

// The numbers of an IPP request are read as bytes, so that its budget counts bytes: 4 MiB of
// them (requests of 32 MiB are relayed) fit where a JSON value for each would not.
TEST(MessageEnvelope, AnIppRequestsNumbersAreReadIntoBytes) {
  const size_t count = size_t(4) << 20;
  TPageMessage message = ParsePageMessage(IppRequest(count));
  const Json& bytes = message.Data["ipp_message"]["data"];
  ASSERT_TRUE(bytes.is_binary());
  ASSERT_EQ(bytes.get_binary().size(), count + 1);
  EXPECT_EQ(bytes.get_binary()[300], 300 % 256);
  EXPECT_EQ(bytes.get_binary().back(), 255);
  // Negative and fractional numbers give their low byte as the request's reader takes them.
  TPageMessage signs = ParsePageMessage(IppRequest(0, "-1, 2.9, 257"));
  const std::vector<uint8_t>& signBytes = signs.Data["ipp_message"]["data"].get_binary();
  EXPECT_EQ(signBytes, (std::vector<uint8_t>{255, 2, 1}));
  // An element that is no byte leaves an ordinary array, which the request's reader refuses.
  TPageMessage other = ParsePageMessage(IppRequest(3, "\\\"x\\\""));
  EXPECT_EQ(other.Data["ipp_message"]["data"], Json::parse(R"([0, 1, 2, "x"])"));
  // Elsewhere numbers stay numbers.
  TPageMessage plain =
      ParsePageMessage(R"({"id": "1", "type": "t", "data": "{\"data\": [1, 2]}"})");
  EXPECT_TRUE(plain.Data["data"].is_array());
}

// A message refused by a budget carries the id read before the refusal, so that the page gets
// an error reply; without one it is refused all the same.
TEST(MessageEnvelope, ARefusalByABudgetCarriesTheIdReadBeforeIt) {
  std::string values;
  while (values.size() < (size_t(12) << 20))
    values += "\\\"\\\",";
  const std::string data = "\"{\\\"x\\\": [" + values + "0]}\"";
  struct Case {
    std::string text;
    bool idRead;
  } cases[] = {
      {R"({"id": "over1", "type": "ping", "data": )" + data + "}", true},
  };
  for (int i = 0; i < 1; ++i) {
    try {
      ParsePageMessage(cases[i].text);
      ADD_FAILURE() << "not refused: case " << i;
    } catch (const EMessageOverBudget& refused) {
      EXPECT_EQ(refused.IdRead, cases[i].idRead) << i;
      EXPECT_EQ(refused.Id, "over1") << i;
      EXPECT_NE(std::string(refused.what()).find("more values than"), std::string::npos);
    }
  }
  std::string noId = R"({"type": "ping", "x": [)";
  while (noId.size() < (size_t(12) << 20))
    noId += "[],";
  noId += "0]}";
  try {
    ParsePageMessage(noId);
    ADD_FAILURE() << "not refused";
  } catch (const EMessageOverBudget& refused) {
    EXPECT_FALSE(refused.IdRead);
  }
}

// The agent's memory budget is charged by a parse and given back with the parsed message; a
// parse that does not fit in what is left is refused with its own reason.
TEST(MessageEnvelope, AParseIsChargedToTheAgentsMemory) {
  TMemoryBudget& agent = TMemoryBudget::Agent();
  const size_t before = agent.Charged();
  std::string values;
  while (values.size() < (size_t(4) << 20))
    values += "\"abcdefghijklmnopqrstuvwxyz\",";
  const std::string text = R"({"id": "c", "type": "ping", "x": [)" + values + "0]}";
  {
    TPageMessage message = ParsePageMessage(text);
    EXPECT_GT(agent.Charged(), before + text.size());
  }
  EXPECT_EQ(agent.Charged(), before);
  // With all but a little taken by others, the same text is refused by the agent's budget.
  TMemoryCharge others = TMemoryCharge::TryTake(agent, agent.Available() - (size_t(2) << 20));
  ASSERT_TRUE(others.Taken());
  try {
    ParsePageMessage(text);
    ADD_FAILURE() << "not refused";
  } catch (const EMessageOverBudget& refused) {
    EXPECT_EQ(refused.Id, "c");
    EXPECT_NE(std::string(refused.what()).find("than the agent has memory for"), std::string::npos)
        << refused.what();
  }
  others.Reset();
  EXPECT_EQ(agent.Charged(), before);
}
