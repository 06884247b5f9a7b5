#pragma once
// How a process that plays the agent starts: the agent's main and every benchmark agent call it
// first, so that what the benchmarks measure (memory above all) is what the agent does.

namespace pellion {

// Once, before any other thread runs: a peer that goes away shows up as a failed send instead
// of killing the process, the allocator is tuned for streams, the branding values are set.
void StartAgentProcess();

} // namespace pellion
