#include "platform/Allocator.h"

#include <malloc.h>

namespace pellion {

namespace {
// Larger blocks (whole files of a job) are still mapped of their own.
constexpr int kMapThreshold = 4 * 1024 * 1024;
// Free memory kept at the top of an arena before it is given back.
constexpr int kTrimThreshold = 16 * 1024 * 1024;
} // namespace

void ReleaseFreedMemory() {
  malloc_trim(0);
}

void TuneAllocatorForStreams() {
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

} // namespace pellion
