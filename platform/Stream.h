#pragma once
// Byte streams: the abstract stream that windows, memory buffers and files share.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/AgentException.h"
#include "platform/ByteBuffer.h"

namespace pellion {

PELLION_EXCEPTION(EStreamError, EAgent);

enum class SeekOrigin { Beginning, Current, End };

class TStream {
public:
  virtual ~TStream() = default;
  virtual int64_t GetSize() = 0;
  virtual void SetSize(int64_t size);
  // Delivers at most `count` bytes from the position; 0 at the end.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count);
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;

  int64_t GetPosition() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(int64_t position) { Seek(position, SeekOrigin::Beginning); }
  // Reads exactly `count` bytes or throws.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies `count` bytes (everything from position 0 when count is 0) from `source`; returns
  // the number copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  explicit TMemoryStream(ByteBuffer bytes) : bytes_(std::move(bytes)) {}
  explicit TMemoryStream(const std::vector<uint8_t>& bytes);
  int64_t GetSize() override { return static_cast<int64_t>(bytes_.Size()); }
  void SetSize(int64_t size) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;

  ByteBuffer& Bytes() { return bytes_; }
  const ByteBuffer& Bytes() const { return bytes_; }
  void Clear() {
    bytes_.Clear();
    position_ = 0;
  }

private:
  ByteBuffer bytes_;
  int64_t position_ = 0;
};

class TFileStream : public TStream {
public:
  enum class Mode { Read, Create, ReadWrite };
  // Create makes a new file or truncates an existing one (mode 0600, symlinks not followed).
  TFileStream(const std::string& path, Mode mode);
  ~TFileStream() override;
  int64_t GetSize() override;
  void SetSize(int64_t size) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  const std::string& Path() const { return path_; }

private:
  std::string path_;
  int fd_ = -1;
};

} // namespace pellion
