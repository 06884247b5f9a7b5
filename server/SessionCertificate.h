#pragma once
// A certificate with its private key that a page encrypts file passwords for (CMS enveloped
// data). Immutable once made, so it can be shared between threads.

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/AgentException.h"

namespace pellion {

PELLION_EXCEPTION(ESessionCertificate, EAgent);

class TSessionCertificate {
public:
  // Takes ownership of both; the key must belong to the certificate.
  TSessionCertificate(X509* certificate, EVP_PKEY* privateKey);
  // From PEM texts of the certificate and its private key.
  static TSessionCertificate FromPEM(const std::string& certificatePEM,
                                     const std::string& privateKeyPEM);
  ~TSessionCertificate();
  TSessionCertificate(TSessionCertificate&& other) noexcept;
  TSessionCertificate(const TSessionCertificate&) = delete;
  TSessionCertificate& operator=(const TSessionCertificate&) = delete;
  TSessionCertificate& operator=(TSessionCertificate&&) = delete;

  // The certificate as one PEM block.
  std::string CertificatePEM() const;
  // The RSA public key as a PKCS #1 PEM block, 64 characters a line, no final line break.
  std::string RSAPublicKeyPEM() const;
  // The content of a DER CMS enveloped-data message addressed to this certificate.
  std::vector<uint8_t> Decrypt(const std::vector<uint8_t>& envelopedDER) const;

private:
  X509* certificate_;
  EVP_PKEY* privateKey_;
};

} // namespace pellion
