/*
 * Forwards each call to the inner stream, bounded by the window: reads stop at end, and seeks turn
 * window offsets into inner positions by adding start, then report the inner result minus start.
 */
#include "core/OstFileStream.h"

#include <algorithm>

namespace pellion {

TOstFileStream::TOstFileStream(TStream& inner, int32_t start, int32_t end)
    : inner_(inner), start_(start), end_(end) {}

TOstFileStream::TOstFileStream(std::shared_ptr<TStream> inner, int32_t start, int32_t end)
    : keepAlive_(std::move(inner)), inner_(*keepAlive_), start_(start), end_(end) {}

int64_t TOstFileStream::GetSize() {
  return IsWholeStream() ? inner_.GetSize() : end_ - start_;
}

int32_t TOstFileStream::Read(void* buffer, int32_t count) {
  if (IsWholeStream())
    return inner_.Read(buffer, count);
  // Window [100, 150) with the inner stream at 140 leaves 10 bytes, so a request for 64 reads at
  // most 10.
  int64_t left = end_ - inner_.GetPosition();
  if (left <= 0)
    return 0;
  return inner_.Read(buffer, static_cast<int32_t>(std::min<int64_t>(count, left)));
}

int64_t TOstFileStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t innerPosition = 0;
  switch (origin) {
  case SeekOrigin::Beginning:
    innerPosition = inner_.Seek(start_ + offset, SeekOrigin::Beginning);
    break;
  case SeekOrigin::Current:
    innerPosition = inner_.Seek(offset, SeekOrigin::Current);
    break;
  // Offset -4 on window [100, 150) seeks the inner stream to 146 and reports 46.
  case SeekOrigin::End:
    innerPosition = IsWholeStream() ? inner_.Seek(offset, SeekOrigin::End)
                                    : inner_.Seek(end_ + offset, SeekOrigin::Beginning);
    break;
  }
  return innerPosition - start_;
}

} // namespace pellion
