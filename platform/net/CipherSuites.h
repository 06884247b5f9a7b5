#pragma once
// The cipher suites this build's OpenSSL offers, under their standard (RFC) names, e.g.
// "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256". The "CipherSuites" setting names suites from this
// table (letter case ignored; OpenSSL's own short names are accepted too), and the settings form
// lists and grades them from the details given here.

#include <optional>
#include <string>
#include <vector>

namespace pellion {

struct CipherSuiteInfo {
  std::string name;           // standard name
  std::string opensslName;    // OpenSSL's name (the same as `name` for TLS 1.3 suites)
  bool tls13 = false;         // a TLS 1.3 suite (set apart from the others in OpenSSL)
  std::string minProtocol;    // "TLSv1.3", "TLSv1.2", "TLSv1.0", "SSLv3"
  int bits = 0;               // symmetric key strength; 0 for a suite without encryption
  std::string keyExchange;    // e.g. "ECDHE", "DHE", "RSA", "PSK", "any" (TLS 1.3)
  std::string authentication; // e.g. "RSA", "ECDSA", "none" (anonymous), "any" (TLS 1.3)
  std::string cipher;         // e.g. "AES-128-GCM"
  std::string digest;         // e.g. "SHA256"; empty for AEAD suites of TLS 1.2
  bool aead = false;
  bool forwardSecrecy = false;
};

// Every suite, TLS 1.3 first, then in OpenSSL's order of preference. Built once.
const std::vector<CipherSuiteInfo>& AvailableCipherSuites();

// The suites a server offers when the "CipherSuites" setting is empty, in the server's order of
// preference: TLS 1.3, and in TLS 1.2 only forward-secret AEAD suites (ECDHE with AES-GCM or
// ChaCha20-Poly1305), as browsers and web servers use them. Standard names.
const std::vector<std::string>& DefaultServerCipherSuites();

// The suite with that standard or OpenSSL name, letter case ignored.
std::optional<CipherSuiteInfo> FindCipherSuite(const std::string& name);

} // namespace pellion
