#pragma once
// A binary reply that a handler writes into a file and the connection sends from it: the file's
// bytes, then the request id, as the one binary message every binary reply is. A large reply (a
// multi-page scan) is so never held in memory whole, nor copied on its way to the page. The file
// has no name: nothing is left behind, however the job ends.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/AgentException.h"
#include "platform/net/MessageSource.h"

namespace pellion {

PELLION_EXCEPTION(EReplyFile, EAgent);

class TReplyFile {
public:
  // An empty file in the system's temporary folder, readable by this process alone; raises
  // EReplyFile.
  TReplyFile();
  ~TReplyFile();
  TReplyFile(TReplyFile&& other) noexcept;
  TReplyFile& operator=(TReplyFile&& other) noexcept;
  TReplyFile(const TReplyFile&) = delete;
  TReplyFile& operator=(const TReplyFile&) = delete;

  // Raise EReplyFile when the bytes cannot be written (a full disk).
  void Append(std::string_view bytes);
  // Overwrites bytes already written.
  void WriteAt(uint64_t offset, std::string_view bytes);
  uint64_t Size() const { return size_; }
  // Up to `count` bytes from `offset` (fewer at the end); raises EReplyFile.
  size_t ReadAt(uint64_t offset, void* into, size_t count) const;

private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// What the connection sends for a reply file: the file from its start, then the id's bytes.
// A file that cannot be read any more ends the connection instead of finishing a wrong reply.
std::shared_ptr<IMessageSource> FileReplySource(TReplyFile file, std::string id);

} // namespace pellion
