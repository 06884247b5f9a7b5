/*
 * Tests HTTPClient against a LocalHttpServer and a LocalDnsServer. The cases cover GET over HTTP
 * and over TLS with a test CA, gzip decoding, redirects, custom and authorization headers, and IPP
 * URL mapping and posts. They also cover timeouts, a second lookup through the client's own
 * resolver, which schemes may be fetched, and the configured proxy. The fixture points the config
 * at a temporary folder, removes the proxy keys and sends fallback lookups to its DNS server.
 * TearDown resets the resolver and the trusted CA file. Site answers by request path, and Gzip
 * builds the compressed body it serves.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "core/Branding.h"
#include "core/ConfigManager.h"
#include "core/DnsResolver.h"
#include "core/HTTPClient.h"
#include "core/Utils.h"
#include "platform/Base64.h"
#include "platform/Stream.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

using namespace pellion;
using namespace pellion::test;

namespace {

std::string Gzip(const std::string& text) {
  z_stream stream{};
  // 16 + MAX_WBITS makes zlib write a gzip wrapper instead of a raw zlib stream.
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The buffer is 128 bytes larger than the input, which leaves room for a single Z_FINISH call on
  // the repetitive text used here.
  std::string out(text.size() + 128, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // total_out is the compressed length, so the unused tail of the buffer is cut off.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Answers by path: /ok, /missing (404 with a body), /gzip, /redirect (to /ok).
std::optional<HttpResponse> Site(const HttpRequest& request) {
  // The path is the second word of the request line; for example, "GET /ok HTTP/1.1" gives "/ok".
  std::string path = request.requestLine.substr(request.requestLine.find(' ') + 1);
  path = path.substr(0, path.find(' '));
  if (path == "/missing")
    return HttpResponse{404, {"Content-Type: text/plain"}, "no such thing"};
  if (path == "/gzip")
    return HttpResponse{200, {"Content-Encoding: gzip"}, Gzip(std::string(5000, 'z'))};
  if (path == "/redirect")
    return HttpResponse{302, {"Location: /ok"}, ""};
  return HttpResponse{200, {"Content-Type: text/plain"}, "fine " + path};
}

std::string Text(TMemoryStream& stream) {
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

class HTTPClientTest : public ::testing::Test {
protected:
  // With the proxy keys deleted, every request goes direct unless a test sets them again.
  void SetUp() override {
    InitBrandingValues();
    TConfigManager::Initialize(home_ / "pellion.config");
    for (const char* key : {"ProxyHost", "ProxyPort", "ProxyUser", "ProxyPass", "ProxyAuth"})
      TConfigManager::DeleteValue(key);
    // Second attempts ask our own DNS server, never the machine's.
    SetOwnResolverServers("127.0.0.1:" + std::to_string(dns_.Port()));
    // The CA file is reset both here and in TearDown, so no test inherits another's CA.
    HTTPClient::SetTrustedCAFile("");
  }
  void TearDown() override {
    SetOwnResolverServers("");
    HTTPClient::SetTrustedCAFile("");
  }
  TempDir home_;
  LocalDnsServer dns_;
};

} // namespace

// Each path checks one kind of response: a body on 404, transparent gzip decoding, and following a
// redirect to /ok.
TEST_F(HTTPClientTest, GetOverTlsWithTheTestCA) {
  HttpsTestCertificates certificates;
  LocalHttpServer server(Site, certificates.ServerCertificateFile(), certificates.ServerKeyFile());
  std::string base = "https://localhost:" + std::to_string(server.Port());
  HTTPClient::SetTrustedCAFile(certificates.CAFile());
  struct Case {
    const char* path;
    int status;
    std::string body;
  } cases[] = {
      {"/ok", 200, "fine /ok"},
      {"/missing", 404, "no such thing"},
      {"/gzip", 200, std::string(5000, 'z')},
      {"/redirect", 200, "fine /ok"},
  };
  for (const Case& c : cases) {
    TMemoryStream output;
    EXPECT_EQ(HTTPClient().Get(base, c.path, output), c.status) << c.path;
    EXPECT_EQ(Text(output), c.body) << c.path;
  }
  // The first recorded request is the /ok one. It offers gzip and deflate, sends the internal
  // name, version and "Linux" as user-agent, and sends no authorization.
  HttpRequest first = server.Requests().at(0);
  EXPECT_EQ(first.requestLine, "GET /ok HTTP/1.1");
  EXPECT_EQ(first.Header("accept-encoding"), "gzip, deflate");
  EXPECT_EQ(first.Header("user-agent"), InternalName + " " + GetAppVersion() + " Linux");
  EXPECT_EQ(first.Header("authorization"), "");
}

// With a CA that did not sign the server certificate, Get returns 0 and writes nothing. The server
// records no request, since none is sent.
TEST_F(HTTPClientTest, UntrustedCertificateFailsWithoutARequest) {
  HttpsTestCertificates certificates;
  LocalHttpServer server(Site, certificates.ServerCertificateFile(), certificates.ServerKeyFile());
  HTTPClient::SetTrustedCAFile(certificates.OtherCAFile());
  TMemoryStream output;
  EXPECT_EQ(HTTPClient().Get("https://localhost:" + std::to_string(server.Port()), "/ok", output),
            0);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(output.GetSize(), 0);
}

// The custom header text is split into lines, with blanks trimmed and empty lines dropped. Those
// lines follow the Authorization line in their given order.
TEST_F(HTTPClientTest, AuthorizationAndCustomHeadersFollowOurOwnLines) {
  LocalHttpServer server(Site);
  HTTPClient client;
  TMemoryStream output;
  EXPECT_EQ(client.Get("http://127.0.0.1:" + std::to_string(server.Port()), "/ok", output,
                       "Bearer abc", "X-One: 1\r\n\r\n   X-Two: 2  \n"),
            200);
  auto lines = server.Requests().at(0).headerLines;
  auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  // at returns lines.size() for a line that is absent, so this first proves that X-Two was sent.
  ASSERT_LT(at("X-Two: 2"), static_cast<long>(lines.size()));
  EXPECT_EQ(at("X-Two: 2"), at("X-One: 1") + 1);
  EXPECT_LT(at("Authorization: Bearer abc"), at("X-One: 1"));
  EXPECT_EQ(client.CustomHeaders(), (std::vector<std::string>{"X-One: 1", "X-Two: 2"}));
}

// CR, LF and CRLF each end a line. Each SetCustomHeaders call replaces the earlier list rather
// than adding to it.
TEST(HTTPClient, CustomHeaderLines) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  } cases[] = {
      {"A: 1\r\n\r\n  B: 2  ", {"A: 1", "B: 2"}},
      {"A: 1\rB: 2\nC: 3\r\nD: 4", {"A: 1", "B: 2", "C: 3", "D: 4"}},
      {"", {}},
      {"\r\n \n", {}},
  };
  for (const Case& c : cases) {
    HTTPClient client;
    client.SetCustomHeaders("Old: x");
    client.SetCustomHeaders(c.text);
    EXPECT_EQ(client.CustomHeaders(), c.lines) << c.text;
  }
}

// ipp and ipps become http and https regardless of letter case, and ipp without a port gets 631.
// "ipp" elsewhere in the host, path or query is left alone, and http or https URLs pass through
// unchanged.
TEST(HTTPClient, IPPSchemesAreMapped) {
  struct Case {
    const char* url;
    const char* mapped;
  } cases[] = {
      {"ipp://host/printers/x", "http://host:631/printers/x"},
      {"ipps://host:8631/printers/x", "https://host:8631/printers/x"},
      {"IPP://host/printers/shipping?a=1", "http://host:631/printers/shipping?a=1"},
      {"ipp://shipping.ippland/ipp/print", "http://shipping.ippland:631/ipp/print"},
      {"http://host/printers/ipp", "http://host/printers/ipp"},
      {"https://host:8443/x", "https://host:8443/x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HTTPClient::MapIPPURL(c.url), c.mapped) << c.url;
}

// Basic authorization is sent only when both the user and the password are non-empty.
TEST_F(HTTPClientTest, PostIPPSendsTheBodyWithBasicAuthorisation) {
  LocalHttpServer server([](const HttpRequest&) {
    return HttpResponse{200, {"Content-Type: application/ipp"}, std::string("\x02\x00\x00\x00", 4)};
  });
  std::string url = "ipp://127.0.0.1:" + std::to_string(server.Port()) + "/printers/shipping";
  std::vector<uint8_t> body = {1, 2, 0, 2};
  IPPResult result = HTTPClient().PostIPP(url, 20000, "ann", "s3cret", body);
  EXPECT_EQ(result.ResponseCode, 200);
  EXPECT_EQ(result.ResponseData, (std::vector<uint8_t>{2, 0, 0, 0}));
  HTTPClient().PostIPP(url, 20000, "ann", "", body);
  HTTPClient().PostIPP(url, 20000, "", "s3cret", body);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].requestLine, "POST /printers/shipping HTTP/1.1");
  EXPECT_EQ(requests[0].body, std::string("\x01\x02\x00\x02", 4));
  EXPECT_EQ(requests[0].Header("content-type"), "application/ipp");
  EXPECT_EQ(requests[0].Header("accept"), "application/ipp");
  EXPECT_EQ(requests[0].Header("authorization"), "Basic " + Base64Encode("ann:s3cret"));
  EXPECT_EQ(requests[1].Header("authorization"), "");
  EXPECT_EQ(requests[2].Header("authorization"), "");
}

// A server that accepts the request but never answers gives response code 0 and no data. A single
// connection shows that PostIPP does not retry after the timeout.
TEST_F(HTTPClientTest, AServerThatNeverAnswersGetsOneAttempt) {
  LocalHttpServer server([](const HttpRequest&) { return std::nullopt; });
  IPPResult result = HTTPClient().PostIPP(
      "http://127.0.0.1:" + std::to_string(server.Port()) + "/ipp", 1000, "", "", {1, 2, 3});
  EXPECT_EQ(result.ResponseCode, 0);
  EXPECT_TRUE(result.ResponseData.empty());
  EXPECT_EQ(server.Connections(), 1);
  EXPECT_EQ(server.Requests().size(), 1u);
}

// The .invalid name fails in the system resolver, so the client asks the fixture's DNS server for
// an A record. It then connects to that answer while keeping the original name and port in the
// Host header.
TEST_F(HTTPClientTest, SecondAttemptThroughOurOwnResolver) {
  LocalHttpServer server(Site);
  TMemoryStream output;
  // The system cannot resolve .invalid names; our DNS server answers 127.0.0.1.
  std::string base = "http://printer.pellion-test.invalid:" + std::to_string(server.Port());
  EXPECT_EQ(HTTPClient().Get(base, "/ok", output), 200);
  EXPECT_EQ(Text(output), "fine /ok");
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("host"),
            "printer.pellion-test.invalid:" + std::to_string(server.Port()));
  auto questions = dns_.Questions();
  EXPECT_NE(std::find(questions.begin(), questions.end(), "printer.pellion-test.invalid/A"),
            questions.end());
}

TEST_F(HTTPClientTest, UnreachableHostGivesZero) {
  // FreeLocalPort gives a port with no listener, so both Get and PostIPP must return 0.
  int closedPort = FreeLocalPort();
  TMemoryStream output;
  EXPECT_EQ(HTTPClient().Get("http://127.0.0.1:" + std::to_string(closedPort), "/", output), 0);
  EXPECT_EQ(HTTPClient()
                .PostIPP("ipp://127.0.0.1:" + std::to_string(closedPort) + "/p", 2000, "", "", {1})
                .ResponseCode,
            0);
}

// A file URL gives 0 and writes nothing to the output, even though the file exists.
TEST_F(HTTPClientTest, OnlyHttpAndHttpsAreFetched) {
  WriteFile(home_ / "secret.txt", "secret");
  TMemoryStream output;
  EXPECT_EQ(HTTPClient().Get("file://" + home_.Path(), "/secret.txt", output), 0);
  EXPECT_EQ(output.GetSize(), 0);
}

TEST_F(HTTPClientTest, ConfiguredProxy) {
  // The proxy answers itself: 407 unless it gets the right Basic credentials.
  std::string expected = "Basic " + Base64Encode("pat:pr0xy");
  LocalHttpServer proxy([expected](const HttpRequest& request) {
    if (request.Header("proxy-authorization") != expected)
      return HttpResponse{407, {"Proxy-Authenticate: Basic realm=\"test\""}, "who?"};
    return HttpResponse{200, {}, "via proxy " + request.requestLine};
  });
  LocalHttpServer direct(Site);
  std::string target = "http://127.0.0.1:" + std::to_string(direct.Port());
  // Fetches /x from the direct server's URL and returns the status, handing back the body through
  // the reference.
  auto get = [&](std::string& body) {
    TMemoryStream output;
    int status = HTTPClient().Get(target, "/x", output);
    body = Text(output);
    return status;
  };
  struct Case {
    const char* host;
    const char* auth;
    int status;
  } cases[] = {
      {"127.0.0.1", "BASIC", 200},
      {"127.0.0.1", "Basic", 407}, // compared case-sensitively: no scheme, no credentials
      {"127.0.0.1", "ntlm", 407},
      {"127.0.0.1", "", 407},
      {"", "BASIC", 200}, // no proxy host: direct, whatever the other keys say
  };
  // All five proxy keys are set for every case; only the host and the auth scheme differ.
  for (const Case& c : cases) {
    TConfigManager::SetValue("ProxyHost", c.host);
    TConfigManager::SetValue("ProxyPort", std::to_string(proxy.Port()));
    TConfigManager::SetValue("ProxyUser", "pat");
    TConfigManager::SetValue("ProxyPass", "pr0xy");
    TConfigManager::SetValue("ProxyAuth", c.auth);
    std::string body;
    EXPECT_EQ(get(body), c.status) << c.host << " " << c.auth;
    if (c.status == 200) {
      // Through the proxy, the request line carries the full target URL. Without a proxy host, the
      // direct server answers instead.
      EXPECT_EQ(body, *c.host ? "via proxy GET " + target + "/x HTTP/1.1" : "fine /x");
    }
  }
  // Only the case without a proxy host reaches the direct server.
  EXPECT_EQ(direct.Requests().size(), 1u);
}
