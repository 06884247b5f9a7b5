#pragma once
// The agent's certificate authority and the localhost server certificates it issues.

#include <string>

#include "platform/crypto/Certificate.h"

namespace pellion {

// "<ProductName> CA Root - " and 8 random characters; a new suffix at every call.
std::string GetCAName();
// Self-signed CA, RSA 2048, SHA-256, ten years; with its private key.
TCertificate CreateCACertificate();
// A new key and a certificate for localhost and this machine's addresses, signed by `ca` (which
// needs its private key). Also writes its DER copy to GetServerCertificateCopyPath.
TCertificate CreateServerCertificate(const TCertificate& ca);

// A DNS name a certificate may carry: dot-separated labels of letters, digits and inner hyphens.
bool IsValidDnsName(const std::string& name);

} // namespace pellion
