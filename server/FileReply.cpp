/*
 * Keeps a binary reply in a temporary file with no name and streams it out behind the request id.
 * TReplyFile owns the descriptor: writes go through pwrite, reads through pread, and its size is
 * the furthest byte written. FileReplySource moves the file into a FileReplyReader. The reader
 * refills a buffer of at most 256 KiB from the file and copies from that buffer into whatever
 * piece size the session asks for. Once the file is used up, it copies the id. A TReplyFile that
 * has been moved from has descriptor -1, so any write or read on it raises EReplyFile.
 */
#include "server/FileReply.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/TempFiles.h"

namespace pellion {

namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw EReplyFile("The reply file " + what + ": " + std::strerror(errno));
}

// A file without a name where the folder's file system offers one; else a named one, unlinked
// at once.
int CreateUnnamedFile() {
  const std::string folder = SystemTempFolder();
  // O_TMPFILE makes a file with no name in the folder, and it fails where the file system cannot.
  // In that case a named file from mkostemp is used instead.
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0)
    return fd;
  std::string path = folder + "pellion-reply-XXXXXX";
  fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0)
    Fail("cannot be created in " + folder);
  // Unlinking at once removes the name, and the open descriptor keeps the data until it is closed.
  unlink(path.c_str());
  return fd;
}

// Reads the file in large steps and hands it out in the pieces the session asks for; then the id.
class FileReplyReader : public IMessageSource {
public:
  FileReplyReader(TReplyFile file, std::string id) : file_(std::move(file)), id_(std::move(id)) {}

  // Trace with a file of 300 KiB, a 4-byte id and pieces of 64 KiB. The first call finds the empty
  // buffer used up (0 == 0) and refills 256 KiB. It then copies 64 KiB. At sent_ = 256 KiB the
  // buffer is refilled with the remaining 44 KiB. From sent_ = 300 KiB the id is copied, and end
  // becomes true on the call that sends its last byte.
  ssize_t Read(uint8_t* into, size_t length, bool& end) override {
    const uint64_t total = file_.Size() + id_.size();
    size_t given = 0;
    try {
      while (given < length && sent_ < total) {
        // Past the file, the id is copied from offset sent_ minus the file size.
        if (sent_ >= file_.Size()) {
          const size_t from = static_cast<size_t>(sent_ - file_.Size());
          const size_t count = std::min(length - given, id_.size() - from);
          std::memcpy(into + given, id_.data() + from, count);
          given += count;
          sent_ += count;
          continue;
        }
        // Returning -1 ends the message instead of sending a shortened reply.
        if (bufferAt_ == buffer_.size() && !Refill())
          return -1;
        const size_t count = std::min(length - given, buffer_.size() - bufferAt_);
        std::memcpy(into + given, buffer_.data() + bufferAt_, count);
        bufferAt_ += count;
        given += count;
        sent_ += count;
      }
    } catch (const EReplyFile&) {
      return -1;
    }
    end = sent_ == total;
    return static_cast<ssize_t>(given);
  }

private:
  static constexpr size_t kReadStep = 256 * 1024;

  bool Refill() {
    // The buffer starts at file offset sent_, because a refill only happens once every buffered
    // byte has gone out.
    buffer_.resize(static_cast<size_t>(std::min<uint64_t>(kReadStep, file_.Size() - sent_)));
    size_t filled = 0;
    while (filled < buffer_.size()) {
      // ReadAt can return fewer bytes than asked for, so the loop continues until the buffer is
      // full. A read of 0 bytes means the file ended early.
      size_t count = file_.ReadAt(sent_ + filled, buffer_.data() + filled, buffer_.size() - filled);
      if (count == 0)
        return false; // shorter than written: the reply would be wrong
      filled += count;
    }
    bufferAt_ = 0;
    return true;
  }

  TReplyFile file_;
  std::string id_;
  uint64_t sent_ = 0;
  std::vector<uint8_t> buffer_;
  size_t bufferAt_ = 0;
};

} // namespace

TReplyFile::TReplyFile() : fd_(CreateUnnamedFile()) {}

TReplyFile::~TReplyFile() {
  if (fd_ >= 0)
    close(fd_);
}

// The source is left with descriptor -1 and size 0, so its destructor closes nothing.
TReplyFile::TReplyFile(TReplyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

TReplyFile& TReplyFile::operator=(TReplyFile&& other) noexcept {
  // Without this check, a self-move would close the descriptor it keeps.
  if (this != &other) {
    if (fd_ >= 0)
      close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void TReplyFile::Append(std::string_view bytes) {
  WriteAt(size_, bytes);
}

void TReplyFile::WriteAt(uint64_t offset, std::string_view bytes) {
  if (fd_ < 0)
    throw EReplyFile("The reply file has been handed on");
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t count = pwrite(fd_, bytes.data() + written, bytes.size() - written,
                           static_cast<off_t>(offset + written));
    if (count < 0 && errno == EINTR)
      continue;
    // A write of 0 bytes also counts as failure, so the loop cannot spin forever.
    if (count <= 0)
      Fail("cannot be written");
    written += static_cast<size_t>(count);
  }
  // Overwriting inside the file keeps the size. Writing past the end grows it, and any gap reads
  // back as zeros.
  size_ = std::max(size_, offset + bytes.size());
}

size_t TReplyFile::ReadAt(uint64_t offset, void* into, size_t count) const {
  if (fd_ < 0)
    throw EReplyFile("The reply file has been handed on");
  for (;;) {
    // pread returns 0 at or past the end of the file, and that 0 is returned to the caller.
    ssize_t got = pread(fd_, into, count, static_cast<off_t>(offset));
    if (got >= 0)
      return static_cast<size_t>(got);
    if (errno != EINTR)
      Fail("cannot be read");
  }
}

std::shared_ptr<IMessageSource> FileReplySource(TReplyFile file, std::string id) {
  return std::make_shared<FileReplyReader>(std::move(file), std::move(id));
}

} // namespace pellion
