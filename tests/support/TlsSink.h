#pragma once
// The floor of the bulk benchmarks: a plain TLS stream with the agent's TLS context settings and
// session class, no WebSocket. The sink reads a fixed number of bytes per connection and answers
// one byte; the sender times its bytes until that answer. The source, the other way round, sends
// a fixed number of bytes per connection once the client's first byte has come.

#include <cstddef>
#include <optional>

namespace pellion::test {

// Serves on a thread of its own for as long as the process lives; returns the port (-1 when it
// cannot listen).
int StartTlsSink(size_t bytesPerConnection);

// Seconds from the first byte sent to the sink's answer; nullopt (and the reason on standard
// error) when the transfer fails.
std::optional<double> TimeTlsTransfer(int port, const void* data, size_t count);

// As the sink, the other way: each connection gets `bytesPerConnection` bytes of a repeated
// pattern once its first byte has come.
int StartTlsSource(size_t bytesPerConnection);

// Seconds from the byte that starts the source to the last byte of `count` received.
std::optional<double> TimeTlsReceive(int port, size_t count);

} // namespace pellion::test
