/*
 * Wraps OpenSSL certificates and keys in shared ownership, keeps them in a vector, and moves that
 * vector to and from PKCS #12 bytes or into a TLS context. Index 0 is always the identity; the
 * later entries are its chain. Each failure raises ECertificateError with OpenSSL's queued error
 * text appended. Loading PKCS #12 first makes sure the extra providers are loaded, once per
 * process.
 */
#include "platform/crypto/Certificate.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <vector>

namespace pellion {
namespace {

// The oldest queued OpenSSL error as text (the queue is emptied), for exception messages.
std::string TakeOpenSslError() {
  // The rest of the queue is cleared, so a later Fail cannot report an error left over from this
  // call.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0)
    return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Builds messages such as "Not a DER certificate: <OpenSSL text>".
[[noreturn]] void Fail(const std::string& what) {
  throw ECertificateError(what + ": " + TakeOpenSslError());
}

// Vaults written by older builds use RC2/3DES, which OpenSSL 3 keeps in its legacy provider.
// Loading a provider by hand stops the automatic default one, so both are loaded. Each load is a
// reference of ours: OpenSSL's exit handler frees only providers nobody holds, so ours are given
// back at exit (the loads set up OpenSSL's exit handler before this static is complete, so the
// static goes first).
class TLoadedProviders {
public:
  // A provider that fails to load is skipped. Its queued errors are cleared so that a later Fail
  // does not report them.
  TLoadedProviders() {
    for (const char* name : {"default", "legacy"})
      if (OSSL_PROVIDER* provider = OSSL_PROVIDER_load(nullptr, name))
        providers_.push_back(provider);
    ERR_clear_error();
  }
  ~TLoadedProviders() {
    for (OSSL_PROVIDER* provider : providers_)
      OSSL_PROVIDER_unload(provider);
  }
  TLoadedProviders(const TLoadedProviders&) = delete;
  TLoadedProviders& operator=(const TLoadedProviders&) = delete;

private:
  std::vector<OSSL_PROVIDER*> providers_;
};

// The function-local static is built once, on the first PKCS #12 load, and C++ makes that
// thread-safe.
void LoadLegacyProvider() {
  static TLoadedProviders providers;
}

time_t ToTime(const ASN1_TIME* time) {
  // timegm reads the broken-down time as UTC, which is what ASN.1 certificate times are in.
  struct tm parts {};
  if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
    Fail("Invalid certificate time");
  return timegm(&parts);
}

} // namespace

// A null key leaves privateKey_ empty, so HasPrivateKey reports false.
TCertificate::TCertificate(X509* certificate, EVP_PKEY* privateKey)
    : certificate_(certificate, X509_free) {
  if (privateKey)
    privateKey_.reset(privateKey, EVP_PKEY_free);
}

TCertificate TCertificate::FromDer(const std::string& der) {
  auto data = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509 moves `data` past the bytes it consumed. For example, a 10-byte string holding an
  // 8-byte certificate leaves `data` 2 bytes short of the end.
  X509* certificate = d2i_X509(nullptr, &data, static_cast<long>(der.size()));
  if (!certificate)
    Fail("Not a DER certificate");
  if (data != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    // The certificate is freed by hand because no TCertificate owns it yet.
    X509_free(certificate);
    throw ECertificateError("Not a DER certificate: trailing bytes");
  }
  return TCertificate(certificate, nullptr);
}

std::string TCertificate::Der() const {
  unsigned char* bytes = nullptr;
  // With a null output pointer, i2d_X509 allocates the buffer itself, which is why it is freed
  // with OPENSSL_free. An empty certificate takes the -1 path and raises.
  int length = certificate_ ? i2d_X509(certificate_.get(), &bytes) : -1;
  if (length < 0)
    Fail("Cannot encode the certificate");
  std::string der(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
  OPENSSL_free(bytes);
  return der;
}

std::string TCertificate::SubjectCommonName() const {
  X509_NAME* subject = certificate_ ? X509_get_subject_name(certificate_.get()) : nullptr;
  // Only the first common-name entry is used. A missing subject, a missing CN or a failed UTF-8
  // conversion all give an empty string rather than an exception.
  int index = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
  if (index < 0)
    return "";
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0)
    return "";
  std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return name;
}

time_t TCertificate::NotBefore() const {
  // An empty certificate passes null, which makes ToTime raise.
  return ToTime(certificate_ ? X509_get0_notBefore(certificate_.get()) : nullptr);
}

time_t TCertificate::NotAfter() const {
  return ToTime(certificate_ ? X509_get0_notAfter(certificate_.get()) : nullptr);
}

void TCertificateStorage::Remove(size_t index) {
  // Called only for its range check, so an index out of range raises before erase is reached.
  Certificate(index);
  certificates_.erase(certificates_.begin() + static_cast<std::ptrdiff_t>(index));
}

const TCertificate& TCertificateStorage::Certificate(size_t index) const {
  if (index >= certificates_.size())
    throw ECertificateError("No certificate at index " + std::to_string(index));
  return certificates_[index];
}

TCertificateStorage TCertificateStorage::LoadFromPkcs12(const std::string& bytes,
                                                        const std::string& password) {
  LoadLegacyProvider();
  auto data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
      d2i_PKCS12(nullptr, &data, static_cast<long>(bytes.size())), PKCS12_free);
  if (!p12)
    Fail("Not a PKCS #12 file");
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  STACK_OF(X509)* chain = nullptr;
  // On success the key, certificate and chain belong to this code, which hands them on or frees
  // them below.
  if (PKCS12_parse(p12.get(), password.c_str(), &key, &certificate, &chain) != 1)
    Fail("Cannot open the PKCS #12 file (wrong password or damaged file)");
  TCertificateStorage storage;
  // The key goes with the identity certificate. A key without a certificate is freed, since
  // nothing would own it.
  if (certificate)
    storage.Add(TCertificate(certificate, key));
  else if (key)
    EVP_PKEY_free(key);
  // Each chain element's reference moves into a TCertificate. sk_X509_free frees only the stack,
  // not the certificates.
  for (int i = 0; i < sk_X509_num(chain); ++i)
    storage.Add(TCertificate(sk_X509_value(chain, i), nullptr));
  sk_X509_free(chain);
  if (storage.Count() == 0)
    throw ECertificateError("The PKCS #12 file holds no certificate");
  return storage;
}

std::string TCertificateStorage::SaveToPkcs12(const std::string& password) const {
  // Raises on an empty storage, before any OpenSSL object is made.
  const TCertificate& first = Certificate(0);
  struct ChainFree {
    void operator()(STACK_OF(X509) * chain) const { sk_X509_free(chain); }
  };
  // The stack borrows pointers without taking references. ChainFree frees only the stack, so the
  // storage keeps owning the certificates.
  std::unique_ptr<STACK_OF(X509), ChainFree> chain(sk_X509_new_null());
  for (size_t i = 1; i < certificates_.size(); ++i)
    sk_X509_push(chain.get(), certificates_[i].Native());
  // Defaults of OpenSSL 3: AES-256-CBC with PBKDF2, SHA-256 MAC.
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
      PKCS12_create(password.c_str(), nullptr, first.PrivateKey(), first.Native(), chain.get(), 0,
                    0, 0, 0, 0),
      PKCS12_free);
  if (!p12)
    Fail("Cannot create the PKCS #12 file");
  unsigned char* bytes = nullptr;
  int length = i2d_PKCS12(p12.get(), &bytes);
  if (length < 0)
    Fail("Cannot encode the PKCS #12 file");
  std::string result(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
  OPENSSL_free(bytes);
  return result;
}

void TCertificateStorage::UseInTlsContext(SSL_CTX* context) const {
  const TCertificate& identity = Certificate(0);
  if (!identity.HasPrivateKey())
    throw ECertificateError("The server certificate has no private key");
  // SSL_CTX_check_private_key also rejects a key that does not match the certificate.
  if (SSL_CTX_use_certificate(context, identity.Native()) != 1 ||
      SSL_CTX_use_PrivateKey(context, identity.PrivateKey()) != 1 ||
      SSL_CTX_check_private_key(context) != 1)
    Fail("Cannot use the server certificate");
  // Clearing first keeps a reused context from holding chain certificates from an earlier call.
  // add1 takes its own reference to each one.
  SSL_CTX_clear_chain_certs(context);
  for (size_t i = 1; i < certificates_.size(); ++i)
    if (SSL_CTX_add1_chain_cert(context, certificates_[i].Native()) != 1)
      Fail("Cannot add a chain certificate");
}

} // namespace pellion
