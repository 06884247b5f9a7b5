/*
 * Loopback test servers. An HTTP server, optionally over TLS, records each request and answers it
 * through a handler. A DNS server records each question and answers address queries with one fixed
 * record. A helper builds a throwaway certificate authority and a server certificate with the
 * openssl program. Both servers run a background thread that polls with a 100 ms timeout and
 * rechecks stop_, and their destructors join that thread before closing the socket.
 */
#include "support/LocalHttpServer.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/Process.h"
#include "support/TestSupport.h"

namespace pellion::test {
namespace {

// Port 0 lets the kernel pick the port, which is read back into port; datagram sockets skip
// listen.
int ListenLoopback(int type, int& port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      (type == SOCK_STREAM && listen(fd, 16) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("test server could not listen");
  port = ntohs(address.sin_port);
  return fd;
}

std::string Lower(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads and writes through TLS when `ssl` is set.
struct Channel {
  int fd;
  SSL* ssl;
  long Read(char* buffer, int size) {
    // Returns the bytes read, or 0 or less at end or on error, on both paths.
    return ssl ? SSL_read(ssl, buffer, size) : read(fd, buffer, static_cast<size_t>(size));
  }
  void Write(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      long n = ssl ? SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done))
                   : send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0)
        return;
      done += static_cast<size_t>(n);
    }
  }
};

// Parses one request from `data`; false while it is incomplete.
bool ParseRequest(const std::string& data, HttpRequest& request) {
  // Nothing is parsed until the blank line that ends the head has arrived.
  size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos)
    return false;
  request = HttpRequest{};
  size_t start = 0;
  bool first = true;
  while (start < end) {
    size_t lineEnd = data.find("\r\n", start);
    std::string line = data.substr(start, lineEnd - start);
    start = lineEnd + 2;
    if (first) {
      request.requestLine = line;
      first = false;
      continue;
    }
    request.headerLines.push_back(line);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      // Header names become lowercase keys and values keep their case, minus leading spaces. A
      // repeated name keeps its last value, while headerLines keeps every line.
      size_t valueStart = line.find_first_not_of(' ', colon + 1);
      request.headers[Lower(line.substr(0, colon))] =
          valueStart == std::string::npos ? "" : line.substr(valueStart);
    }
  }
  size_t length = 0;
  std::string contentLength = request.Header("content-length");
  // stoul throws on a length that is not numeric.
  if (!contentLength.empty())
    length = std::stoul(contentLength);
  // A head ending at offset 100 with Content-Length 5 needs 109 bytes; any bytes beyond the body
  // are ignored.
  if (data.size() < end + 4 + length)
    return false;
  request.body = data.substr(end + 4, length);
  return true;
}

} // namespace

LocalHttpServer::LocalHttpServer(Handler handler, const std::string& certificateFile,
                                 const std::string& keyFile)
    : handler_(std::move(handler)) {
  // An empty certificate path leaves tls_ null, so the server speaks plain HTTP.
  if (!certificateFile.empty()) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("test server: bad certificate or key");
    tls_ = context;
  }
  fd_ = ListenLoopback(SOCK_STREAM, port_);
  thread_ = std::thread([this] { Run(); });
}

LocalHttpServer::~LocalHttpServer() {
  // Run and the loops in Serve all see stop_ within one 100 ms poll, so the join returns promptly.
  stop_ = true;
  thread_.join();
  close(fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::vector<HttpRequest> LocalHttpServer::Requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LocalHttpServer::Run() {
  while (!stop_) {
    pollfd waiter{fd_, POLLIN, 0};
    if (poll(&waiter, 1, 100) <= 0)
      continue;
    // Connections are served one after another on this thread, one request each.
    int client = accept(fd_, nullptr, nullptr);
    if (client < 0)
      continue;
    // Counted before serving, so a connection counts even when its handshake or request fails.
    ++connections_;
    Serve(client);
    close(client);
  }
}

void LocalHttpServer::Serve(int client) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    SSL_set_fd(ssl, client);
    // On a failed handshake the queued errors are cleared, so they do not show up in later OpenSSL
    // calls on this thread.
    if (SSL_accept(ssl) != 1) {
      ERR_clear_error();
      SSL_free(ssl);
      return;
    }
  }
  Channel channel{client, ssl};
  std::string data;
  HttpRequest request;
  char buffer[65536];
  bool complete = false;
  while (!stop_ && !complete) {
    pollfd reader{client, POLLIN, 0};
    // OpenSSL may already hold decrypted bytes that would never wake poll, so those are read
    // first.
    if ((!ssl || SSL_pending(ssl) == 0) && poll(&reader, 1, 100) <= 0)
      continue;
    long n = channel.Read(buffer, sizeof buffer);
    if (n <= 0)
      break;
    data.append(buffer, static_cast<size_t>(n));
    complete = ParseRequest(data, request);
  }
  // Recorded before the handler runs, so Requests shows it even while an unanswered connection is
  // held open.
  if (complete) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    std::optional<HttpResponse> response = handler_(request);
    if (response) {
      // The status line always uses the reason phrase Test. Content-Length and Connection: close
      // always follow the handler's own lines.
      std::string head = "HTTP/1.1 " + std::to_string(response->status) + " Test\r\n";
      for (const std::string& line : response->headerLines)
        head += line + "\r\n";
      head += "Content-Length: " + std::to_string(response->body.size()) +
              "\r\nConnection: close\r\n\r\n";
      channel.Write(head + response->body);
    } else {
      // Unanswered: hold the connection until the client gives up or the server stops.
      while (!stop_) {
        pollfd reader{client, POLLIN, 0};
        if (poll(&reader, 1, 100) > 0 && channel.Read(buffer, sizeof buffer) <= 0)
          break;
      }
    }
  }
  if (ssl) {
    // Sends the TLS close notify before freeing.
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
}

LocalDnsServer::LocalDnsServer() {
  fd_ = ListenLoopback(SOCK_DGRAM, port_);
  thread_ = std::thread([this] { Run(); });
}

LocalDnsServer::~LocalDnsServer() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

std::vector<std::string> LocalDnsServer::Questions() {
  std::lock_guard lock(mutex_);
  return questions_;
}

void LocalDnsServer::Run() {
  while (!stop_) {
    pollfd waiter{fd_, POLLIN, 0};
    if (poll(&waiter, 1, 100) <= 0)
      continue;
    // Datagrams longer than 512 bytes are truncated by recvfrom.
    unsigned char query[512];
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    ssize_t n =
        recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    // Anything shorter than the 12-byte header is dropped unanswered.
    if (n < 12)
      continue;
    // The question: labels from byte 12, then type and class.
    size_t at = 12;
    std::string name;
    while (at < static_cast<size_t>(n) && query[at] != 0) {
      size_t length = query[at];
      if (!name.empty())
        name += '.';
      name.append(reinterpret_cast<char*>(query + at + 1), length);
      at += length + 1;
    }
    at += 1;
    // A question that lacks its type and class is dropped unanswered.
    if (at + 4 > static_cast<size_t>(n))
      continue;
    int type = query[at] << 8 | query[at + 1];
    size_t questionEnd = at + 4;
    {
      std::lock_guard lock(mutex_);
      // Recorded as name/A for type 1 and as name/ plus the type number otherwise, such as
      // name/28.
      questions_.push_back(name + (type == 1 ? "/A" : "/" + std::to_string(type)));
    }
    // The reply copies the query's header and question, so the id and question match; the flags
    // and counts are then overwritten.
    std::string answer(reinterpret_cast<char*>(query), questionEnd);
    answer[2] = static_cast<char>(0x81); // response, recursion desired
    answer[3] = static_cast<char>(0x80); // recursion available, no error
    answer[6] = 0;
    answer[7] = type == 1 ? 1 : 0; // answer count
    answer[8] = answer[9] = answer[10] = answer[11] = 0;
    // Type 1 gets one fixed answer record appended; every other type gets an empty answer.
    if (type == 1)
      answer += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\x7F\x00\x00\x01", 16);
    sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
  }
}

HttpsTestCertificates::HttpsTestCertificates() {
  // Kept in folder_, so the files stay on disk while folder_ holds the folder.
  auto folder = std::make_shared<TempDir>("pellion-certs");
  dir_ = folder->Path();
  folder_ = folder;
  auto openssl = [](const std::vector<std::string>& args) {
    ProcessResult result = RunProcess("/usr/bin/openssl", args);
    if (!result.Succeeded())
      throw std::runtime_error("openssl failed: " + result.errorOutput);
  };
  // Two self-signed authorities with their keys; only ca signs the server certificate below, and
  // other-ca signs nothing here.
  for (const char* ca : {"ca", "other-ca"})
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
             dir_ + "/" + ca + "-key.pem", "-out", dir_ + "/" + ca + ".pem", "-subj",
             std::string("/CN=Pellion test ") + ca, "-days", "2"});
  openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", ServerKeyFile(), "-out",
           dir_ + "/server.csr", "-subj", "/CN=localhost"});
  WriteFile(dir_ + "/server.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  // Signed with ca's key; -CAcreateserial writes a serial file into the same folder.
  openssl({"x509", "-req", "-in", dir_ + "/server.csr", "-CA", CAFile(), "-CAkey",
           dir_ + "/ca-key.pem", "-CAcreateserial", "-out", ServerCertificateFile(), "-days", "2",
           "-extfile", dir_ + "/server.ext"});
}

} // namespace pellion::test
