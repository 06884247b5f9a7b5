/*
 * Sends HTTP requests through libcurl for two callers: Get streams a body into a TStream, and
 * PostIPP posts an IPP message and buffers the answer. Both build a Request, with our headers
 * first and the stored custom lines after them, and hand it to Send. Send either lets curl follow
 * redirections or follows them itself, so that each target can be checked first. SendOnce makes
 * one attempt and, only when nothing of the request went out, a second one with addresses pinned
 * from the agent's own resolver. Each attempt uses a new curl handle and reads the proxy settings
 * afresh, while the trusted CA path and curl's global initialisation are shared across threads.
 */
#include "core/HTTPClient.h"

#include <curl/curl.h>

#include <functional>
#include <memory>
#include <mutex>

#include "platform/Text.h"
#include "core/Branding.h"
#include "core/ConfigManager.h"
#include "core/DnsResolver.h"
#include "core/Utils.h"
#include "platform/AgentException.h"
#include "platform/Base64.h"
#include "platform/Stream.h"

namespace pellion {

PELLION_EXCEPTION(EHTTPClient, EAgent);

namespace {

// The default time-out for a GET. It bounds the connection and also sets the slowest transfer that
// is allowed.
constexpr int getTimeoutMs = 20000;
// Used both by curl's own following and by the checked loop in Send, so both stop a chain at the
// same length.
constexpr long maximumRedirects = 20;
// The port used for a proxy when neither the settings nor the proxy address give one.
constexpr long defaultProxyPort = 1080;

std::mutex caMutex;
std::string trustedCAFile;

struct Url {
  std::string scheme, host, port;
};

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

UrlHandle ParseUrl(const std::string& url) {
  UrlHandle handle(curl_url(), &curl_url_cleanup);
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK)
    throw EHTTPClient("Invalid URL: " + url);
  return handle;
}

// Returns an empty string when the part is absent, such as a port the URL does not write.
std::string UrlPart(CURLU* handle, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, flags) != CURLUE_OK)
    return {};
  std::string value = text;
  curl_free(text);
  return value;
}

Url SplitUrl(const std::string& url) {
  UrlHandle handle = ParseUrl(url);
  return Url{UrlPart(handle.get(), CURLUPART_SCHEME), UrlPart(handle.get(), CURLUPART_HOST),
             UrlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)};
}

struct Request {
  std::string url;
  const std::vector<uint8_t>* postBody = nullptr; // null: GET
  std::vector<std::string> headers;               // ours first, then the custom lines
  int timeoutMs = getTimeoutMs;
  std::function<void(const char* data, size_t size)> sink;
  // Set: redirections are followed here, one by one, after this check (curl follows none).
  HTTPClient::RedirectCheck checkRedirect;
};

struct Attempt {
  CURLcode code = CURLE_OK;
  long status = 0;
  bool requestSent = false;
  std::string redirectURL; // where a redirection that was not followed points
};

bool IsRedirectStatus(long status) {
  return status >= 300 && status < 400;
}

// This is curl's write callback. An exception from the sink must not cross curl's C code, so it is
// caught here; returning less than was offered makes curl end the transfer with a write error
// instead.
size_t WriteBody(char* data, size_t size, size_t count, void* userData) {
  auto* request = static_cast<const Request*>(userData);
  try {
    request->sink(data, size * count);
    return size * count;
  } catch (...) {
    return 0; // aborts the transfer with a write error
  }
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  // On failure the earlier list stays intact, and the destructor frees it.
  void Add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown)
      throw EHTTPClient("Out of memory");
    list = grown;
  }
};

// The settings are read at every attempt, so a changed proxy applies from the next request on.
void ConfigureProxy(CURL* curl) {
  std::string host = TConfigManager::GetValue("ProxyHost", "");
  if (host.empty()) {
    // Explicitly none: the proxy variables of the environment are not ours to follow.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    return;
  }
  curl_easy_setopt(curl, CURLOPT_PROXY, host.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  curl_easy_setopt(curl, CURLOPT_PROXYPORT,
                   static_cast<long>(TConfigManager::GetValue("ProxyPort", 0)));
  std::string scheme = TConfigManager::GetValue("ProxyAuth", "");
  // Any other value, an empty one included, leaves the function before any proxy credentials are
  // set.
  unsigned long auth = scheme == "NTLM"     ? CURLAUTH_NTLM
                       : scheme == "DIGEST" ? CURLAUTH_DIGEST
                       : scheme == "BASIC"  ? CURLAUTH_BASIC
                                            : CURLAUTH_NONE;
  if (auth == CURLAUTH_NONE)
    return;
  curl_easy_setopt(curl, CURLOPT_PROXYAUTH, auth);
  curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, TConfigManager::GetValue("ProxyUser", "").c_str());
  curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, TConfigManager::GetValue("ProxyPass", "").c_str());
}

// The host and port that curl resolves for this request: the proxy's when one is configured.
std::pair<std::string, std::string> ResolvedEndpoint(const Url& url) {
  std::string proxy = TConfigManager::GetValue("ProxyHost", "");
  if (proxy.empty())
    return {url.host, url.port};
  UrlHandle handle = ParseUrl(proxy.find("://") == std::string::npos ? "http://" + proxy : proxy);
  int port = TConfigManager::GetValue("ProxyPort", 0);
  std::string written = UrlPart(handle.get(), CURLUPART_PORT);
  return {UrlPart(handle.get(), CURLUPART_HOST), port > 0 ? std::to_string(port)
                                                 : !written.empty()
                                                     ? written
                                                     : std::to_string(defaultProxyPort)};
}

Attempt Perform(const Request& request, const Url& url, const std::vector<std::string>& resolve) {
  // A new easy handle for each attempt, so nothing from a failed attempt carries over into the
  // second one.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), &curl_easy_cleanup);
  if (!handle)
    throw EHTTPClient("Cannot create an HTTP client");
  CURL* curl = handle.get();
  SList headers, resolveList;
  for (const std::string& line : request.headers)
    headers.Add(line);
  for (const std::string& entry : resolve)
    resolveList.Add(entry);

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Only http and https are allowed, both for the request and for any redirection curl follows.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // With a redirect check curl follows nothing, and Send follows each redirection after checking
  // it.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.checkRedirect ? 0L : 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, maximumRedirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  {
    std::lock_guard<std::mutex> lock(caMutex);
    if (!trustedCAFile.empty())
      curl_easy_setopt(curl, CURLOPT_CAINFO, trustedCAFile.c_str());
  }
  if (AsciiLowerCase(url.scheme) == "https" && !IsIPv4Address(url.host))
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0));
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeoutMs));
  // The time-out also bounds every wait for data: less than a byte a second for that long ends
  // the attempt.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // The seconds are rounded up: a 1500 ms time-out allows 2 s below one byte a second.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>((request.timeoutMs + 999) / 1000));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, HTTPClient::UserAgent().c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  // Only the second attempt has entries. They pin the host and port to the given addresses in
  // place of curl's own resolution.
  if (resolveList.list)
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolveList.list);
  ConfigureProxy(curl);
  if (request.postBody) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl does not copy the body, so it must stay alive until curl_easy_perform returns; the
    // caller's vector does.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.postBody->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.postBody->size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
  // The callback reaches the sink through the request, which outlives the perform call.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &request);

  Attempt attempt;
  attempt.code = curl_easy_perform(curl);
  // The status stays 0 when no response arrived. An HTTP error status is not a curl failure here,
  // so a 404 comes back with CURLE_OK.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &attempt.status);
  char* location = nullptr;
  // The target of a redirection that curl did not follow. Send uses it when it follows
  // redirections itself.
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    attempt.redirectURL = location;
  long requestSize = 0;
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &requestSize);
  curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  // Either value shows that the attempt got as far as the transfer, so part of the request may
  // have reached the server.
  attempt.requestSent = requestSize > 0 || pretransfer > 0;
  return attempt;
}

// One attempt, and a second one through our own resolver when the first failed before any
// byte of the request went out (resolution, connection, TLS). A request that was sent is never
// sent again: an IPP print request sent twice prints twice.
Attempt SendOnce(const Request& request, const std::string& decidingUrl) {
  static std::once_flag initialised;
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  // The host and port come from the deciding URL. For Get that is the base URL, not the full
  // request URL.
  Url url = SplitUrl(decidingUrl);
  Attempt first = Perform(request, url, {});
  if (first.code == CURLE_OK || first.requestSent)
    return first;
  // Through a proxy the name to resolve is the proxy's, since curl connects to the proxy and not
  // to the target.
  auto [host, port] = ResolvedEndpoint(url);
  std::vector<std::string> addresses = ResolveWithOwnResolver(host, request.timeoutMs);
  if (addresses.empty())
    return first;
  std::string entry = host + ":" + port + ":";
  for (size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0)
      entry += ",";
    bool ipv6 = addresses[i].find(':') != std::string::npos;
    entry += ipv6 ? "[" + addresses[i] + "]" : addresses[i];
  }
  // The second attempt's result is returned as it is, even when it fails too.
  return Perform(request, url, {entry});
}

// The status of the request's answer, 0 when none came. A checked request follows its
// redirections here as curl would (a POST answered with 301, 302 or 303 becomes a GET), each
// target shown to the check before anything is sent there.
int32_t Send(Request request, std::string decidingUrl) {
  // Without a check, curl follows redirections itself. The status of the last answer is returned,
  // or 0 when curl failed.
  if (!request.checkRedirect) {
    Attempt attempt = SendOnce(request, decidingUrl);
    return attempt.code == CURLE_OK ? static_cast<int32_t>(attempt.status) : 0;
  }
  // The body of a redirection that is followed is nobody's answer: each answer is kept apart
  // until it is known to be the last.
  auto answerSink = request.sink;
  std::string body;
  // The lambda writes into body in this frame. Because request is a copy, the caller's own Request
  // is untouched.
  request.sink = [&body](const char* data, size_t size) { body.append(data, size); };
  for (long redirects = 0;; ++redirects) {
    body.clear();
    Attempt attempt = SendOnce(request, decidingUrl);
    if (attempt.code != CURLE_OK)
      return 0;
    // A 3xx without a target counts as the final answer, like any other status, and its body goes
    // to the caller's sink.
    if (!IsRedirectStatus(attempt.status) || attempt.redirectURL.empty()) {
      answerSink(body.data(), body.size());
      return static_cast<int32_t>(attempt.status);
    }
    // After 20 followed redirections, a 21st one ends the request with 0.
    if (redirects == maximumRedirects)
      return 0; // as curl ends a chain that is too long
    // An exception from the check is not caught here and reaches the caller, before anything has
    // been sent to the target.
    request.checkRedirect(attempt.redirectURL);
    // 307 and 308 keep the method and the body, so the POST is repeated at the new target.
    if (attempt.status == 301 || attempt.status == 302 || attempt.status == 303)
      request.postBody = nullptr;
    // The deciding URL moves as well, so the next attempt's fallback resolution uses the new host.
    request.url = decidingUrl = attempt.redirectURL;
  }
}

} // namespace

// Replaces the stored lines, which each later Get and PostIPP appends after its own headers. For
// example, "A: 1\r\n\r\nB: 2" gives A: 1 and B: 2, because CR LF counts as one break and the empty
// line between them is dropped.
void HTTPClient::SetCustomHeaders(const std::string& text) {
  headers_.clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    std::string line = TrimControlsAndBlanks(
        text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!line.empty())
      headers_.push_back(line);
    if (end == std::string::npos)
      break;
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
}

std::string HTTPClient::UserAgent() {
  return InternalName + " " + GetAppVersion() + " Linux";
}

void HTTPClient::SetTrustedCAFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(caMutex);
  trustedCAFile = path;
}

std::string HTTPClient::MapIPPURL(const std::string& url) {
  UrlHandle handle = ParseUrl(url);
  std::string scheme = AsciiLowerCase(UrlPart(handle.get(), CURLUPART_SCHEME));
  if (scheme != "ipp" && scheme != "ipps")
    return url;
  if (UrlPart(handle.get(), CURLUPART_PORT).empty())
    curl_url_set(handle.get(), CURLUPART_PORT, "631", 0);
  curl_url_set(handle.get(), CURLUPART_SCHEME, scheme == "ipp" ? "http" : "https", 0);
  return UrlPart(handle.get(), CURLUPART_URL);
}

HTTPResult HTTPClient::Get(const std::string& baseURL, const std::string& path, TStream& output,
                           const std::string& authorization, const std::string& customHeaders) {
  // A non-empty customHeaders replaces the stored lines for this request and every later one; an
  // empty one keeps them.
  if (!customHeaders.empty())
    SetCustomHeaders(customHeaders);
  Request request;
  // baseURL and path are joined without adding or removing a slash.
  request.url = baseURL + path;
  if (!authorization.empty())
    request.headers.push_back("Authorization: " + authorization);
  request.headers.insert(request.headers.end(), headers_.begin(), headers_.end());
  request.sink = [&output](const char* data, size_t size) {
    output.WriteBuffer(data, static_cast<int64_t>(size));
  };
  // No redirect check is set, so curl follows redirections itself, and baseURL decides the host
  // for the fallback resolution.
  return Send(request, baseURL);
}

IPPResult HTTPClient::PostIPP(const std::string& url, int32_t timeoutMs,
                              const std::string& userName, const std::string& password,
                              const std::vector<uint8_t>& body,
                              const RedirectCheck& checkRedirect) {
  IPPResult result;
  Request request;
  request.url = MapIPPURL(url);
  request.postBody = &body;
  request.timeoutMs = timeoutMs;
  request.headers = {"Content-Type: application/ipp", "Accept: application/ipp",
                     // IPP servers need not answer 100-continue; send the body at once.
                     "Expect:"};
  // Credentials are sent only when both are given; with either one missing, no Authorization
  // header goes out.
  if (!userName.empty() && !password.empty())
    request.headers.push_back("Authorization: Basic " + Base64Encode(userName + ":" + password));
  request.headers.insert(request.headers.end(), headers_.begin(), headers_.end());
  request.sink = [&result](const char* data, size_t size) {
    result.ResponseData.insert(result.ResponseData.end(), data, data + size);
  };
  request.checkRedirect = checkRedirect;
  // The deciding URL is the mapped one, so the fallback resolution uses its http or https port.
  result.ResponseCode = Send(request, request.url);
  return result;
}

} // namespace pellion
