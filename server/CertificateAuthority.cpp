/*
 * Builds the agent's X.509 certificates with OpenSSL: a self-signed CA, and localhost server
 * certificates that this CA signs. Both start in NewCertificate, which makes a fresh RSA key and
 * sets a random serial, the validity and the subject. Their public function then adds the
 * extensions and signs. The CA's name constraints and the server certificate's alternative names
 * both come from LocalSubjectNames, so a name that appears only after the CA was made is left out
 * of later server certificates and logged once. Every OpenSSL failure ends in Fail, which throws
 * ECertificateError.
 */
#include "server/CertificateAuthority.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>

#include "core/Branding.h"
#include "core/EventLog.h"
#include "core/UserFiles.h"
#include "core/Utils.h"
#include "platform/Text.h"
#include "server/Vault.h"

namespace pellion {
namespace {

constexpr int kKeyBits = 2048;
constexpr long kDay = 24 * 60 * 60;
constexpr long kCAValidDays = 3650;
constexpr long kServerValidDays = 195;

// Reports only the earliest queued OpenSSL error, then empties the queue so a stale error cannot
// surface in a later failure's message; with an empty queue the text stays "unknown error".
[[noreturn]] void Fail(const std::string& what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "unknown error";
  if (code)
    ERR_error_string_n(code, text, sizeof text);
  throw ECertificateError(what + ": " + text);
}

// limit is the largest multiple of bound that fits, and draws at or above it are redrawn so every
// remainder is equally likely. With bound 10, UINT64_MAX % 10 is 5, so limit is
// 18446744073709551610 and the six values above it are redrawn.
uint64_t RandomBelow(uint64_t bound) {
  // Rejection keeps the draw uniform.
  uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  uint64_t value;
  do {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
      Fail("No random bytes");
  } while (value >= limit);
  return value % bound;
}

// A random integer in [1000, 2^63 - 1), encoded as a positive, minimal INTEGER.
void SetRandomSerial(X509* certificate) {
  // Serials run from 1000 to INT64_MAX - 1, all positive and inside the signed range that
  // ASN1_INTEGER_set_int64 takes.
  const uint64_t low = 1000, high = static_cast<uint64_t>(INT64_MAX);
  int64_t serial = static_cast<int64_t>(low + RandomBelow(high - low));
  if (ASN1_INTEGER_set_int64(X509_get_serialNumber(certificate), serial) != 1)
    Fail("Cannot set the serial number");
}

// 00:00 local time of the day before today: a clock a little behind ours still accepts it.
time_t StartOfYesterday() {
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  // On the first of a month this gives day 0, which mktime normalizes to the last day of the
  // previous month; tm_isdst of -1 lets mktime decide whether daylight saving applies at that
  // midnight.
  local.tm_mday -= 1;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  return mktime(&local);
}

void SetValidity(X509* certificate, long days) {
  // notAfter counts from now, not from notBefore, so a 195-day certificate is valid for 195 days
  // plus the hours since yesterday's midnight.
  if (!ASN1_TIME_set(X509_getm_notBefore(certificate), StartOfYesterday()) ||
      !ASN1_TIME_set(X509_getm_notAfter(certificate), time(nullptr) + days * kDay))
    Fail("Cannot set the validity");
}

// Only letters, digits and the listed punctuation fit an ASN.1 PrintableString; any other byte
// makes AddNameEntry use UTF8String instead. Empty text counts as printable.
bool IsPrintableStringText(const std::string& text) {
  for (unsigned char c : text)
    if (!std::isalnum(c) && !std::strchr(" '()+,-./:=?", c))
      return false;
  return true;
}

void AddNameEntry(X509_NAME* name, int nid, const std::string& value) {
  int type = IsPrintableStringText(value) ? V_ASN1_PRINTABLESTRING : V_ASN1_UTF8STRING;
  // Location -1 with set 0 appends each entry as a new RDN after the existing ones, which keeps
  // the C, O, CN order.
  if (X509_NAME_add_entry_by_NID(name, nid, type,
                                 reinterpret_cast<const unsigned char*>(value.c_str()),
                                 static_cast<int>(value.size()), -1, 0) != 1)
    Fail("Cannot set the name");
}

// C, O, CN in this order.
void SetSubject(X509* certificate, const std::string& commonName) {
  X509_NAME* name = X509_get_subject_name(certificate);
  AddNameEntry(name, NID_countryName, CompanyCountry);
  AddNameEntry(name, NID_organizationName, CompanyName);
  AddNameEntry(name, NID_commonName, commonName);
}

void AddExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
  // The value uses OpenSSL's config syntax, such as "critical,CA:TRUE". X509_add_ext stores a
  // copy, so the parsed extension is freed on both paths; when parsing failed, freeing null does
  // nothing.
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
  if (!extension || X509_add_ext(certificate, extension, -1) != 1) {
    X509_EXTENSION_free(extension);
    Fail(std::string("Cannot add the extension ") + value);
  }
  X509_EXTENSION_free(extension);
}

struct GeneralNamesFree {
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
using GeneralNames = std::unique_ptr<GENERAL_NAMES, GeneralNamesFree>;

void AddDnsName(GENERAL_NAMES* names, const std::string& dns) {
  // set0 hands the string to the entry and the push hands the entry to the stack, so freeing the
  // stack through GeneralNames frees all three.
  GENERAL_NAME* entry = GENERAL_NAME_new();
  ASN1_IA5STRING* text = ASN1_IA5STRING_new();
  ASN1_STRING_set(text, dns.data(), static_cast<int>(dns.size()));
  GENERAL_NAME_set0_value(entry, GEN_DNS, text);
  sk_GENERAL_NAME_push(names, entry);
}

// `address` passed IsIPv4Address: four decimal parts 0..255, leading zeros allowed.
std::array<unsigned char, 4> Ipv4Bytes(const std::string& address) {
  std::array<unsigned char, 4> bytes{};
  std::string rest = address, part;
  for (auto& byte : bytes) {
    SplitAtFirst(part, rest, ".");
    // std::stoi reads base 10, so a part written "010" gives 10, not 8.
    byte = static_cast<unsigned char>(std::stoi(part));
  }
  return bytes;
}

void AddIpAddress(GENERAL_NAMES* names, const std::array<unsigned char, 4>& bytes) {
  GENERAL_NAME* entry = GENERAL_NAME_new();
  ASN1_OCTET_STRING* octets = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(octets, bytes.data(), static_cast<int>(bytes.size()));
  GENERAL_NAME_set0_value(entry, GEN_IPADD, octets);
  sk_GENERAL_NAME_push(names, entry);
}

std::string StripLine(std::string line) {
  // Dropping '\r' makes a file saved with CRLF line ends read the same as one with LF.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!line.empty() && blank(line.back()))
    line.pop_back();
  size_t start = 0;
  while (start < line.size() && blank(line[start]))
    ++start;
  return line.substr(start);
}

// The "san" file lives in the user's home: created and read as that user.
std::vector<std::string> ExtraSubjectNames() {
  auto files = TUserFiles::ForRealUser();
  std::string path = GetSanFilePath();
  // The folder and file are created first so the user has a file to edit; an unreadable file
  // counts as no names.
  files.MakeFolder(path.substr(0, path.find_last_of('/')));
  files.TouchFile(path);
  std::string text = files.ReadFile(path).value_or("");
  std::vector<std::string> lines;
  size_t start = 0;
  // A last line without '\n' is still taken, and a trailing '\n' adds no empty line because the
  // loop stops when start reaches the end. Blank inner lines stay as empty strings, which
  // IsValidDnsName rejects.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    lines.push_back(StripLine(text.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

// A name the server certificate carries: a DNS name or an IPv4 address.
struct SubjectName {
  bool ip;
  std::string dns;                    // when !ip, as written
  std::array<unsigned char, 4> bytes; // when ip
  std::string Text() const {
    if (!ip)
      return dns;
    return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
           std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
  }
};

// localhost, 127.0.0.1, this machine's IPv4 addresses and the lines of the "san" file, in order.
std::vector<SubjectName> LocalSubjectNames() {
  std::vector<SubjectName> names{{false, "localhost", {}}, {true, "", {127, 0, 0, 1}}};
  for (const auto& address : GetLocalIPv4Addresses())
    if (IsIPv4Address(TrimSpaces(address)))
      names.push_back({true, "", Ipv4Bytes(TrimSpaces(address))});
  for (const auto& line : ExtraSubjectNames()) {
    if (IsIPv4Address(line))
      names.push_back({true, "", Ipv4Bytes(line)});
    else if (IsValidDnsName(line))
      names.push_back({false, line, {}});
  }
  return names;
}

struct NameConstraintsFree {
  void operator()(NAME_CONSTRAINTS* constraints) const { NAME_CONSTRAINTS_free(constraints); }
};
using NameConstraints = std::unique_ptr<NAME_CONSTRAINTS, NameConstraintsFree>;

bool DnsWithin(const std::string& name, const std::string& base) {
  std::string lowerName = AsciiLowerCase(name), lowerBase = AsciiLowerCase(base);
  // An empty base permits every name. Otherwise whole labels must match: base "example.com" gives
  // suffix ".example.com", so "a.example.com" and "EXAMPLE.com" pass but "badexample.com" does
  // not.
  if (lowerBase.empty() || lowerName == lowerBase)
    return true;
  std::string suffix = lowerBase.front() == '.' ? lowerBase : "." + lowerBase;
  return lowerName.size() > suffix.size() &&
         lowerName.compare(lowerName.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IpWithin(const std::array<unsigned char, 4>& address, const ASN1_OCTET_STRING* range) {
  if (ASN1_STRING_length(range) != 8)
    return false; // an IPv6 range holds no IPv4 address
  const unsigned char* data = ASN1_STRING_get0_data(range);
  for (int i = 0; i < 4; ++i)
    if ((address[i] & data[4 + i]) != data[i])
      return false;
  return true;
}

// Whether a CA with these permitted subtrees may vouch for `name` (a type without subtrees is
// not constrained).
bool Permitted(const NAME_CONSTRAINTS* constraints, const SubjectName& name) {
  // Only permitted subtrees are read; excluded subtrees never stop a name here.
  if (!constraints || !constraints->permittedSubtrees)
    return true;
  bool typeConstrained = false;
  for (int i = 0; i < sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees); ++i) {
    const GENERAL_NAME* base = sk_GENERAL_SUBTREE_value(constraints->permittedSubtrees, i)->base;
    if (name.ip && base->type == GEN_IPADD) {
      typeConstrained = true;
      if (IpWithin(name.bytes, base->d.iPAddress))
        return true;
    } else if (!name.ip && base->type == GEN_DNS) {
      typeConstrained = true;
      const ASN1_IA5STRING* text = base->d.dNSName;
      if (DnsWithin(name.dns,
                    std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                                static_cast<size_t>(ASN1_STRING_length(text)))))
        return true;
    }
  }
  // An IP name under a CA that lists only DNS subtrees ends with typeConstrained false and is
  // permitted; once any subtree of its type exists, one must match.
  return !typeConstrained;
}

// Each name left out of a server certificate is logged once per run.
void LogLeftOutNames(const std::vector<std::string>& names) {
  // Static, so the reported names last the whole run and are shared by all callers; the lock
  // covers only the set, and the warning is written after it is released.
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::string text;
  {
    std::lock_guard lock(mutex);
    for (const auto& name : names)
      if (reported.insert(name).second)
        text += (text.empty() ? "" : ", ") + name;
  }
  if (!text.empty())
    if (auto log = GetAppLog())
      log->Warning("Left out of the server certificate, outside the names its CA may vouch for: " +
                   text);
}

void AddSubjectAltNames(X509* certificate, const TCertificate& ca) {
  // Null when the CA carries no name constraints, and Permitted then lets every name through.
  NameConstraints constraints(static_cast<NAME_CONSTRAINTS*>(
      X509_get_ext_d2i(ca.Native(), NID_name_constraints, nullptr, nullptr)));
  GeneralNames names(GENERAL_NAMES_new());
  std::vector<std::string> leftOut;
  for (const auto& name : LocalSubjectNames()) {
    if (!Permitted(constraints.get(), name))
      leftOut.push_back(name.Text());
    else if (name.ip)
      AddIpAddress(names.get(), name.bytes);
    else
      AddDnsName(names.get(), name.dns);
  }
  LogLeftOutNames(leftOut);
  // add1 encodes its own copy, so the stack stays with GeneralNames and is freed on return or
  // throw; flag 0 leaves the extension non-critical.
  if (X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1)
    Fail("Cannot add the subject alternative names");
}

// The CA may vouch only for the loopback names and the names the server certificate holds now:
// its key is readable by every local user, and browsers that trust it would otherwise trust it
// for any host.
std::string NameConstraintsText() {
  // Being critical, the constraints make a verifier that cannot process them reject the CA rather
  // than ignore them.
  std::string text = "critical,permitted;DNS:localhost,permitted;IP:127.0.0.0/255.0.0.0,"
                     "permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
  // The loopback entries above are fixed, so the loop skips 127.x.x.x addresses and "localhost" in
  // any letter case; every other name is pinned exactly, an IP with the full mask.
  for (const auto& name : LocalSubjectNames()) {
    if (name.ip && name.bytes[0] == 127)
      continue;
    if (!name.ip && AsciiLowerCase(name.dns) == "localhost")
      continue;
    text += name.ip ? ",permitted;IP:" + name.Text() + "/255.255.255.255"
                    : ",permitted;DNS:" + name.dns;
  }
  return text;
}

// Not yet signed; nobody else holds it while it is built.
TCertificate NewCertificate(long validDays, const std::string& commonName) {
  // The key is freed by hand only on the failure path before result is built.
  EVP_PKEY* key = EVP_RSA_gen(kKeyBits);
  if (!key)
    Fail("Cannot generate the key");
  X509* certificate = X509_new();
  if (!certificate) {
    EVP_PKEY_free(key);
    Fail("Cannot create the certificate");
  }
  TCertificate result(certificate, key);
  X509_set_version(certificate, X509_VERSION_3);
  SetRandomSerial(certificate);
  SetValidity(certificate, validDays);
  SetSubject(certificate, commonName);
  if (X509_set_pubkey(certificate, key) != 1)
    Fail("Cannot set the public key");
  return result;
}

void Sign(const TCertificate& certificate, EVP_PKEY* signingKey) {
  // X509_sign returns the signature length, so zero or below is a failure.
  if (X509_sign(certificate.Native(), signingKey, EVP_sha256()) <= 0)
    Fail("Cannot sign the certificate");
}

} // namespace

std::string GetCAName() {
  // 0-9, A-Z and a-y: the character codes 48 to 121 without 58 to 64 and 91 to 96.
  static const std::string alphabet =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxy";
  std::string name = ProductName + " CA Root - ";
  // Eight independent uniform draws, so each call gives a new suffix; RandomBelow throws when
  // OpenSSL has no random bytes.
  for (int i = 0; i < 8; ++i)
    name += alphabet[RandomBelow(alphabet.size())];
  return name;
}

bool IsValidDnsName(const std::string& name) {
  // 253 is the longest name and 63 the longest label. An empty label rejects "a..b", ".a" and
  // "a."; "-a.com" and "a_b.com" fail on the hyphen and the underscore.
  if (name.empty() || name.size() > 253)
    return false;
  size_t start = 0;
  while (true) {
    size_t end = name.find('.', start);
    std::string label = name.substr(start, end == std::string::npos ? end : end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (unsigned char c : label)
      if (!std::isalnum(c) && c != '-')
        return false;
    if (end == std::string::npos)
      return true;
    start = end + 1;
  }
}

TCertificate CreateCACertificate() {
  TCertificate ca = NewCertificate(kCAValidDays, GetCAName());
  X509* certificate = ca.Native();
  // Issuer equals subject and the context names the certificate as its own issuer; with pathlen:0
  // this CA can sign end-entity certificates only.
  X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
  X509V3_CTX context;
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  AddExtension(certificate, &context, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  AddExtension(certificate, &context, NID_key_usage, "critical,keyCertSign,cRLSign");
  // The constraints are fixed here from the names this machine has now.
  AddExtension(certificate, &context, NID_name_constraints, NameConstraintsText().c_str());
  Sign(ca, ca.PrivateKey());
  return ca;
}

TCertificate CreateServerCertificate(const TCertificate& ca) {
  // Checked before any key is generated, so a CA loaded without its key fails at once.
  if (ca.IsEmpty() || !ca.HasPrivateKey())
    throw ECertificateError("The CA certificate has no private key");
  TCertificate server = NewCertificate(kServerValidDays, "localhost");
  X509* certificate = server.Native();
  X509_set_issuer_name(certificate, X509_get_subject_name(ca.Native()));
  X509V3_CTX context;
  X509V3_set_ctx(&context, ca.Native(), certificate, nullptr, nullptr, 0);
  AddExtension(certificate, &context, NID_key_usage, "critical,digitalSignature,keyEncipherment");
  AddExtension(certificate, &context, NID_ext_key_usage, "critical,serverAuth,clientAuth");
  AddSubjectAltNames(certificate, ca);
  Sign(server, ca.PrivateKey());

  // The copy is written as the real user and only after signing succeeded, so a failed build
  // leaves the earlier copy in place.
  auto files = TUserFiles::ForRealUser();
  std::string copyPath = GetServerCertificateCopyPath();
  files.MakeFolder(copyPath.substr(0, copyPath.find_last_of('/')));
  files.WriteFile(copyPath, server.Der());
  return server;
}

} // namespace pellion
