#pragma once
// Certificates and agent homes for the certificate tests.

#include <ctime>
#include <string>

#include "platform/crypto/Certificate.h"

namespace pellion::test {

// A self-signed CA certificate with its key and exactly this validity.
TCertificate MakeSelfSignedCA(const std::string& commonName, time_t notBefore, time_t notAfter);
// A PKCS #12 vault file holding `ca`.
void WriteVault(const std::string& path, const TCertificate& ca, const std::string& password);

// 00:00 local time of the day before today.
time_t StartOfYesterdayLocal();

// Output of `openssl x509 -text -noout` for a DER file ("" when it fails).
std::string X509Text(const std::string& derPath);

} // namespace pellion::test

namespace pellion::test {

// Points the agent at a private home folder and configuration file: HOME := `home`, a USER that
// has no account (so nothing switches users), no SUDO_USER; branding values set.
void UsePrivateAgentHome(const std::string& home, const std::string& configFile);

} // namespace pellion::test
