/*
 * Checks decoded headers and moves raw bytes over the helper's socket. The two Holds checks bound
 * every length a receiver sizes a buffer from, and the two loops repeat send or recv until the
 * whole buffer has moved, since one call may move only part of it.
 */
#include "printing/files/DecodeWire.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace pellion {

uint64_t MaxDecodedCodeLength() {
  // Three samples a pixel; Flate adds next to nothing, ASCII85 a quarter, line breaks 1 in 64.
  const uint64_t samples = 3 * kMaxBitmapPixels;
  // With 64 pixels: 192 samples plus 48 plus 3 plus 4096 gives 4339 bytes.
  return samples + samples / 4 + samples / 64 + 4096;
}

bool DecodeRequestHolds(const DecodeRequest& request) {
  // Compared as its underlying number, so a value from the wire outside Image through Exit is
  // rejected.
  const auto op = static_cast<uint32_t>(request.Op);
  return op >= static_cast<uint32_t>(EDecodeOp::Image) &&
         op <= static_cast<uint32_t>(EDecodeOp::Exit) &&
         request.TextLength <= kDecodeWireMaxRequestText;
}

bool DecodeReplyHolds(const DecodeReply& reply) {
  const auto failure = static_cast<int32_t>(reply.Failure);
  if (failure < 0 || failure > static_cast<int32_t>(EDecodeFailure::Pdf) ||
      reply.TextLength > kDecodeWireMaxText || reply.Count < 0)
    return false;
  switch (reply.Picture) {
  case EDecodePicture::None:
    return reply.PictureLength == 0;
  case EDecodePicture::Code:
    return reply.PictureWidth > 0 && reply.PictureHeight > 0 &&
           reply.PictureLength <= MaxDecodedCodeLength();
  case EDecodePicture::Pixels: {
    if (reply.PictureWidth <= 0 || reply.PictureHeight <= 0)
      return false;
    const uint64_t pixels =
        static_cast<uint64_t>(reply.PictureWidth) * static_cast<uint64_t>(reply.PictureHeight);
    // Ten by five gives 50 pixels, so PictureLength must be 200; the product is taken in 64 bits
    // so it cannot overflow.
    return pixels <= kMaxBitmapPixels && reply.PictureLength == 4 * pixels;
  }
  }
  // A Picture value outside the enum ends up here and is rejected.
  return false;
}

bool DecodeWireWrite(int fd, const void* data, size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    const ssize_t sent = send(fd, at, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent <= 0)
      return false;
    at += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

bool DecodeWireRead(int fd, void* data, size_t size) {
  char* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = recv(fd, at, size, 0);
    if (got < 0 && errno == EINTR)
      continue;
    // Zero from recv is end of stream: the remaining bytes can no longer come.
    if (got <= 0)
      return false;
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

} // namespace pellion
