#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (a free port) for client tests, plain or over TLS: each
// connection carries one request, which the handler answers (or leaves unanswered), and every
// request is recorded as received.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pellion::test {

struct HttpRequest {
  std::string requestLine;                    // "GET /x HTTP/1.1"
  std::vector<std::string> headerLines;       // as received, in order
  std::map<std::string, std::string> headers; // lower-case names
  std::string body;
  std::string Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct HttpResponse {
  int status = 200;
  std::vector<std::string> headerLines; // besides Content-Length and Connection
  std::string body;
};

class LocalHttpServer {
public:
  // Returns nothing to leave the request unanswered (the connection stays open until the peer
  // gives up).
  using Handler = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

  // TLS when certificate and key (PEM files) are given.
  explicit LocalHttpServer(Handler handler, const std::string& certificateFile = "",
                           const std::string& keyFile = "");
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int Port() const { return port_; }
  std::vector<HttpRequest> Requests();
  int Connections() const { return connections_; }

private:
  void Run();
  void Serve(int client);

  Handler handler_;
  void* tls_ = nullptr; // SSL_CTX
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

// A DNS server on 127.0.0.1 (UDP, a free port) that answers every A question with 127.0.0.1 and
// every other question with no records.
class LocalDnsServer {
public:
  LocalDnsServer();
  ~LocalDnsServer();
  int Port() const { return port_; }
  std::vector<std::string> Questions();

private:
  void Run();
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> questions_;
  std::thread thread_;
};

// A test CA and a server certificate it signed for localhost and 127.0.0.1, made with the
// openssl command in a private folder; plus a second CA that signed nothing here.
class HttpsTestCertificates {
public:
  HttpsTestCertificates();
  std::string CAFile() const { return dir_ + "/ca.pem"; }
  std::string OtherCAFile() const { return dir_ + "/other-ca.pem"; }
  std::string ServerCertificateFile() const { return dir_ + "/server.pem"; }
  std::string ServerKeyFile() const { return dir_ + "/server-key.pem"; }

private:
  std::shared_ptr<void> folder_;
  std::string dir_;
};

} // namespace pellion::test
