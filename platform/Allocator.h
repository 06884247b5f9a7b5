#pragma once
// Allocator settings for streaming large messages (links, print jobs): pieces of a few MiB come
// from the heap and stay there for reuse instead of being mapped, faulted in page by page and
// given back each time.

namespace pellion {

// Once, at start-up, before other threads run.
void TuneAllocatorForStreams();

// Gives the free memory of every heap back to the system. After a large message: the many
// small blocks of its parse stay with the allocator when freed, which would keep them for good.
void ReleaseFreedMemory();

} // namespace pellion
