#pragma once
// Where a scan's file goes while it is written: into memory, or into the reply file it is sent
// from (so that a multi-page file is never held whole). The writers of multi-page TIFF and PDF
// files write through it and do no I/O of their own.

#include <cstdint>
#include <string>
#include <string_view>

#include "server/FileReply.h"

namespace pellion {

class IFileSink {
public:
  virtual ~IFileSink() = default;
  virtual void Append(std::string_view bytes) = 0;
  // Overwrites bytes already written.
  virtual void WriteAt(uint64_t offset, std::string_view bytes) = 0;
  virtual uint64_t Size() const = 0;
};

class TMemorySink : public IFileSink {
public:
  void Append(std::string_view bytes) override { bytes_ += bytes; }
  void WriteAt(uint64_t offset, std::string_view bytes) override {
    bytes_.replace(static_cast<size_t>(offset), bytes.size(), bytes);
  }
  uint64_t Size() const override { return bytes_.size(); }
  std::string Take() { return std::move(bytes_); }

private:
  std::string bytes_;
};

// Raises EReplyFile when the disk takes no more.
class TReplyFileSink : public IFileSink {
public:
  explicit TReplyFileSink(TReplyFile& file) : file_(file) {}
  void Append(std::string_view bytes) override { file_.Append(bytes); }
  void WriteAt(uint64_t offset, std::string_view bytes) override { file_.WriteAt(offset, bytes); }
  uint64_t Size() const override { return file_.Size(); }

private:
  TReplyFile& file_;
};

} // namespace pellion
