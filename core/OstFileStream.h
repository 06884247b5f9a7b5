#pragma once
// A read-only window [start, end) over another stream, without copying: the nested parts of a
// binary message are read through windows over the one received buffer.
//
// The window keeps no position of its own: its position is the inner position minus start, so
// windows over the same inner stream share one position and every reader seeks before it reads.
// Bounds are not checked here; the creators derive them from sizes they have checked.

#include <cstdint>
#include <memory>

#include "platform/Stream.h"

namespace pellion {

class TOstFileStream : public TStream {
public:
  // start == end == 0: the window is the whole inner stream. The inner stream must outlive the
  // window.
  TOstFileStream(TStream& inner, int32_t start, int32_t end);
  // The same, keeping the inner stream alive for as long as the window lives.
  TOstFileStream(std::shared_ptr<TStream> inner, int32_t start, int32_t end);

  int64_t GetSize() override;
  // Bounded by the window's end; 0 at or past it.
  int32_t Read(void* buffer, int32_t count) override;
  // Not clamped: a seek outside the window moves the inner stream there.
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  // Size changes and writes are refused by the stream base (EStreamError).

  int32_t Start() const { return start_; }
  int32_t End() const { return end_; }

private:
  bool IsWholeStream() const { return start_ == 0 && end_ == 0; }

  std::shared_ptr<TStream> keepAlive_;
  TStream& inner_;
  int32_t start_;
  int32_t end_;
};

} // namespace pellion
