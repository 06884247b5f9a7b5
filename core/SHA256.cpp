/*
 * Computes SHA-256 by one path for a stream and for a string: whole 64-byte blocks go through
 * CompressBlock, and the 0 to 63 remaining bytes go to FinishMessage, which pads them and
 * compresses one or two last blocks. The hash starts from kInitialHash and is updated in place
 * block by block.
 */
#include "core/SHA256.h"

#include <cstring>

#include "platform/Stream.h"

namespace pellion {
namespace {

constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr TSHA256Digest kInitialHash = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t RotateRight(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

void CompressBlock(TSHA256Digest& hash, const uint8_t* block) {
  uint32_t w[64];
  // The block's 64 bytes become 16 words read big-endian: bytes 01 02 03 04 give 0x01020304.
  for (int t = 0; t < 16; ++t)
    w[t] = static_cast<uint32_t>(block[4 * t]) << 24 |
           static_cast<uint32_t>(block[4 * t + 1]) << 16 |
           static_cast<uint32_t>(block[4 * t + 2]) << 8 | static_cast<uint32_t>(block[4 * t + 3]);
  // Each later word mixes four earlier ones, so w[16] needs w[0], w[1], w[9] and w[14].
  for (int t = 16; t < 64; ++t) {
    uint32_t s0 = RotateRight(w[t - 15], 7) ^ RotateRight(w[t - 15], 18) ^ (w[t - 15] >> 3);
    uint32_t s1 = RotateRight(w[t - 2], 17) ^ RotateRight(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4], f = hash[5],
           g = hash[6], h = hash[7];
  for (int t = 0; t < 64; ++t) {
    uint32_t sum1 = RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25);
    uint32_t choose = (e & f) ^ (~e & g);
    uint32_t t1 = h + sum1 + choose + kRoundConstants[t] + w[t];
    uint32_t sum0 = RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22);
    uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    uint32_t t2 = sum0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding the working variables back into the incoming hash chains this block onto all earlier
  // ones; the additions wrap modulo 2^32.
  hash[0] += a;
  hash[1] += b;
  hash[2] += c;
  hash[3] += d;
  hash[4] += e;
  hash[5] += f;
  hash[6] += g;
  hash[7] += h;
}

// Fills up to 64 bytes; a stream may deliver less than asked before its end, so only a read of
// 0 bytes ends the message.
size_t ReadBlock(TStream& stream, uint8_t* block) {
  size_t filled = 0;
  while (filled < 64) {
    int32_t n = stream.Read(block + filled, static_cast<int32_t>(64 - filled));
    if (n <= 0)
      break;
    filled += static_cast<size_t>(n);
  }
  return filled;
}

// Pads the last, short block (0..63 bytes) into one or two final blocks and compresses them.
void FinishMessage(TSHA256Digest& hash, const uint8_t* tail, size_t tailLength,
                   uint64_t messageLength) {
  uint8_t buffer[128] = {};
  std::memcpy(buffer, tail, tailLength);
  buffer[tailLength] = 0x80;
  // The 0x80 marker and the 8-byte length must fit after the tail: 55 tail bytes need 55 + 1 + 8 =
  // 64, one block; 56 need 65, so two blocks of 128.
  size_t total = tailLength + 1 + 8 <= 64 ? 64 : 128;
  // The length goes in bits, most significant byte first, into the last 8 bytes: a 3-byte message
  // stores 24 in the final byte.
  uint64_t bits = messageLength * 8;
  for (int i = 0; i < 8; ++i)
    buffer[total - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t offset = 0; offset < total; offset += 64)
    CompressBlock(hash, buffer + offset);
}

} // namespace

TSHA256Digest SHA256OfStream(TStream& stream) {
  TSHA256Digest hash = kInitialHash;
  uint64_t length = 0;
  uint8_t block[64];
  for (;;) {
    size_t n = ReadBlock(stream, block);
    length += n;
    // A short block, an empty one included, ends the message: a 128-byte stream gives two full
    // blocks and then a read of 0, so FinishMessage pads an empty tail into one block.
    if (n < 64) {
      FinishMessage(hash, block, n, length);
      return hash;
    }
    CompressBlock(hash, block);
  }
}

TSHA256Digest SHA256OfString(const std::string& text) {
  TSHA256Digest hash = kInitialHash;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // Rounded down to whole blocks: 130 bytes give 128 compressed here and a 2-byte tail; an empty
  // string gives only the padding block.
  size_t full = text.size() / 64 * 64;
  for (size_t offset = 0; offset < full; offset += 64)
    CompressBlock(hash, bytes + offset);
  FinishMessage(hash, bytes + full, text.size() - full, text.size());
  return hash;
}

std::string SHA256ToHex(const TSHA256Digest& digest) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(64);
  // Each word gives eight digits, shift 28 first: 0x0000ABCD prints as "0000ABCD".
  for (uint32_t word : digest)
    for (int shift = 28; shift >= 0; shift -= 4)
      hex += digits[(word >> shift) & 0xF];
  return hex;
}

} // namespace pellion
