/*
 * Turns the TLS text settings into the values the TLS server takes. SplitCommaList is the one
 * tokenizer: the version parser matches its items against fixed names, and the cipher list is its
 * items unchanged. CredentialsOf builds shared credentials from a certificate storage, taking an
 * extra OpenSSL reference on each native object before handing it to TlsCredentials::Own.
 */
#include "server/TlsSettings.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <strings.h>

namespace pellion {

namespace {
// Any byte up to and including space is a separator, control bytes included; the unsigned cast
// keeps bytes of 0x80 and above out of it.
bool IsSeparatorBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}
} // namespace

std::vector<std::string> SplitCommaList(const std::string& text) {
  std::vector<std::string> items;
  size_t i = 0;
  while (i < text.size()) {
    // Runs of separators are skipped together, so "a,,b" and " , a" yield no empty items.
    while (i < text.size() && (IsSeparatorBlank(text[i]) || text[i] == ','))
      ++i;
    if (i >= text.size())
      break;
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          // A doubled quote adds one quote and stays inside the item: "a""b" gives a"b.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          // The closing quote ends the item, and whatever follows starts a new one. A quote that
          // is never closed runs to the end of the text.
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      while (i < text.size() && !IsSeparatorBlank(text[i]) && text[i] != ',')
        item += text[i++];
    }
    // A quoted empty item "" is dropped here.
    if (!item.empty())
      items.push_back(item);
  }
  return items;
}

TlsVersionSet ParseSslTlsVersions(const std::string& text) {
  struct Name {
    const char* text;
    TlsVersion version;
  };
  static const Name kNames[] = {{"SSL2", TlsVersion::SSL2},   {"SSL3", TlsVersion::SSL3},
                                {"TLS1", TlsVersion::TLS1},   {"TLS11", TlsVersion::TLS11},
                                {"TLS12", TlsVersion::TLS12}, {"TLS13", TlsVersion::TLS13}};
  TlsVersionSet versions;
  for (auto item : SplitCommaList(text)) {
    // Quoted items can still carry blanks, so " TLS12 " is trimmed here before matching.
    size_t begin = item.find_first_not_of(" \t"), end = item.find_last_not_of(" \t");
    item = begin == std::string::npos ? "" : item.substr(begin, end - begin + 1);
    // strcasecmp makes "tls12" match TLS12; an item that matches no name adds nothing.
    for (const auto& name : kNames)
      if (strcasecmp(item.c_str(), name.text) == 0)
        versions.Insert(name.version);
  }
  return versions;
}

std::vector<std::string> ParseCipherList(const std::string& text) {
  return SplitCommaList(text);
}

std::shared_ptr<const TlsCredentials> CredentialsOf(const TCertificateStorage& storage) {
  auto credentials = std::make_shared<TlsCredentials>();
  for (size_t i = 0; i < storage.Count(); ++i) {
    const TCertificate& certificate = storage.Certificate(i);
    // The reference taken here is the one passed to Own, so the storage keeps its own reference.
    X509_up_ref(certificate.Native());
    auto owned = TlsCredentials::Own(certificate.Native());
    if (i == 0) {
      credentials->certificate = owned;
      // Only certificate 0's key is used. An empty storage yields credentials with no certificate.
      if (certificate.HasPrivateKey()) {
        EVP_PKEY_up_ref(certificate.PrivateKey());
        credentials->privateKey = TlsCredentials::Own(certificate.PrivateKey());
      }
    } else {
      credentials->chain.push_back(owned);
    }
  }
  return credentials;
}

} // namespace pellion
