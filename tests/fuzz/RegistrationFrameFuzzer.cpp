// What another instance sends on the master port: the registration frame read off a socket
// (header, length, text; the peer's end closed after the input) and the fields the master reads
// from its text.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/RegistrationProtocol.h"
#include "server/SocketUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) // more would not fit the socket buffer before it is read
    return 0;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return 0;
  size_t sent = 0;
  while (sent < size - 1) {
    ssize_t n = write(ends[1], data + 1 + sent, size - 1 - sent);
    if (n <= 0)
      break;
    sent += static_cast<size_t>(n);
  }
  close(ends[1]);
  pellion::TcpSocket socket(ends[0], true);
  // The first byte chooses whether the caller has already taken the 0x02.
  uint8_t firstByte = data[0] & 1 ? pellion::TSocketJSONHelper::kFrameStart : 0;
  std::string text;
  if (pellion::TSocketJSONHelper::ReceiveMessage(&socket, text, firstByte, 0)) {
    for (const char* name : {"action", "user", "domain", "sid", "status", "reason"})
      pellion::ReadTextField(text, name);
    pellion::ReadIntField(text, "port");
    pellion::TSocketJSONHelper::DecodeBase64(pellion::ReadTextField(text, "user"));
  }
  return 0;
}
