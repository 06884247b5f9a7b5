#pragma once
// A test CA and a localhost server certificate signed by it, made with the openssl command once
// per test process (in a private folder removed at exit).

#include <memory>
#include <string>

#include "platform/net/Tls.h"

namespace pellion::test {

struct TestCertificates {
  std::string caPath;   // PEM
  std::string certPath; // PEM: the server certificate
  std::string keyPath;  // PEM: its private key (RSA 2048)
  std::shared_ptr<const TlsCredentials> credentials;
};

const TestCertificates& GetTestCertificates();

} // namespace pellion::test
