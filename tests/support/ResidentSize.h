#pragma once
// The resident size of a process, for tests that bound what the agent holds.

#include <sys/types.h>

#include <cstdint>

namespace pellion::test {

// A sanitizer keeps freed memory for its checks (and shadows all of it): a resident size then
// says nothing about what the agent holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerHoldsMemory = true;
#else
inline constexpr bool kSanitizerHoldsMemory = false;
#endif

// Lowers this process's peak mark to its present size; false where the kernel cannot.
bool ResetPeakResident();
// This process's highest resident size since it started or since the last reset, in bytes.
int64_t PeakResidentBytes();
// The resident size of process `pid` (0: this one) now, in bytes; -1 when it cannot be read.
int64_t ResidentBytes(pid_t pid = 0);

} // namespace pellion::test
