/*
 * Implements the registration frame over TcpSocket (a start byte, a big-endian 32-bit length, then
 * the text), Base64 through OpenSSL's block codec, the process user from the password database,
 * and the owner uid of a local TCP connection. The uid lookup reads the kernel's /proc/net TCP
 * tables. It splits each line into blank-separated columns, decodes the hex endpoints and matches
 * the connection as seen from the other end. All functions are static and keep no state.
 */
#include "server/SocketUtils.h"

#include <openssl/evp.h>
#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace pellion {

namespace {

// The state column's value for an established connection in the kernel's table.
constexpr const char* kEstablished = "01";

std::vector<std::string> SplitBlanks(const std::string& line) {
  std::vector<std::string> pieces;
  std::istringstream in(line);
  std::string piece;
  while (in >> piece)
    pieces.push_back(piece);
  return pieces;
}

bool ParseHex32(std::string_view text, uint32_t& value) {
  auto result = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  // Every character must be hex, so a field that parses only partly is refused rather than read
  // short.
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// "0100007F:1F90" (IPv4) or 32 hex digits ":" port (IPv6): each 32-bit word is printed as the
// kernel holds it in memory, so its bytes come back through a native copy.
bool ParseProcEndpoint(const std::string& text, TcpEndpoint& endpoint) {
  size_t colon = text.find(':');
  // The port is always four hex digits, so any other length after the colon rejects the field.
  if (colon == std::string::npos || text.size() - colon - 1 != 4)
    return false;
  uint32_t port = 0;
  if (!ParseHex32(std::string_view(text).substr(colon + 1), port))
    return false;
  std::string_view address = std::string_view(text).substr(0, colon);
  if (address.size() == 8) {
    uint32_t word = 0;
    if (!ParseHex32(address, word))
      return false;
    uint8_t bytes[4];
    std::memcpy(bytes, &word, 4);
    endpoint = TcpEndpoint::FromIPv4((uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                                         (uint32_t(bytes[2]) << 8) | bytes[3],
                                     static_cast<uint16_t>(port));
    return true;
  }
  if (address.size() == 32) {
    // Starting from an empty endpoint means only the address, port and valid flag come from the
    // field.
    endpoint = TcpEndpoint{};
    for (int i = 0; i < 4; ++i) {
      uint32_t word = 0;
      if (!ParseHex32(address.substr(static_cast<size_t>(i) * 8, 8), word))
        return false;
      std::memcpy(endpoint.address.data() + i * 4, &word, 4);
    }
    endpoint.port = static_cast<uint16_t>(port);
    endpoint.valid = true;
    return true;
  }
  return false;
}

std::string ReadWholeFile(const char* path) {
  std::ifstream in(path);
  if (!in)
    return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

} // namespace

bool TSocketJSONHelper::SendMessage(TcpSocket* socket, const std::string& text) {
  // The length limit is checked before the cast, so the 32-bit header cannot be truncated.
  if (!socket || !socket->Connected() || text.empty() || text.size() > kMaxRegistrationText)
    return false;
  auto length = static_cast<uint32_t>(text.size());
  // A 5-byte text gets the header 02 00 00 00 05.
  uint8_t header[5] = {kFrameStart, uint8_t(length >> 24), uint8_t(length >> 16),
                       uint8_t(length >> 8), uint8_t(length)};
  return socket->SendAll(header, sizeof header) && socket->SendAll(text.data(), text.size());
}

bool TSocketJSONHelper::ReceiveMessage(TcpSocket* socket, std::string& text, uint8_t firstByte,
                                       int timeoutMs) {
  text.clear();
  if (!socket || (firstByte != 0 && firstByte != kFrameStart))
    return false;
  uint8_t header[5] = {};
  if (firstByte == kFrameStart) {
    header[0] = kFrameStart;
    if (!socket->ReceiveExactly(header + 1, 4, timeoutMs))
      return false;
  } else if (!socket->ReceiveExactly(header, 5, timeoutMs) || header[0] != kFrameStart) {
    return false;
  }
  uint32_t length = (uint32_t(header[1]) << 24) | (uint32_t(header[2]) << 16) |
                    (uint32_t(header[3]) << 8) | header[4];
  // Zero and oversized lengths are refused before the buffer is allocated, so a peer can never
  // make it reserve more than kMaxRegistrationText.
  if (length == 0 || length > kMaxRegistrationText)
    return false;
  std::string received(length, '\0');
  if (!socket->ReceiveExactly(received.data(), length, timeoutMs))
    return false;
  // text stays empty on every failure and receives the bytes only after the whole read has
  // succeeded.
  text = std::move(received);
  return true;
}

std::string TSocketJSONHelper::EncodeBase64(const std::string& text) {
  // Four characters for each started group of three bytes: 5 bytes give 8 characters, the last of
  // them padding.
  std::string encoded(4 * ((text.size() + 2) / 3), '\0');
  int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  encoded.resize(static_cast<size_t>(written));
  return encoded;
}

std::string TSocketJSONHelper::DecodeBase64(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0)
    return {};
  std::string decoded(text.size() / 4 * 3, '\0');
  int written =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (written < 0)
    return {};
  // EVP_DecodeBlock counts padding as zero bytes, so those are cut off: QQ== decodes to 3 bytes, 2
  // of them padding, leaving 1.
  size_t padding = text.size() - text.find_last_not_of('=') - 1;
  decoded.resize(static_cast<size_t>(written) - std::min<size_t>(padding, 2));
  return decoded;
}

bool TSocketJSONHelper::GetCurrentUserInfo(TUserInfo& userInfo) {
  userInfo = TUserInfo{};
  uid_t uid = getuid();
  // The buffer is a fixed 16384 bytes; an entry that does not fit makes getpwuid_r fail and the
  // call return false.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return false;
  userInfo.Uid = std::to_string(uid);
  userInfo.UserName = found->pw_name;
  return true;
}

bool TSocketJSONHelper::FindUidInProcNetTcp(const std::string& content, const TcpEndpoint& peer,
                                            const TcpEndpoint& local, uint32_t& uid) {
  std::istringstream lines(content);
  std::string line;
  // The first line holds column titles and is skipped.
  std::getline(lines, line); // the header
  while (std::getline(lines, line)) {
    auto pieces = SplitBlanks(line);
    // Column 1 is the local end, 2 the remote end, 3 the state and 7 the uid; short lines and
    // other states are skipped.
    if (pieces.size() < 10 || pieces[3] != kEstablished)
      continue;
    TcpEndpoint lineLocal, lineRemote;
    if (!ParseProcEndpoint(pieces[1], lineLocal) || !ParseProcEndpoint(pieces[2], lineRemote))
      continue;
    // The peer's socket lists its own end as local, so that end must equal our peer and its remote
    // end must equal our local end.
    if (!(lineLocal == peer) || !(lineRemote == local))
      continue;
    uint32_t value = 0;
    auto result = std::from_chars(pieces[7].data(), pieces[7].data() + pieces[7].size(), value);
    // A matching line with an unreadable uid ends the search as not found, without trying later
    // lines.
    if (result.ec != std::errc())
      return false;
    uid = value;
    return true;
  }
  return false;
}

bool TSocketJSONHelper::GetUidOfConnection(const TcpEndpoint& peer, const TcpEndpoint& local,
                                           uint32_t& uid) {
  if (!peer.valid || !local.valid)
    return false;
  // An unreadable file gives empty text and so no match; the IPv6 table is tried after the IPv4
  // one.
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"})
    if (FindUidInProcNetTcp(ReadWholeFile(path), peer, local, uid))
      return true;
  return false;
}

std::string TSocketJSONHelper::GetUidTextOfConnection(const TcpEndpoint& peer,
                                                      const TcpEndpoint& local) {
  uint32_t uid = 0;
  return GetUidOfConnection(peer, local, uid) ? std::to_string(uid) : std::string();
}

} // namespace pellion
