#pragma once
// X.509 certificates with their private keys, and an in-memory storage of them: the vault's CA,
// or the TLS server's certificate and chain. Copies share the underlying OpenSSL objects, which
// are never changed after construction, so copies may be read from several threads.

#include <openssl/types.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/AgentException.h"

namespace pellion {

PELLION_EXCEPTION(ECertificateError, EAgent);

class TCertificate {
public:
  TCertificate() = default;
  // Takes over one reference of each; `privateKey` may be null.
  TCertificate(X509* certificate, EVP_PKEY* privateKey);
  // Raises ECertificateError when the bytes are not one DER certificate.
  static TCertificate FromDer(const std::string& der);

  bool IsEmpty() const { return !certificate_; }
  bool HasPrivateKey() const { return static_cast<bool>(privateKey_); }
  X509* Native() const { return certificate_.get(); }
  EVP_PKEY* PrivateKey() const { return privateKey_.get(); }

  std::string Der() const;
  std::string SubjectCommonName() const;
  time_t NotBefore() const;
  time_t NotAfter() const;

private:
  std::shared_ptr<X509> certificate_;
  std::shared_ptr<EVP_PKEY> privateKey_;
};

class TCertificateStorage {
public:
  void Add(TCertificate certificate) { certificates_.push_back(std::move(certificate)); }
  void Remove(size_t index);
  size_t Count() const { return certificates_.size(); }
  // Raises ECertificateError for an index out of range.
  const TCertificate& Certificate(size_t index) const;

  // PKCS #12: certificate 0 with its private key, the others as its chain. Loading also opens
  // files made with the older algorithms (RC2, 3DES). Both raise ECertificateError.
  static TCertificateStorage LoadFromPkcs12(const std::string& bytes, const std::string& password);
  std::string SaveToPkcs12(const std::string& password) const;

  // Makes certificate 0 (which needs its private key) the server identity of `context` and the
  // others its chain. Raises ECertificateError.
  void UseInTlsContext(SSL_CTX* context) const;

private:
  std::vector<TCertificate> certificates_;
};

} // namespace pellion
