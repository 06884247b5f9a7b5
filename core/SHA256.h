#pragma once
// SHA-256 (FIPS 180-4) of a stream or a string, and the usual hexadecimal form of a digest.

#include <array>
#include <cstdint>
#include <string>

namespace pellion {

class TStream;

// The final hash value H0..H7.
using TSHA256Digest = std::array<uint32_t, 8>;

// The bytes from the stream's current position to its end.
TSHA256Digest SHA256OfStream(TStream& stream);
// The string's bytes as stored (no encoding change, no terminator).
TSHA256Digest SHA256OfString(const std::string& text);
// 64 upper-case hexadecimal digits, H0 first, each word most significant digit first.
std::string SHA256ToHex(const TSHA256Digest& digest);

} // namespace pellion
