#pragma once
// The floor of the bulk benchmarks: a plain TLS stream with the agent's TLS context settings and
// session class, no WebSocket. The sink reads a fixed number of bytes per connection and answers
// one byte; the sender times its bytes until that answer.

#include <cstddef>
#include <optional>

namespace pellion::test {

// Serves on a thread of its own for as long as the process lives; returns the port (-1 when it
// cannot listen).
int StartTlsSink(size_t bytesPerConnection);

// Seconds from the first byte sent to the sink's answer; nullopt (and the reason on standard
// error) when the transfer fails.
std::optional<double> TimeTlsTransfer(int port, const void* data, size_t count);

} // namespace pellion::test
