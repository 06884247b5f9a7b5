#pragma once
// Generous waits for what another process does: no timing is asserted, the limits only keep a
// broken run from hanging.

#include <chrono>
#include <functional>
#include <string>

namespace pellion::test {

// Polls `condition` until it holds (true) or the time is up (false).
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Something accepts TCP connections on 127.0.0.1:port right now.
bool PortAcceptsConnections(int port);

} // namespace pellion::test
