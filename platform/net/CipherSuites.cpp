/*
 * Builds, once, a table describing every cipher suite the linked OpenSSL can offer. It enables all
 * suites in a throwaway context and turns each SSL_CIPHER into a CipherSuiteInfo with its names,
 * protocol, key strength and algorithm names. AvailableCipherSuites keeps that table in a
 * function-local static, and FindCipherSuite searches it by either name. DefaultServerCipherSuites
 * is a fixed list of standard names, independent of the table.
 */
#include "platform/net/CipherSuites.h"

#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <strings.h>

#include <memory>

namespace pellion {

namespace {

// Every TLS 1.3 suite OpenSSL implements; its default list leaves the CCM ones out.
constexpr const char* kAllTls13Suites = "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256:"
                                        "TLS_AES_128_GCM_SHA256:TLS_AES_128_CCM_SHA256:"
                                        "TLS_AES_128_CCM_8_SHA256";

// Maps a NID to a display name: `none` for NID_undef, "any" or "none" for OpenSSL's wildcard and
// null-authentication markers, else the object's short name without a "Kx" or "Auth" prefix, e.g.
// "KxECDHE" becomes "ECDHE".
std::string NidName(int nid, const char* none) {
  if (nid == NID_undef)
    return none;
  switch (nid) {
  case NID_kx_any:
  case NID_auth_any:
    return "any";
  case NID_auth_null:
    return "none";
  default:
    break;
  }
  const char* name = OBJ_nid2sn(nid);
  std::string text = name ? name : none;
  // "KxECDHE" / "AuthRSA" style short names carry a prefix of their kind.
  for (const char* prefix : {"Kx", "Auth"}) {
    size_t length = std::char_traits<char>::length(prefix);
    if (text.compare(0, length, prefix) == 0)
      return text.substr(length);
  }
  return text;
}

CipherSuiteInfo Describe(const SSL_CIPHER* cipher) {
  CipherSuiteInfo info;
  const char* standard = SSL_CIPHER_standard_name(cipher);
  info.opensslName = SSL_CIPHER_get_name(cipher);
  // When OpenSSL knows no standard name, the suite is listed under its OpenSSL name.
  info.name = standard ? standard : info.opensslName;
  info.minProtocol = SSL_CIPHER_get_version(cipher);
  info.tls13 = info.minProtocol == "TLSv1.3";
  info.bits = SSL_CIPHER_get_bits(cipher, nullptr);
  info.keyExchange = NidName(SSL_CIPHER_get_kx_nid(cipher), "");
  info.authentication = NidName(SSL_CIPHER_get_auth_nid(cipher), "");
  info.cipher = NidName(SSL_CIPHER_get_cipher_nid(cipher), "none");
  info.aead = SSL_CIPHER_is_aead(cipher) != 0;
  // TLS 1.2 AEAD suites get no digest, since the cipher authenticates itself; the others ask for
  // the MAC digest.
  info.digest = info.aead && !info.tls13 ? "" : NidName(SSL_CIPHER_get_digest_nid(cipher), "");
  // For a TLS 1.3 suite that reports no MAC digest, the handshake digest's short name is used
  // instead.
  if (info.tls13 && info.digest.empty()) {
    const EVP_MD* handshake = SSL_CIPHER_get_handshake_digest(cipher);
    if (handshake)
      info.digest = OBJ_nid2sn(EVP_MD_get_type(handshake));
  }
  // Any key exchange containing "DHE" counts as forward-secret, which covers both "DHE" and
  // "ECDHE".
  info.forwardSecrecy = info.tls13 || info.keyExchange.find("DHE") != std::string::npos;
  return info;
}

std::vector<CipherSuiteInfo> BuildTable() {
  std::vector<CipherSuiteInfo> table;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_method()),
                                                            &SSL_CTX_free);
  if (!context)
    return table;
  // Security level 0 and "ALL:COMPLEMENTOFALL" keep suites the default level would drop, such as
  // those without encryption, so the table lists everything the build has. TLS 1.3 suites are set
  // through their own call because the cipher list does not cover them.
  SSL_CTX_set_security_level(context.get(), 0);
  SSL_CTX_set_cipher_list(context.get(), "ALL:COMPLEMENTOFALL");
  SSL_CTX_set_ciphersuites(context.get(), kAllTls13Suites);
  // The table keeps the context's order of the enabled suites.
  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(context.get());
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i)
    table.push_back(Describe(sk_SSL_CIPHER_value(ciphers, i)));
  return table;
}

} // namespace

const std::vector<CipherSuiteInfo>& AvailableCipherSuites() {
  // Built on the first call, with initialisation made thread-safe by the language; if the context
  // could not be created, the table stays empty for the life of the process.
  static const std::vector<CipherSuiteInfo> table = BuildTable();
  return table;
}

const std::vector<std::string>& DefaultServerCipherSuites() {
  static const std::vector<std::string> names = {
      "TLS_AES_128_GCM_SHA256",
      "TLS_AES_256_GCM_SHA384",
      "TLS_CHACHA20_POLY1305_SHA256",
      "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256",
      "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
      "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384",
      "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384",
      "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256",
      "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256",
  };
  return names;
}

std::optional<CipherSuiteInfo> FindCipherSuite(const std::string& name) {
  // The first suite in table order whose standard or OpenSSL name matches, ignoring case, is
  // returned as a copy.
  for (const auto& suite : AvailableCipherSuites())
    if (strcasecmp(suite.name.c_str(), name.c_str()) == 0 ||
        strcasecmp(suite.opensslName.c_str(), name.c_str()) == 0)
      return suite;
  return std::nullopt;
}

} // namespace pellion
