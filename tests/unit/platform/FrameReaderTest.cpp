// The receiving frame parser on client byte streams made here: any split of the stream gives the
// same messages, payload unmasks right at every offset, and each broken rule ends the stream
// with its close code.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/net/FrameReader.h"

using namespace pellion;

namespace {

// One frame for Frame to build, including ways to encode the length wrongly on purpose.
struct FrameLayout {
  uint8_t first; // FIN, RSV and opcode bits
  std::string payload;
  bool masked = true;
  int lengthForm = 0;          // 0 shortest, 2 or 8: that many length bytes
  uint64_t lengthOverride = 0; // announced length when not 0 (no payload sent then)
};

// Builds a client frame: the first byte, then the mask bit with either a 7-bit length or the
// 126/127 marker, then the extended length, then the payload XORed with a fixed 4-byte mask. A
// forced lengthForm may be longer than needed, which the reader must refuse.
std::string Frame(const FrameLayout& layout) {
  const uint8_t mask[4] = {0xA5, 0x3C, 0x0F, 0x96};
  uint64_t length = layout.lengthOverride ? layout.lengthOverride : layout.payload.size();
  // Example: 300 bytes is at least 126 and under 65536, so form 2 writes the marker 126, then the
  // two length bytes 0x01 0x2C.
  int form = layout.lengthForm ? layout.lengthForm : length < 126 ? 0 : length < 65536 ? 2 : 8;
  std::string frame(1, static_cast<char>(layout.first));
  uint8_t maskBit = layout.masked ? 0x80 : 0;
  frame += static_cast<char>(maskBit | (form == 0 ? length : form == 2 ? 126 : 127));
  // Length bytes go out most significant first, from shift 8*(form-1) down to 0.
  for (int i = form - 1; i >= 0; --i)
    frame += static_cast<char>((length >> (8 * i)) & 0xFF);
  // An unmasked frame carries its payload as is and no mask key.
  if (!layout.masked)
    return frame + layout.payload;
  frame.append(reinterpret_cast<const char*>(mask), 4);
  for (size_t i = 0; i < layout.payload.size(); ++i)
    frame += static_cast<char>(layout.payload[i] ^ mask[i % 4]);
  return frame;
}

// Repeatable bytes that change with position, seed and i >> 8, so a misplaced or wrongly unmasked
// byte changes the content. The values wrap to char.
std::string Pattern(size_t size, int seed = 0) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(i * 31 + seed * 7 + (i >> 8));
  return bytes;
}

// Everything a reader reports, as one comparable log; binary payload gathered per message.
struct Recorder {
  FrameReader reader;
  std::vector<std::string> events;
  std::string binary;

  // Each callback appends one readable line, so a whole run compares as a single vector.
  Recorder() {
    reader.OnText = [this](std::string text) { events.push_back("text " + text); };
    reader.OnBinaryPiece = [this](const uint8_t* data, size_t count, bool final, uint64_t hint) {
      // A non-zero hint is logged as its own event, so tests check when it is reported and with
      // what value.
      if (hint != 0)
        events.push_back("binary hint " + std::to_string(hint));
      binary.append(reinterpret_cast<const char*>(data), count);
      // Pieces are gathered until the final one, so the log has one entry per message however the
      // stream was split.
      if (final) {
        events.push_back("binary " + binary);
        binary.clear();
      }
    };
    reader.OnPing = [this](const uint8_t* data, size_t count) {
      events.push_back("ping " + std::string(reinterpret_cast<const char*>(data), count));
    };
    reader.OnClose = [this](uint16_t code, const std::string& reason) {
      events.push_back("close " + std::to_string(code) + " " + reason);
    };
  }

  // Feeds `stream` in pieces ending at `cuts` (then the rest), each from a copy of its own so
  // that nothing reads past a piece.
  void Feed(const std::string& stream, const std::vector<size_t>& cuts = {}) {
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(stream.size());
    for (size_t end : ends) {
      std::vector<uint8_t> piece(stream.begin() + at, stream.begin() + end);
      reader.Feed(piece.data(), piece.size());
      at = end;
    }
  }
};

} // namespace

TEST(FrameReader, AnySplitOfTheStreamGivesTheSameMessages) {
  std::string medium = Pattern(300, 1);
  // Interleaves a fragmented text with a ping between its pieces, a binary frame long enough to
  // need a 16-bit length, a pong, an empty first fragment, multi-byte UTF-8 and a close with
  // status 1000. The pong logs nothing.
  std::string stream = Frame({0x01, "frag"}) + Frame({0x89, "p!"}) + Frame({0x00, "men"}) +
                       Frame({0x80, "ted"}) + Frame({0x82, medium}) + Frame({0x8A, "pong"}) +
                       Frame({0x02, ""}) + Frame({0x80, "xy"}) + Frame({0x81, "caf\xc3\xa9"}) +
                       Frame({0x88, "\x03\xe8"
                                    "bye"});
  // The ping is reported when it arrives, before the text it interrupts is complete.
  const std::vector<std::string> expected = {
      "ping p!",       "text fragmented", "binary hint 300",  "binary " + medium,
      "binary hint 2", "binary xy",       "text caf\xc3\xa9", "close 1000 bye"};
  {
    Recorder whole;
    whole.Feed(stream);
    EXPECT_EQ(whole.events, expected);
  }
  // Every single cut point, and then every byte fed separately, must give the identical log.
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    Recorder split;
    split.Feed(stream, {cut});
    EXPECT_EQ(split.events, expected) << "split at " << cut;
  }
  Recorder byteByByte;
  std::vector<size_t> everyByte;
  for (size_t cut = 1; cut < stream.size(); ++cut)
    everyByte.push_back(cut);
  byteByByte.Feed(stream, everyByte);
  EXPECT_EQ(byteByByte.events, expected);
}

TEST(FrameReader, LongLengthHeaderSplitAnywhere) {
  std::string large = Pattern(70000, 2);
  std::string stream = Frame({0x81, "a"}) + Frame({0x82, large}) + Frame({0x81, "z"});
  // headerStart is where the large frame's header begins. Cuts from there through 14 bytes on
  // split its 2 leading bytes, 8 length bytes and 4 mask bytes across three pieces.
  size_t headerStart = Frame({0x81, "a"}).size();
  for (size_t cut = headerStart; cut <= headerStart + 14; ++cut) {
    Recorder split;
    split.Feed(stream, {cut, cut + 1});
    EXPECT_EQ(split.events, (std::vector<std::string>{"text a", "binary hint 70000",
                                                      "binary " + large, "text z"}))
        << "split at " << cut;
  }
}

TEST(FrameReader, PayloadUnmasksAtEveryOffsetAndLength) {
  for (size_t length : {1u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 1001u}) {
    std::string payload = Pattern(length, static_cast<int>(length));
    std::string stream = Frame({0x82, payload});
    // header is the frame size minus the payload: 6 bytes for lengths under 126, and 8 for 1001.
    size_t header = stream.size() - length;
    // Pieces of odd sizes start the payload at every offset modulo the mask and the word.
    for (size_t step : {1u, 2u, 3u, 5u, 7u, 9u, 13u}) {
      std::vector<size_t> cuts;
      // Cuts start after the header, so payload pieces begin at every offset relative to the mask.
      for (size_t at = header + step; at < stream.size(); at += step)
        cuts.push_back(at);
      Recorder recorder;
      recorder.Feed(stream, cuts);
      // Exactly two events are expected: the length hint, then the message.
      ASSERT_EQ(recorder.events.size(), 2u) << length << "/" << step;
      EXPECT_EQ(recorder.events[1], "binary " + payload) << length << "/" << step;
    }
  }
}

TEST(FrameReader, BrokenRulesEndTheStreamWithTheirCloseCode) {
  // Hand-built headers with a 64-bit length and no payload, so the reader must decide from the
  // header alone.
  const std::string bigLength("\x82\xff\x00\x00\x00\x00\x80\x00\x00\x00", 10);
  const std::string topBit("\x82\xff\x80\x00\x00\x00\x00\x00\x00\x00", 10);
  struct Case {
    const char* name;
    std::string stream;
    uint16_t code;
  } cases[] = {
      {"unmasked frame", Frame({0x81, "hi", false}), 1002},
      {"reserved bit 1", Frame({0xC1, "hi"}), 1002},
      {"reserved bit 3", Frame({0x91, "hi"}), 1002},
      {"unknown data opcode", Frame({0x83, "hi"}), 1002},
      {"unknown control opcode", Frame({0x8B, "hi"}), 1002},
      {"control frame over 125 bytes", Frame({0x89, std::string(126, 'p')}), 1002},
      {"fragmented control frame", Frame({0x09, "p"}), 1002},
      {"continuation without a start", Frame({0x80, "a"}), 1002},
      {"text inside a fragmented message", Frame({0x01, "a"}) + Frame({0x81, "b"}), 1002},
      {"binary inside a fragmented text", Frame({0x01, "a"}) + Frame({0x82, "b"}), 1002},
      {"16-bit length for a short frame", Frame({0x82, "ab", true, 2}), 1002},
      {"64-bit length for a 16-bit frame", Frame({0x82, "ab", true, 8}), 1002},
      {"64-bit length with the top bit", topBit + "mask", 1002},
      {"message over the size limit", bigLength + "mask", 1009},
      {"invalid UTF-8", Frame({0x81, "\xff\xfe"}), 1007},
      {"UTF-8 overlong form", Frame({0x81, "\xc0\xaf"}), 1007},
      {"UTF-8 surrogate", Frame({0x81, "\xed\xa0\x80"}), 1007},
      {"UTF-8 above U+10FFFF", Frame({0x81, "\xf4\x90\x80\x80"}), 1007},
      {"UTF-8 cut at the end", Frame({0x01, "ok"}) + Frame({0x80, "\xc3"}), 1007},
      {"invalid UTF-8 in a first fragment", Frame({0x01, "\xff"}) + Frame({0x80, "a"}), 1007},
      {"close code 1005", Frame({0x88, "\x03\xed"}), 1002},
      {"close code 999", Frame({0x88, "\x03\xe7"}), 1002},
      {"close code 1012", Frame({0x88, "\x03\xf4"}), 1002},
      {"close code 5000", Frame({0x88, "\x13\x88"}), 1002},
      {"close reason not UTF-8", Frame({0x88, "\x03\xe8\xff"}), 1007},
      {"close with a lone status byte", Frame({0x88, "\x03"}), 1002},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    // Whatever follows the broken frame is not looked at.
    recorder.Feed(c.stream + Frame({0x81, "after"}));
    // The close code is read from the reader, not the log. The empty log shows that nothing from
    // the broken frame or the one after it was delivered.
    EXPECT_EQ(recorder.reader.ErrorCode(), c.code) << c.name;
    EXPECT_EQ(recorder.events, std::vector<std::string>{}) << c.name;
  }
}

TEST(FrameReader, CloseFramesAndTheirStatus) {
  struct Case {
    const char* name;
    std::string payload;
    std::string event;
  } cases[] = {
      {"code and reason",
       "\x03\xe8"
       "done",
       "close 1000 done"},
      {"no payload", "", "close 1005 "},
      {"highest private code", "\x13\x87", "close 4999 "},
      {"lowest registered code", "\x0b\xb8", "close 3000 "},
      {"internal error", "\x03\xf3", "close 1011 "},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    // The text frame after the close must be ignored, so the log holds only the close.
    recorder.Feed(Frame({0x88, c.payload}) + Frame({0x81, "ignored after the close"}));
    // A close with no payload is reported as 1005 with an empty reason, even though a received
    // 1005 is refused in the case list above.
    EXPECT_EQ(recorder.events, std::vector<std::string>{c.event}) << c.name;
    EXPECT_TRUE(recorder.reader.CloseReceived()) << c.name;
    // A valid close is not an error: CloseReceived is set while ErrorCode stays 0.
    EXPECT_EQ(recorder.reader.ErrorCode(), 0) << c.name;
  }
}

TEST(FrameReader, Utf8CheckAcrossPieces) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"\xc3\xa9", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},
      {"\xed\x9f\xbf", true},
      {"\xc1\xbf", false},
      {"\xe0\x9f\xbf", false},
      {"\xf0\x8f\xbf\xbf", false},
      {"\xf5\x80\x80\x80", false},
      {"\x80", false},
      {"\xc3\x28", false},
  };
  for (const Case& c : cases) {
    // Cuts at 0 and at the full size feed an empty piece. Inner cuts split a multi-byte sequence
    // between the two Feed calls.
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      Utf8Checker checker;
      auto* bytes = reinterpret_cast<const uint8_t*>(c.text.data());
      // Complete confirms that no sequence is left half-finished once the input ends.
      bool ok = checker.Feed(bytes, cut) && checker.Feed(bytes + cut, c.text.size() - cut) &&
                checker.Complete();
      EXPECT_EQ(ok, c.valid) << c.text << " cut at " << cut;
    }
  }
}
