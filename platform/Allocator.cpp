#include "platform/Allocator.h"

#include <malloc.h>

namespace pellion {

namespace {
// Larger blocks (whole files of a job) are still mapped of their own.
constexpr int kMapThreshold = 4 * 1024 * 1024;
// Free memory kept at the top of an arena before it is given back.
constexpr int kTrimThreshold = 16 * 1024 * 1024;
// Arenas of the allocator: each reserves 64 MiB of address space, and by default one comes for
// almost every busy thread (up to 8 a core), so that many pages' connection threads would take
// GiB of address space for arenas alone.
constexpr int kArenas = 8;
} // namespace

void ReleaseFreedMemory() {
  malloc_trim(0);
}

void TuneAllocatorForStreams() {
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
  mallopt(M_ARENA_MAX, kArenas);
}

} // namespace pellion
