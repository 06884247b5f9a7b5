#pragma once
// Outgoing TCP connections: connect with a time-out, and sends that loop until every byte is out
// and never raise SIGPIPE.

#include <cstddef>
#include <functional>
#include <string>

namespace pellion {

// Connects to host:port (a name or a numeric address) within timeoutMs. Returns the socket, or -1
// with `error` set to the errno of the failure (ETIMEDOUT when the time ran out; EHOSTUNREACH when
// the name does not resolve). A receiveBufferSize above 0 is the socket's receive buffer, set
// before the connect so that the window the peer is offered fits it.
int ConnectTcp(const std::string& host, int port, int timeoutMs, int& error,
               int receiveBufferSize = 0);

// "host:port" as URLs write it: an IPv6 address in brackets ("[::1]:9100").
std::string TcpEndpointText(const std::string& host, int port);

// Sends everything; returns 0, or the errno of the failed send. With `cancelled`, a send that
// waits for the peer stops as soon as it holds (ECANCELED).
int SendAll(int socket, const void* data, size_t size, const std::function<bool()>& cancelled = {});

} // namespace pellion
