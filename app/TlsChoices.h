#pragma once
// What the settings form offers for the server's TLS: the protocol versions and cipher suites of
// our OpenSSL, the ones a server with default settings enables, and the security grade of each
// suite (1 insecure to 6 highest, with forward secrecy).

#include <string>
#include <vector>

#include "platform/net/CipherSuites.h"

namespace pellion {

// "SSL2", "SSL3", "TLS1", "TLS11", "TLS12", "TLS13".
const std::vector<std::string>& TlsVersionNames();
// The versions a default server accepts (OpenSSL's default security level refuses TLS 1.0/1.1).
std::vector<std::string> DefaultTlsVersionNames();
// Standard names of the suites the server offers with an empty "CipherSuites" setting, in its
// order of preference (DefaultServerCipherSuites, those this OpenSSL has).
std::vector<std::string> DefaultCipherSuiteNames();

int CipherSuiteLevel(const CipherSuiteInfo& suite);

} // namespace pellion
