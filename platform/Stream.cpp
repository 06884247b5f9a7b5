/*
 * Implements the shared stream interface and its memory and file variants. Subclasses supply Read,
 * Seek and GetSize, and the base SetSize and Write throw, so a stream that overrides neither is
 * read-only. ReadBuffer and WriteBuffer turn partial transfers into exact ones, and CopyFrom moves
 * data between any two streams through them. TMemoryStream keeps its own position, which may lie
 * outside the data, while TFileStream leaves the position to the kernel and turns each failing
 * call into an EStreamError naming the path.
 */
#include "platform/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pellion {

void TStream::SetSize(int64_t) { throw EStreamError("Stream size cannot be changed"); }

int32_t TStream::Write(const void*, int32_t) { throw EStreamError("Stream write not supported"); }

void TStream::ReadBuffer(void* buffer, int64_t count) {
  auto* out = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // Chunks of at most 1 GiB (1 << 30) keep each request inside int32_t, so a 3 GiB read takes at
    // least three calls, and more when Read returns less.
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, 1 << 30));
    int32_t n = Read(out, chunk);
    // A Read of 0 means the stream ended before `count` bytes arrived, which counts as an error
    // here rather than as a short result.
    if (n <= 0)
      throw EStreamError("Stream read error");
    out += n;
    count -= n;
  }
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  auto* in = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, 1 << 30));
    int32_t n = Write(in, chunk);
    if (n <= 0)
      throw EStreamError("Stream write error");
    in += n;
    count -= n;
  }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // With count 0 the whole source is copied from its start, whatever its position was; an empty
  // source then copies nothing and returns 0.
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  // The buffer is capped at 1 MiB: copying 3 MiB takes three rounds, while copying 10 bytes
  // allocates only 10.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
  int64_t copied = 0;
  while (copied < count) {
    int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count - copied, buffer.size()));
    source.ReadBuffer(buffer.data(), chunk);
    WriteBuffer(buffer.data(), chunk);
    copied += chunk;
  }
  return copied;
}

TMemoryStream::TMemoryStream(const std::vector<uint8_t>& bytes) {
  bytes_.Append(bytes.data(), bytes.size());
}

void TMemoryStream::SetSize(int64_t size) {
  bytes_.Resize(static_cast<size_t>(size));
  // Shrinking below the position pulls the position back to the new end.
  position_ = std::min(position_, size);
}

int32_t TMemoryStream::Read(void* buffer, int32_t count) {
  // A position before the start, or at or past the end, reads nothing, just as the end of the
  // stream does.
  if (count <= 0 || position_ >= GetSize() || position_ < 0)
    return 0;
  auto n = static_cast<int32_t>(std::min<int64_t>(count, GetSize() - position_));
  std::memcpy(buffer, bytes_.Data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0 || position_ < 0)
    return 0;
  auto position = static_cast<size_t>(position_);
  if (position > bytes_.Size())
    bytes_.Resize(position); // the gap reads as zeros
  // Overwrites what lies under the position, appends the rest.
  size_t inside = std::min(static_cast<size_t>(count), bytes_.Size() - position);
  // Example: with size 10, position 8 and count 5, bytes 8 and 9 are overwritten and 3 are
  // appended, leaving both size and position at 13.
  if (inside > 0)
    std::memcpy(bytes_.Data() + position, buffer, inside);
  bytes_.Append(static_cast<const uint8_t*>(buffer) + inside, static_cast<size_t>(count) - inside);
  position_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  // No clamping: the position may go negative or past the end, and Read and Write handle those
  // cases themselves.
  switch (origin) {
  case SeekOrigin::Beginning:
    position_ = offset;
    break;
  case SeekOrigin::Current:
    position_ += offset;
    break;
  case SeekOrigin::End:
    position_ = GetSize() + offset;
    break;
  }
  return position_;
}

TFileStream::TFileStream(const std::string& path, Mode mode) : path_(path) {
  int flags = O_CLOEXEC | O_NOFOLLOW;
  switch (mode) {
  case Mode::Read:
    flags |= O_RDONLY;
    break;
  case Mode::Create:
    flags |= O_RDWR | O_CREAT | O_TRUNC;
    break;
  case Mode::ReadWrite:
    flags |= O_RDWR;
    break;
  }
  // 0600 matters only when Create makes the file; O_NOFOLLOW makes opening a symlink fail.
  fd_ = open(path.c_str(), flags, 0600);
  if (fd_ < 0)
    throw EStreamError("Cannot open file \"" + path + "\": " + std::strerror(errno));
}

TFileStream::~TFileStream() {
  if (fd_ >= 0)
    close(fd_);
}

int64_t TFileStream::GetSize() {
  struct stat st {};
  if (fstat(fd_, &st) != 0)
    throw EStreamError("Cannot read size of \"" + path_ + "\"");
  return st.st_size;
}

void TFileStream::SetSize(int64_t size) {
  if (ftruncate(fd_, size) != 0)
    throw EStreamError("Cannot resize \"" + path_ + "\": " + std::strerror(errno));
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  if (count <= 0)
    return 0;
  ssize_t n;
  do {
    // Interrupted calls are retried. A short read is returned as it is, and 0 means end of file.
    n = read(fd_, buffer, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  if (n < 0)
    throw EStreamError("Cannot read \"" + path_ + "\": " + std::strerror(errno));
  return static_cast<int32_t>(n);
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  if (count <= 0)
    return 0;
  ssize_t n;
  do {
    n = write(fd_, buffer, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  if (n < 0)
    throw EStreamError("Cannot write \"" + path_ + "\": " + std::strerror(errno));
  return static_cast<int32_t>(n);
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
  int whence = origin == SeekOrigin::Beginning ? SEEK_SET
               : origin == SeekOrigin::Current ? SEEK_CUR
                                               : SEEK_END;
  off_t position = lseek(fd_, offset, whence);
  if (position < 0)
    throw EStreamError("Cannot seek in \"" + path_ + "\"");
  return position;
}

} // namespace pellion
