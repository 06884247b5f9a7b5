#pragma once
// The TLS settings of the configuration turned into what the TLS server takes.

#include <string>
#include <vector>

#include "platform/crypto/Certificate.h"
#include "platform/net/Tls.h"

namespace pellion {

// Items of a comma list: commas and blanks separate, double quotes group an item ("" inside
// quotes stands for one quote). Empty items are left out.
std::vector<std::string> SplitCommaList(const std::string& text);

// "SslTlsVersions": names SSL2, SSL3, TLS1, TLS11, TLS12, TLS13 (letter case ignored, other items
// ignored) -> the set of versions; empty text -> empty set.
TlsVersionSet ParseSslTlsVersions(const std::string& text);

// "CipherSuites": the suite names of the list (looked up later, letter case ignored).
std::vector<std::string> ParseCipherList(const std::string& text);

// The TLS listener's identity: certificate 0 with its key, the others as its chain.
std::shared_ptr<const TlsCredentials> CredentialsOf(const TCertificateStorage& storage);

} // namespace pellion
