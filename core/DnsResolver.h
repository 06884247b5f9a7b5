#pragma once
// A name resolver of our own that asks DNS servers directly (not the system's name service):
// the fallback when the system resolver could not reach a host.

#include <string>
#include <vector>

namespace pellion {

// The addresses of `host` (IPv4 first, then IPv6, as text), empty when none could be found
// within `timeoutMs`. Never throws.
std::vector<std::string> ResolveWithOwnResolver(const std::string& host, int timeoutMs);

// The servers to ask, as "address[:port]" entries joined by commas; empty (the default) takes
// the name servers of /etc/resolv.conf. Tests point it at their own server.
void SetOwnResolverServers(const std::string& servers);

} // namespace pellion
