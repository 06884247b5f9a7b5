/*
 * Tests the SANE network message code. SaneWireWriter builds a message as a 4-byte length followed
 * by its body. SaneWireReader walks a body field by field and throws ESaneWire when the bytes run
 * out or a value cannot be valid. SaneWireFramer cuts a byte stream back into bodies. Option
 * descriptors are sent through a writer and then a reader, so their texts and constraints can be
 * compared with the originals. Truncated, oversized and out-of-range input must each be refused
 * rather than read past its end.
 */
#include "devices/scanning/SaneWire.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

using namespace pellion;

namespace {

// The body of a written message (its length checked and taken off).
std::string BodyOf(const SaneWireWriter& writer) {
  // The prefix is copied in host byte order and must equal the number of bytes after it. For
  // example, an Op and two I32 values give 1 + 4 + 4 = 9.
  const std::string message = writer.Message();
  uint32_t length = 0;
  std::memcpy(&length, message.data(), sizeof length);
  EXPECT_EQ(length, message.size() - sizeof length);
  return message.substr(sizeof length);
}

// A descriptor after its way through a message.
std::unique_ptr<SaneWireOption> Passed(const SANE_Option_Descriptor& option) {
  // The reader only views body, so body must outlive it. The option is returned through unique_ptr
  // because SaneWireOption can be neither copied nor moved.
  SaneWireWriter writer;
  SaneWriteOption(writer, option);
  const std::string body = BodyOf(writer);
  SaneWireReader reader(body);
  auto read = std::make_unique<SaneWireOption>();
  SaneReadOption(reader, *read);
  // AtEnd confirms that the reader consumed exactly the bytes the writer produced.
  EXPECT_TRUE(reader.AtEnd());
  return read;
}

} // namespace

// One descriptor is sent with each kind of constraint in turn. A range keeps its min and max. A
// word list arrives as four words, the leading count 3 followed by 100, 200 and 300. A string list
// keeps its entries and the closing nullptr.
TEST(SaneWire, DescriptorsKeepTheirConstraints) {
  const SANE_Range range{SANE_FIX(75), SANE_FIX(600), 0};
  const SANE_Word words[] = {3, 100, 200, 300};
  const SANE_String_Const sources[] = {"Flatbed", "ADF Front", "ADF Duplex", nullptr};
  SANE_Option_Descriptor option{"resolution",         "Resolution",         "dpi",
                                SANE_TYPE_FIXED,      SANE_UNIT_DPI,        sizeof(SANE_Word),
                                SANE_CAP_SOFT_SELECT, SANE_CONSTRAINT_RANGE};
  option.constraint.range = &range;
  auto read = Passed(option);
  const SANE_Option_Descriptor& d = read->descriptor;
  EXPECT_STREQ(d.name, "resolution");
  EXPECT_STREQ(d.desc, "dpi");
  EXPECT_EQ(d.type, SANE_TYPE_FIXED);
  EXPECT_EQ(d.unit, SANE_UNIT_DPI);
  EXPECT_EQ(d.size, static_cast<SANE_Int>(sizeof(SANE_Word)));
  EXPECT_EQ(d.cap, SANE_CAP_SOFT_SELECT);
  ASSERT_EQ(d.constraint_type, SANE_CONSTRAINT_RANGE);
  EXPECT_EQ(d.constraint.range->min, range.min);
  EXPECT_EQ(d.constraint.range->max, range.max);

  option.constraint_type = SANE_CONSTRAINT_WORD_LIST;
  option.constraint.word_list = words;
  read = Passed(option);
  ASSERT_EQ(read->descriptor.constraint_type, SANE_CONSTRAINT_WORD_LIST);
  EXPECT_EQ(std::vector<SANE_Word>(read->descriptor.constraint.word_list,
                                   read->descriptor.constraint.word_list + 4),
            std::vector<SANE_Word>(words, words + 4));

  option.constraint_type = SANE_CONSTRAINT_STRING_LIST;
  option.constraint.string_list = sources;
  read = Passed(option);
  ASSERT_EQ(read->descriptor.constraint_type, SANE_CONSTRAINT_STRING_LIST);
  const SANE_String_Const* list = read->descriptor.constraint.string_list;
  ASSERT_TRUE(list[0] && list[1] && list[2]);
  EXPECT_STREQ(list[2], "ADF Duplex");
  EXPECT_EQ(list[3], nullptr);

  // Absent texts and a constraint without its data arrive as empty texts and no constraint.
  SANE_Option_Descriptor bare{nullptr,        nullptr, nullptr, SANE_TYPE_GROUP,
                              SANE_UNIT_NONE, 0,       0,       SANE_CONSTRAINT_RANGE};
  read = Passed(bare);
  EXPECT_STREQ(read->descriptor.name, "");
  EXPECT_EQ(read->descriptor.constraint_type, SANE_CONSTRAINT_NONE);
}

TEST(SaneWire, MessagesThatDoNotHoldTogetherAreRefused) {
  // The whole body reads back the op and both numbers and then stands at its end.
  const std::string body = BodyOf(SaneWireWriter().Op(ESaneOp::Read).I32(1).I32(65536));
  SaneWireReader whole(body);
  EXPECT_EQ(whole.Op(), ESaneOp::Read);
  EXPECT_EQ(whole.I32(), 1);
  EXPECT_EQ(whole.I32(), 65536);
  EXPECT_TRUE(whole.AtEnd());

  // Every prefix shorter than the body, the empty one included, must throw somewhere within the
  // same three reads, so no field is taken from bytes that are not there.
  for (size_t cut = 0; cut < body.size(); ++cut) {
    SaneWireReader reader(std::string_view(body).substr(0, cut));
    EXPECT_THROW(
        {
          reader.Op();
          reader.I32();
          reader.I32();
        },
        ESaneWire)
        << cut;
  }
  // 0x7f names no operation, so Op throws instead of returning a value outside the enum.
  const std::string unknown(1, '\x7f');
  EXPECT_THROW(SaneWireReader(unknown).Op(), ESaneWire);
  // A text longer than what follows, and a negative length.
  for (int32_t length : {100, -1}) {
    // A length of 100 followed by one byte, or a length of -1, must throw from Text instead of
    // reading beyond the body.
    const std::string text = BodyOf(SaneWireWriter().I32(length).U8('x'));
    EXPECT_THROW(SaneWireReader(text).Text(), ESaneWire) << length;
  }
  // A string list that claims more entries than a device has.
  SaneWireWriter list;
  // Fields go in the order name, title, desc, type, unit, size, cap, then the constraint kind and
  // its count. A count of 2^30 with no entries behind it must be refused.
  list.Text("source").Text("").Text("").I32(SANE_TYPE_STRING).I32(0).I32(32).I32(0);
  list.I32(SANE_CONSTRAINT_STRING_LIST).I32(1 << 30);
  const std::string listBody = BodyOf(list);
  SaneWireReader listReader(listBody);
  SaneWireOption option;
  EXPECT_THROW(SaneReadOption(listReader, option), ESaneWire);
}

// Each case puts one of type, unit or constraint kind just outside its SANE enum, whether one past
// the last value, negative or far out, and keeps the other two valid, so each refusal comes from
// that one field.
TEST(SaneWire, NumbersBeyondTheLibrarysEnumsAreRefused) {
  // name, title, desc, then type, unit, size, cap, constraint
  struct Case {
    int32_t type, unit, constraint;
  } cases[] = {
      {59651, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {-1, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {SANE_TYPE_GROUP + 1, SANE_UNIT_NONE, SANE_CONSTRAINT_NONE},
      {SANE_TYPE_INT, 99, SANE_CONSTRAINT_NONE},
      {SANE_TYPE_INT, SANE_UNIT_MICROSECOND + 1, SANE_CONSTRAINT_NONE},
      {SANE_TYPE_INT, SANE_UNIT_DPI, 59651},
      {SANE_TYPE_INT, SANE_UNIT_DPI, -2},
  };
  for (const Case& c : cases) {
    SaneWireWriter writer;
    writer.Text("resolution").Text("").Text("").I32(c.type).I32(c.unit).I32(4).I32(0);
    writer.I32(c.constraint);
    const std::string body = BodyOf(writer);
    SaneWireReader reader(body);
    SaneWireOption option;
    EXPECT_THROW(SaneReadOption(reader, option), ESaneWire) << c.type << " " << c.unit;
  }
  // Its pointers point into its own strings: it cannot be copied or moved away from them.
  static_assert(!std::is_copy_constructible_v<SaneWireOption>);
  static_assert(!std::is_move_constructible_v<SaneWireOption>);
}

// The stream holds three messages: Init alone, an empty message, and a Read with two numbers.
// Pieces of every size from 1 byte to the whole stream must give the same three bodies, drained
// with Next after each Feed, and leave nothing buffered.
TEST(SaneWireFramer, AnySplitGivesTheSameMessages) {
  const std::string stream = SaneWireWriter().Op(ESaneOp::Init).Message() +
                             SaneWireWriter().Message() +
                             SaneWireWriter().Op(ESaneOp::Read).I32(1).I32(65536).Message();
  const std::vector<std::string> expected = {
      std::string(1, '\x01'), "", BodyOf(SaneWireWriter().Op(ESaneOp::Read).I32(1).I32(65536))};
  for (size_t piece = 1; piece <= stream.size(); ++piece) {
    SaneWireFramer framer;
    std::vector<std::string> messages;
    std::string body;
    for (size_t at = 0; at < stream.size(); at += piece) {
      framer.Feed(std::string_view(stream).substr(at, piece));
      while (framer.Next(body))
        messages.push_back(body);
    }
    EXPECT_EQ(messages, expected) << piece;
    EXPECT_TRUE(framer.Empty());
  }
  // Half a message stays waiting; a length beyond the maximum is refused.
  SaneWireFramer half;
  // Six bytes cover the 4-byte length and only two bytes of the body, so Next returns false and
  // keeps them.
  half.Feed(SaneWireWriter().Op(ESaneOp::Read).I32(1).I32(65536).Message().substr(0, 6));
  std::string body;
  EXPECT_FALSE(half.Next(body));
  EXPECT_FALSE(half.Empty());
  // The constructor caps a body at 8 bytes. The text message's body is longer than that, so Next
  // throws rather than waiting for more bytes.
  SaneWireFramer small(8);
  small.Feed(SaneWireWriter().Text("nine byte").Message());
  EXPECT_THROW(small.Next(body), ESaneWire);
}
