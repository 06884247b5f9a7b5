/*
 * Checks the SHA-256 routines against fixed message and digest pairs and against the system's
 * sha256sum, both for whole strings and for streams that deliver a few bytes per read, and checks
 * the upper-case hex form. The device-id tests require the id to be the digest of the machine id
 * file with surrounding whitespace removed, or kDeviceIdNotAvailable when the file is missing or
 * blank.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>

#include "core/DeviceId.h"
#include "core/SHA256.h"
#include "platform/Process.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"

using namespace pellion;
using pellion::test::TempDir;

namespace {

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The digest of the system's own tool, in upper case.
std::string SystemSHA256(const std::string& bytes) {
  auto result = RunProcess("/usr/bin/sha256sum", {}, {.input = bytes});
  EXPECT_TRUE(result.Succeeded());
  // sha256sum prints 64 hex digits followed by the input name, so only the first 64 characters are
  // kept and upper-cased to match SHA256ToHex.
  return Upper(result.output.substr(0, 64));
}

// Bytes of every value, zeros included, so that no 8-bit value is treated as text.
std::string MixedBytes(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<char>((i * 151 + 7) & 0xFF);
  return bytes;
}

// A stream that delivers at most a few bytes per read, as pipes and sockets do.
class TrickleStream : public TStream {
public:
  explicit TrickleStream(std::string bytes) : bytes_(std::move(bytes)) {}
  int64_t GetSize() override { return static_cast<int64_t>(bytes_.size()); }
  int32_t Read(void* buffer, int32_t count) override {
    // At most 7 bytes and never past the end, so a digest that stopped at the first short read
    // would cover only a prefix.
    size_t n = std::min({static_cast<size_t>(count), size_t{7}, bytes_.size() - position_});
    std::copy_n(bytes_.data() + position_, n, static_cast<char*>(buffer));
    position_ += n;
    return static_cast<int32_t>(n);
  }
  int64_t Seek(int64_t offset, SeekOrigin) override {
    position_ = static_cast<size_t>(offset);
    return offset;
  }

private:
  std::string bytes_;
  size_t position_ = 0;
};

} // namespace

TEST(SHA256, FipsExamples) {
  struct Case {
    std::string message, digest;
  } cases[] = {
      {"abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {"", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
      {std::string(1000000, 'a'),
       "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"},
  };
  for (const auto& c : cases) {
    // Each pair is checked through both the string and the memory-stream entry points.
    EXPECT_EQ(SHA256ToHex(SHA256OfString(c.message)), c.digest) << c.message.size();
    TMemoryStream stream(std::vector<uint8_t>(c.message.begin(), c.message.end()));
    EXPECT_EQ(SHA256ToHex(SHA256OfStream(stream)), c.digest) << c.message.size();
  }
}

TEST(SHA256, AgreesWithTheSystemToolAtThePaddingBoundaries) {
  // A 64-byte block holds at most 55 message bytes plus the 0x80 marker and the 8-byte length, so
  // 55 bytes need one block and 56 need two; the other lengths sit on either side of block edges
  // the same way.
  for (size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 65536}) {
    std::string bytes = MixedBytes(length);
    std::string expected = SystemSHA256(bytes);
    EXPECT_EQ(SHA256ToHex(SHA256OfString(bytes)), expected) << length;
    TrickleStream trickle(bytes);
    EXPECT_EQ(SHA256ToHex(SHA256OfStream(trickle)), expected) << length;
  }
  std::string million(1000000, 'a');
  EXPECT_EQ(SHA256ToHex(SHA256OfString(million)), SystemSHA256(million));
}

TEST(SHA256, StreamDigestStartsAtTheCurrentPosition) {
  std::string bytes = MixedBytes(300);
  TMemoryStream stream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  stream.SetPosition(100);
  // Hashing begins at position 100 and reads to the end, leaving the position at 300.
  EXPECT_EQ(SHA256OfStream(stream), SHA256OfString(bytes.substr(100)));
  EXPECT_EQ(stream.GetPosition(), 300);
}

TEST(SHA256, HexForm) {
  TSHA256Digest digest = {0x00000001, 0xABCDEF01, 0, 0xFFFFFFFF, 0x10, 0x20, 0x30, 0x40};
  // Each word becomes eight upper-case hex digits, most significant first and zero-padded, so 0x10
  // gives 00000010.
  EXPECT_EQ(SHA256ToHex(digest),
            "00000001ABCDEF0100000000FFFFFFFF00000010000000200000003000000040");
}

TEST(DeviceId, IsTheDigestOfTheTrimmedMachineId) {
  std::string machineId = pellion::test::ReadFile("/etc/machine-id");
  // Only trailing whitespace is cut from the reference text before it is hashed.
  machineId.erase(machineId.find_last_not_of(" \n\t\r") + 1);
  ASSERT_FALSE(machineId.empty());
  std::string id = GetDeviceId();
  EXPECT_EQ(id, SystemSHA256(machineId));
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9A-F]{64}"))) << id;
}

TEST(DeviceId, TrimmingAndMissingFiles) {
  TempDir dir;
  const std::string digits = "0123456789abcdef0123456789abcdef";
  struct Case {
    std::string content;
    bool available;
  } cases[] = {{digits + "\n", true}, {digits, true}, {"  " + digits + " \r\n", true},
               {"\t" + digits, true}, {"", false},    {" \n\n", false}};
  for (const auto& c : cases) {
    pellion::test::WriteFile(dir / "machine-id", c.content);
    // Leading spaces or tabs and trailing CR LF all trim to the same 32 digits; empty or
    // whitespace-only content gives kDeviceIdNotAvailable, as does a missing file.
    EXPECT_EQ(GetDeviceId(dir / "machine-id"),
              c.available ? SystemSHA256(digits) : std::string(kDeviceIdNotAvailable))
        << "[" << c.content << "]";
  }
  EXPECT_EQ(GetDeviceId(dir / "missing"), kDeviceIdNotAvailable);
}
