#pragma once
// TLS server side over OpenSSL: the context built from the agent's settings and the session of
// one connection. No renegotiation, no client certificates, no session resumption (no cache, no
// tickets): every connection does a full handshake with the current server certificate.

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/AgentException.h"
#include "platform/net/ByteChannel.h"

namespace pellion {

PELLION_EXCEPTION(ETlsError, EAgent);

enum class TlsVersion : uint8_t { SSL2, SSL3, TLS1, TLS11, TLS12, TLS13 };

class TlsVersionSet {
public:
  TlsVersionSet() = default;
  TlsVersionSet(std::initializer_list<TlsVersion> versions) {
    for (auto version : versions)
      Insert(version);
  }
  void Insert(TlsVersion version) { bits_ |= Bit(version); }
  bool Contains(TlsVersion version) const { return (bits_ & Bit(version)) != 0; }
  bool Empty() const { return bits_ == 0; }
  bool operator==(const TlsVersionSet&) const = default;

private:
  static uint8_t Bit(TlsVersion version) { return static_cast<uint8_t>(1u << int(version)); }
  uint8_t bits_ = 0;
};

// The server certificate with its private key, and the certificates that complete its chain.
struct TlsCredentials {
  std::shared_ptr<X509> certificate;
  std::shared_ptr<EVP_PKEY> privateKey;
  std::vector<std::shared_ptr<X509>> chain;

  // Takes over references the caller owns (X509_free / EVP_PKEY_free run when the last user goes).
  static std::shared_ptr<X509> Own(X509* certificate);
  static std::shared_ptr<EVP_PKEY> Own(EVP_PKEY* key);
  // From PEM texts (certificate first, further certificates form the chain).
  static std::shared_ptr<TlsCredentials> FromPem(const std::string& certificatesPem,
                                                 const std::string& privateKeyPem);
};

struct TlsServerSettings {
  TlsVersionSet versions;               // empty: OpenSSL's defaults
  std::vector<std::string> cipherNames; // empty: OpenSSL's defaults; else exactly these suites
  std::shared_ptr<const TlsCredentials> credentials;
};

// An alert seen on a connection: sent by us (remote false) or by the peer.
struct TlsAlert {
  int code = 0;
  bool fatal = false;
  bool remote = false;
};

class TlsServerContext {
public:
  // Raises ETlsError when the settings leave no usable protocol version or suite, or the
  // credentials do not fit together.
  explicit TlsServerContext(const TlsServerSettings& settings);
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;
  SSL_CTX* Native() const { return context_; }

private:
  SSL_CTX* context_ = nullptr;
};

// The TLS end of one accepted connection; the handshake runs inside the first reads.
class TlsSession : public ByteChannel {
public:
  TlsSession(std::shared_ptr<const TlsServerContext> context, TcpSocket& socket);
  ~TlsSession() override;
  // The session owns its SSL object and is bound to its socket: neither copied nor moved.
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  IoStatus Read(void* buffer, size_t count, size_t& done) override;
  IoStatus Write(const void* buffer, size_t count, size_t& done) override;
  bool WaitReady(int timeoutMs) override;
  void Shutdown() override;

  // Alerts seen since the last call (the alert callback only collects them: acting on them
  // inside OpenSSL's call would re-enter it).
  std::vector<TlsAlert> TakeAlerts();
  std::string ProtocolName() const;

private:
  friend class TlsServerContext;
  static void InfoCallbackEntry(const SSL* ssl, int where, int ret);
  IoStatus Outcome(int rc, size_t& done, int value);

  std::shared_ptr<const TlsServerContext> context_;
  TcpSocket& socket_;
  struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  std::unique_ptr<SSL, SslFree> ssl_;
  bool wantWrite_ = false;
  std::vector<TlsAlert> alerts_;
};

// OpenSSL's error queue as one line, emptied.
std::string TakeOpenSslErrors();

} // namespace pellion
