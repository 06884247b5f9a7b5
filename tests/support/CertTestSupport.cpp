/*
 * Builds test certificates with OpenSSL: a 2048-bit RSA key and a version-3 certificate whose
 * subject and issuer are the same common name, signed with that key, and a PKCS #12 vault holding
 * one such certificate. StartOfYesterdayLocal finds a local midnight, X509Text asks the openssl
 * tool to print a DER file, and UsePrivateAgentHome sets HOME, USER and SUDO_USER before
 * initialising the configuration manager from the given file.
 */
#include "support/CertTestSupport.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <filesystem>

#include "platform/Process.h"
#include "support/TestSupport.h"

namespace pellion::test {

TCertificate MakeSelfSignedCA(const std::string& commonName, time_t notBefore, time_t notAfter) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* certificate = X509_new();
  TCertificate result(certificate, key);
  X509_set_version(certificate, X509_VERSION_3);
  // Every certificate made here carries serial 4242.
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 4242);
  ASN1_TIME_set(X509_getm_notBefore(certificate), notBefore);
  ASN1_TIME_set(X509_getm_notAfter(certificate), notAfter);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // Issuer equal to subject makes the certificate self-issued.
  X509_set_issuer_name(certificate, name);
  X509_set_pubkey(certificate, key);
  // Signing comes last so the signature covers every field set above.
  X509_sign(certificate, key, EVP_sha256());
  return result;
}

void WriteVault(const std::string& path, const TCertificate& ca, const std::string& password) {
  TCertificateStorage storage;
  storage.Add(ca);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteFile(path, storage.SaveToPkcs12(password));
}

time_t StartOfYesterdayLocal() {
  // Noon today minus a day lands on yesterday whatever the clock change; then its midnight.
  time_t now = time(nullptr);
  struct tm today {};
  localtime_r(&now, &today);
  // From noon, going back 24 hours lands between 11:00 and 13:00 of the previous day even across a
  // 23- or 25-hour day; from 00:30 it would land on the wrong day.
  today.tm_hour = 12;
  // -1 lets mktime work out daylight saving for noon instead of reusing the flag of the current
  // time.
  today.tm_isdst = -1;
  time_t yesterdayNoon = mktime(&today) - 24 * 60 * 60;
  char date[16];
  struct tm yesterday {};
  localtime_r(&yesterdayNoon, &yesterday);
  strftime(date, sizeof date, "%Y-%m-%d", &yesterday);
  struct tm midnight {};
  // Printing only the date and parsing it back with 00:00:00 into a zeroed struct leaves just the
  // calendar day at midnight.
  strptime((std::string(date) + " 00:00:00").c_str(), "%Y-%m-%d %H:%M:%S", &midnight);
  midnight.tm_isdst = -1;
  return mktime(&midnight);
}

std::string X509Text(const std::string& derPath) {
  auto result =
      RunProcess("/usr/bin/openssl", {"x509", "-inform", "DER", "-in", derPath, "-text", "-noout"});
  return result.Succeeded() ? result.output : "";
}

} // namespace pellion::test

#include <cstdlib>

#include "core/Branding.h"
#include "core/ConfigManager.h"

namespace pellion::test {

void UsePrivateAgentHome(const std::string& home, const std::string& configFile) {
  InitBrandingValues();
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("USER", "pellion-test-no-account", 1);
  unsetenv("SUDO_USER");
  // Runs last, so anything it reads from HOME or USER already sees the private values.
  TConfigManager::Initialize(configFile);
}

} // namespace pellion::test
