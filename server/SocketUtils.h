#pragma once
// Registration frames between instances (0x02, 4-byte big-endian length, UTF-8 text), the user
// identity of the process, and the owner of a local TCP connection.

#include <cstdint>
#include <string>

#include "platform/InputLimits.h"
#include "platform/net/Socket.h"
#include "server/AppInstanceManager.h"

namespace pellion {

class TSocketJSONHelper {
public:
  static constexpr uint8_t kFrameStart = 0x02;

  // False when the socket is missing or not connected, or the text is empty or too long.
  static bool SendMessage(TcpSocket* socket, const std::string& text);
  // firstByte 0x02: the caller has taken the 0x02 already; 0: the whole header is read here.
  // Each read (header, text) gets its own timeoutMs.
  static bool ReceiveMessage(TcpSocket* socket, std::string& text, uint8_t firstByte,
                             int timeoutMs);

  static std::string EncodeBase64(const std::string& text);
  static std::string DecodeBase64(const std::string& text);

  // The process's user: Uid, login name, empty domain. False (all empty) without a password
  // database entry.
  static bool GetCurrentUserInfo(TUserInfo& userInfo);

  // The user owning the other end of a connection on this machine: the established socket whose
  // local end is `peer` and whose remote end is `local` (our end), found in /proc/net/tcp and
  // /proc/net/tcp6. The whole connection is matched: ephemeral ports repeat across destinations.
  static bool GetUidOfConnection(const TcpEndpoint& peer, const TcpEndpoint& local, uint32_t& uid);
  // The uid in decimal; empty when not found.
  static std::string GetUidTextOfConnection(const TcpEndpoint& peer, const TcpEndpoint& local);
  // The same search over the text of one such file (the header line first).
  static bool FindUidInProcNetTcp(const std::string& content, const TcpEndpoint& peer,
                                  const TcpEndpoint& local, uint32_t& uid);
};

} // namespace pellion
