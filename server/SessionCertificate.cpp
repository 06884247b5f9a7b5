/*
 * Wraps an X509 certificate and its private key, held as raw OpenSSL pointers that the object owns
 * and frees, and uses them three ways: the certificate as PEM, its RSA public key as a PKCS #1 PEM
 * block, and decryption of CMS enveloped data addressed to it. Memory BIOs carry bytes into and
 * out of OpenSSL. Each OpenSSL failure becomes an ESessionCertificate carrying the queued OpenSSL
 * error text.
 */
#include "server/SessionCertificate.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <memory>

#include "platform/Base64.h"

namespace pellion {
namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

Bio MemoryBio() {
  // The BIO_free deleter frees the BIO when its holder leaves scope, both on return and on every
  // throw.
  return Bio(BIO_new(BIO_s_mem()), &BIO_free);
}

Bio ReadBio(const void* data, size_t size) {
  // A read-only BIO over the caller's bytes, not a copy, so the buffer must outlive the BIO; each
  // caller here keeps both within one scope.
  return Bio(BIO_new_mem_buf(data, static_cast<int>(size)), &BIO_free);
}

std::string BioText(BIO* bio) {
  // The memory BIO's bytes are not NUL-terminated, so the text is built from the returned size
  // rather than from the pointer alone.
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

// The most recent OpenSSL error as text (and the queue emptied), for exception messages.
std::string OpenSSLError(const std::string& what) {
  // ERR_get_error takes the earliest code in the thread's queue. Clearing afterwards drops the
  // rest so that they do not turn up in a later message.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0)
    return what;
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return what + ": " + buffer;
}

} // namespace

TSessionCertificate::TSessionCertificate(X509* certificate, EVP_PKEY* privateKey)
    : certificate_(certificate), privateKey_(privateKey) {
  // Ownership passed in with the call, so both are freed before the throw. The free functions
  // accept null, so a single missing pointer is handled too.
  if (!certificate_ || !privateKey_) {
    X509_free(certificate_);
    EVP_PKEY_free(privateKey_);
    throw ESessionCertificate("A session certificate needs a certificate and its private key");
  }
}

TSessionCertificate TSessionCertificate::FromPEM(const std::string& certificatePEM,
                                                 const std::string& privateKeyPEM) {
  Bio certificateBio = ReadBio(certificatePEM.data(), certificatePEM.size());
  X509* certificate = PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr);
  if (!certificate)
    throw ESessionCertificate(OpenSSLError("Invalid certificate"));
  Bio keyBio = ReadBio(privateKeyPEM.data(), privateKeyPEM.size());
  EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr);
  if (!key) {
    // The certificate read above is not wanted once the key fails, and nothing else would free it.
    X509_free(certificate);
    throw ESessionCertificate(OpenSSLError("Invalid private key"));
  }
  return TSessionCertificate(certificate, key);
}

TSessionCertificate::TSessionCertificate(TSessionCertificate&& other) noexcept
    : certificate_(other.certificate_), privateKey_(other.privateKey_) {
  // Nulling the source leaves its destructor nothing to free, so each pointer is freed exactly
  // once.
  other.certificate_ = nullptr;
  other.privateKey_ = nullptr;
}

TSessionCertificate::~TSessionCertificate() {
  X509_free(certificate_);
  EVP_PKEY_free(privateKey_);
}

std::string TSessionCertificate::CertificatePEM() const {
  Bio bio = MemoryBio();
  if (!PEM_write_bio_X509(bio.get(), certificate_))
    throw ESessionCertificate(OpenSSLError("Cannot encode the session certificate"));
  return BioText(bio.get());
}

std::string TSessionCertificate::RSAPublicKeyPEM() const {
  // X509_get0_pubkey lends the key without taking a reference, so it is not freed here.
  EVP_PKEY* publicKey = X509_get0_pubkey(certificate_);
  if (!publicKey || EVP_PKEY_get_base_id(publicKey) != EVP_PKEY_RSA)
    throw ESessionCertificate("The session certificate has no RSA public key");
  // "type-specific" DER of an RSA public key is the PKCS #1 RSAPublicKey structure.
  std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> encoder(
      OSSL_ENCODER_CTX_new_for_pkey(publicKey, EVP_PKEY_PUBLIC_KEY, "DER", "type-specific",
                                    nullptr),
      &OSSL_ENCODER_CTX_free);
  unsigned char* der = nullptr;
  size_t derSize = 0;
  if (!encoder || !OSSL_ENCODER_to_data(encoder.get(), &der, &derSize))
    throw ESessionCertificate(OpenSSLError("Cannot encode the session public key"));
  std::string base64 = Base64Encode(der, derSize);
  // The encoder allocated the DER with OpenSSL's allocator, so OPENSSL_free releases it once
  // Base64 has copied it.
  OPENSSL_free(der);
  std::string pem = "-----BEGIN RSA PUBLIC KEY-----\n";
  // The text is cut into chunks of 64 with a break before every chunk but the first: 140 Base64
  // characters give lines of 64, 64 and 12.
  for (size_t i = 0; i < base64.size(); i += 64) {
    if (i > 0)
      pem += '\n';
    pem += base64.substr(i, 64);
  }
  pem += "\n-----END RSA PUBLIC KEY-----";
  return pem;
}

std::vector<uint8_t> TSessionCertificate::Decrypt(const std::vector<uint8_t>& envelopedDER) const {
  Bio in = ReadBio(envelopedDER.data(), envelopedDER.size());
  std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
      d2i_CMS_bio(in.get(), nullptr), &CMS_ContentInfo_free);
  if (!cms)
    throw ESessionCertificate(OpenSSLError("Not a CMS message"));
  Bio out = MemoryBio();
  // Passing the certificate lets CMS pick the recipient entry that matches it; the decrypted
  // content is written to the memory BIO.
  if (!CMS_decrypt(cms.get(), privateKey_, certificate_, nullptr, out.get(), 0))
    throw ESessionCertificate(OpenSSLError("Cannot decrypt the CMS message"));
  std::string content = BioText(out.get());
  return std::vector<uint8_t>(content.begin(), content.end());
}

} // namespace pellion
