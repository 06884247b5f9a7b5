#pragma once
// Reading a ZIP archive straight from a stream (a window over a received message), without
// copying the archive.

#include <cstdint>
#include <string>

#include "platform/AgentException.h"

typedef struct zip zip_t;

namespace pellion {

class TStream;

PELLION_EXCEPTION(EZipError, EAgent);

class ZipArchive {
public:
  // Opens the archive held by `stream` (which must outlive the archive); raises EZipError with
  // the reader's message.
  explicit ZipArchive(TStream& stream);
  ~ZipArchive();
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  // Entries are numbered 0 .. EntryCount() - 1.
  int64_t EntryCount();
  // The entry's name as stored (a folder entry ends in "/").
  std::string EntryName(int64_t index);
  // The entry of exactly this name, -1 when none.
  int64_t Find(const std::string& name);
  uint64_t EntrySize(int64_t index);
  // An entry marked as a symbolic link (Unix mode in its external attributes).
  bool IsSymlink(int64_t index);
  // The sum of every entry's declared (uncompressed) size.
  uint64_t DeclaredSize();
  // Raises EZipError when the declared sizes do not fit into the free space of `folder`'s file
  // system, less a margin kept for everybody else: nothing is extracted from such an archive.
  void CheckRoomIn(const std::string& folder);
  // Writes the entry's data to `fd`; raises EZipError when it cannot be read or written, or when
  // it is larger than maxSize or yields more than its declared size.
  void ExtractTo(int64_t index, int fd, uint64_t maxSize = UINT64_MAX);

private:
  zip_t* archive_ = nullptr;
};

} // namespace pellion
