#pragma once
// The agent's outgoing HTTP client: a GET into a stream (document downloads) and an IPP POST
// (the IPP relay), with the configured proxy, standard certificate checks, compression,
// redirects and a second attempt through our own name resolver.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pellion {

class TStream;

// The HTTP status of a response, 0 when no response was received.
using HTTPResult = int32_t;

struct IPPResult {
  std::vector<uint8_t> ResponseData; // the body as received
  int32_t ResponseCode = 0;          // the HTTP status, 0 when no response came
};

class HTTPClient {
public:
  // Extra header lines for every later request: one per line of `text` (CR, LF or CR LF),
  // blanks trimmed at both ends, empty lines dropped.
  void SetCustomHeaders(const std::string& text);
  const std::vector<std::string>& CustomHeaders() const { return headers_; }

  // GET of baseURL immediately followed by path; the body (any status) goes to `output`, which
  // is neither rewound nor freed. `authorization`, when set, is sent as the Authorization header
  // exactly as given.
  HTTPResult Get(const std::string& baseURL, const std::string& path, TStream& output,
                 const std::string& authorization = "", const std::string& customHeaders = "");

  // Asked before a redirection is followed, with the target URL; it raises to end the request
  // there (the raise reaches the caller).
  using RedirectCheck = std::function<void(const std::string& targetURL)>;

  // POST of an IPP request; ipp:// and ipps:// are sent over http and https (port 631 when the
  // URL names none). Basic authorisation when both user name and password are given. With
  // `checkRedirect`, every redirection is shown to it before anything goes to its target.
  IPPResult PostIPP(const std::string& url, int32_t timeoutMs, const std::string& userName,
                    const std::string& password, const std::vector<uint8_t>& body,
                    const RedirectCheck& checkRedirect = {});

  // The URL that PostIPP sends to (the scheme mapping alone).
  static std::string MapIPPURL(const std::string& url);
  // "<internal name> <a.b.c.d> Linux"
  static std::string UserAgent();

  // Trust anchors for certificate checks: empty (the default) uses the system's store. Tests
  // point it at their own CA.
  static void SetTrustedCAFile(const std::string& path);

private:
  std::vector<std::string> headers_;
};

} // namespace pellion
