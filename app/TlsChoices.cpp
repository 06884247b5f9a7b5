/*
 * Supplies the TLS choices of the settings form. Default versions are read from a fresh OpenSSL
 * server context. Default suites are the server's list, filtered to those FindCipherSuite knows.
 * Each suite is graded from 1 to 6.
 */
#include "app/TlsChoices.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <memory>

namespace pellion {

namespace {

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> DefaultServerContext() {
  return {SSL_CTX_new(TLS_server_method()), &SSL_CTX_free};
}

} // namespace

const std::vector<std::string>& TlsVersionNames() {
  static const std::vector<std::string> names = {"SSL2", "SSL3", "TLS1", "TLS11", "TLS12", "TLS13"};
  return names;
}

std::vector<std::string> DefaultTlsVersionNames() {
  // If SSL_CTX_new fails, the context is null, oldVersions is false, and only TLS12 and TLS13 are
  // returned.
  auto context = DefaultServerContext();
  // Security level 2 and up refuses the SHA-1 signed handshakes of TLS 1.0 and 1.1.
  bool oldVersions = context && SSL_CTX_get_security_level(context.get()) < 2;
  std::vector<std::string> names;
  if (oldVersions)
    names = {"TLS1", "TLS11"};
  names.push_back("TLS12");
  names.push_back("TLS13");
  return names;
}

std::vector<std::string> DefaultCipherSuiteNames() {
  std::vector<std::string> names;
  // Keeps the order of DefaultServerCipherSuites and drops the names this OpenSSL does not have.
  for (const auto& name : DefaultServerCipherSuites())
    if (FindCipherSuite(name))
      names.push_back(name);
  return names;
}

// Grades are tested in order, so any weakness gives 1 before the rest are checked. For example, an
// AES-GCM suite with a SHA256 digest and no forward secrecy is not 1, is not TLS 1.3, and skips
// the ephemeral test, RC4, the non-AEAD test and Camellia, so it gets 5.
int CipherSuiteLevel(const CipherSuiteInfo& suite) {
  std::string cipher = Upper(suite.cipher);
  std::string digest = Upper(suite.digest);
  std::string name = Upper(suite.name);
  bool noEncryption = suite.bits == 0 || cipher == "NONE" || cipher.empty();
  bool anonymous = suite.authentication == "none";
  bool exportStrength = Contains(name, "EXPORT") || (suite.bits > 0 && suite.bits < 56);
  if (noEncryption || anonymous || exportStrength || digest == "MD5")
    return 1;
  if (suite.tls13 || Contains(cipher, "CHACHA20"))
    return 6;
  bool sha2 = digest == "SHA256" || digest == "SHA384";
  bool ephemeral = suite.forwardSecrecy;
  if (ephemeral && (sha2 || suite.aead))
    return 6;
  if (Contains(cipher, "RC4") || Contains(cipher, "IDEA") || Contains(cipher, "DES"))
    return 2;
  if (!suite.aead)
    return sha2 ? 4 : 3;
  if (Contains(cipher, "CAMELLIA"))
    return 4;
  return 5;
}

} // namespace pellion
