/*
 * Tests the creation of a local certificate authority and of the server certificates it signs,
 * checking their fields through the openssl tool's text dump and through OpenSSL's C API. Before
 * each test the fixture points the agent's home and config into a fresh temporary directory, so
 * the file of extra names and the server certificate copy land there. SaveDer writes a
 * certificate's DER bytes, and SavePem converts them with the openssl tool so `openssl verify` can
 * read them. The tests cover validity periods, serial numbers, random CA names, how the name file
 * is read, and the CA's name constraints that make a client refuse certificates for other hosts.
 */
#include <gtest/gtest.h>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <regex>

#include "core/EventLog.h"
#include "core/Utils.h"
#include "platform/Process.h"
#include "server/CertificateAuthority.h"
#include "server/Vault.h"
#include "support/CertTestSupport.h"
#include "support/TestSupport.h"

using namespace pellion;
using namespace pellion::test;

namespace {

class CertificateAuthorityTest : public ::testing::Test {
protected:
  // Runs before each test, so no test sees a name file or certificate copy left by another.
  void SetUp() override { UsePrivateAgentHome(dir / "home", dir / "config.xml"); }

  // Returns the path so a caller can pass it straight to X509Text or to openssl.
  std::string SaveDer(const TCertificate& certificate, const std::string& name) {
    WriteFile(dir / name, certificate.Der());
    return dir / name;
  }

  // Writes the DER to name + ".der" first, then converts; a failed conversion is reported, but the
  // test goes on with the path.
  std::string SavePem(const TCertificate& certificate, const std::string& name) {
    auto converted =
        RunProcess("/usr/bin/openssl", {"x509", "-inform", "DER", "-in",
                                        SaveDer(certificate, name + ".der"), "-out", dir / name});
    EXPECT_TRUE(converted.Succeeded()) << converted.errorOutput;
    return dir / name;
  }

  TempDir dir;
};

// The ASN.1 string type of each entry of a name, in order.
std::vector<int> EntryTypes(X509_NAME* name) {
  std::vector<int> types;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i)
    types.push_back(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i))));
  return types;
}

// ASN1_INTEGER_get_int64 returns 1 only when the serial fits in 64 bits; OpenSSL marks a negative
// serial with a different type (V_ASN1_NEG_INTEGER), which the second check catches.
int64_t Serial(const TCertificate& certificate) {
  int64_t value = 0;
  EXPECT_EQ(ASN1_INTEGER_get_int64(&value, X509_get0_serialNumber(certificate.Native())), 1);
  EXPECT_EQ(ASN1_STRING_type(X509_get0_serialNumber(certificate.Native())), V_ASN1_INTEGER)
      << "negative serial";
  return value;
}

} // namespace

TEST_F(CertificateAuthorityTest, CACertificateHasTheExpectedFields) {
  TCertificate ca = CreateCACertificate();
  ASSERT_TRUE(ca.HasPrivateKey());
  std::string text = X509Text(SaveDer(ca, "ca.der"));
  // Subject and issuer are the same name, so the CA is self-signed and verifies against itself as
  // the only trust anchor.
  EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos);
  EXPECT_NE(text.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos);
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos);
  EXPECT_NE(text.find("X509v3 Basic Constraints: critical\n                CA:TRUE, pathlen:0"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("X509v3 Key Usage: critical\n                Certificate Sign, CRL Sign"),
            std::string::npos)
      << text;
  std::smatch match;
  // The 8-character suffix may use only digits, capitals and the lowercase letters a to y.
  ASSERT_TRUE(std::regex_search(
      text, match,
      std::regex(
          "Subject: C = NL, O = Brindle Devices B.V., CN = Pellion CA Root - [0-9A-Za-y]{8}\n")))
      << text;
  EXPECT_NE(text.find("Issuer: C = NL, O = Brindle Devices B.V., CN = Pellion CA Root - "),
            std::string::npos);
  EXPECT_EQ(
      EntryTypes(X509_get_subject_name(ca.Native())),
      (std::vector<int>{V_ASN1_PRINTABLESTRING, V_ASN1_PRINTABLESTRING, V_ASN1_PRINTABLESTRING}));
  // Valid from the start of yesterday in local time to within an hour of now plus 3650 days.
  EXPECT_EQ(ca.NotBefore(), StartOfYesterdayLocal());
  EXPECT_NEAR(static_cast<double>(ca.NotAfter()),
              static_cast<double>(time(nullptr) + 3650L * 86400), 3600);
  auto verified =
      RunProcess("/usr/bin/openssl", {"verify", "-CAfile", SavePem(ca, "ca.pem"), dir / "ca.pem"});
  EXPECT_TRUE(verified.Succeeded()) << verified.output << verified.errorOutput;
}

TEST_F(CertificateAuthorityTest, SerialsArePositiveAndNamesRandom) {
  std::set<std::string> names;
  for (int i = 0; i < 4; ++i) {
    TCertificate ca = CreateCACertificate();
    // Four CAs must give four different common names and serials of at least 1000.
    EXPECT_GE(Serial(ca), 1000);
    names.insert(ca.SubjectCommonName());
  }
  EXPECT_EQ(names.size(), 4u);
  // GetCAName is called 200 times so that a rarely drawn character outside the allowed set would
  // show.
  for (int i = 0; i < 200; ++i)
    EXPECT_TRUE(std::regex_match(GetCAName(), std::regex("Pellion CA Root - [0-9A-Za-y]{8}")));
}

TEST_F(CertificateAuthorityTest, ServerCertificateIsSignedForLocalNames) {
  std::string san = GetSanFilePath();
  std::filesystem::create_directories(std::filesystem::path(san).parent_path());
  WriteFile(san, "10.1.2.3\nprinter.lan\nbad name!\n\n 010.0.0.1 \r\nhost-\n");
  TCertificate ca = CreateCACertificate();
  TCertificate server = CreateServerCertificate(ca);
  ASSERT_TRUE(server.HasPrivateKey());
  EXPECT_GE(Serial(server), 1000);
  EXPECT_EQ(ReadFile(GetServerCertificateCopyPath()), server.Der());

  std::string text = X509Text(GetServerCertificateCopyPath());
  std::string expectedNames = "DNS:localhost, IP Address:127.0.0.1";
  for (const auto& address : GetLocalIPv4Addresses())
    expectedNames += ", IP Address:" + TrimSpaces(address);
  expectedNames += ", IP Address:10.1.2.3, DNS:printer.lan, IP Address:10.0.0.1";
  EXPECT_NE(text.find("X509v3 Subject Alternative Name: \n                " + expectedNames + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("X509v3 Key Usage: critical\n                Digital Signature, Key "
                      "Encipherment"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("X509v3 Extended Key Usage: critical\n                TLS Web Server "
                      "Authentication, TLS Web Client Authentication"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Subject: C = NL, O = Brindle Devices B.V., CN = localhost\n"),
            std::string::npos);
  EXPECT_NE(text.find("Issuer: C = NL, O = Brindle Devices B.V., CN = " + ca.SubjectCommonName()),
            std::string::npos);
  EXPECT_EQ(
      EntryTypes(X509_get_subject_name(server.Native())),
      (std::vector<int>{V_ASN1_PRINTABLESTRING, V_ASN1_PRINTABLESTRING, V_ASN1_PRINTABLESTRING}));
  // The server certificate is valid from the start of yesterday to within an hour of now plus 195
  // days.
  EXPECT_EQ(server.NotBefore(), StartOfYesterdayLocal());
  EXPECT_NEAR(static_cast<double>(server.NotAfter()),
              static_cast<double>(time(nullptr) + 195L * 86400), 3600);

  auto verified =
      RunProcess("/usr/bin/openssl", {"verify", "-purpose", "sslserver", "-CAfile",
                                      SavePem(ca, "ca.pem"), SavePem(server, "server.pem")});
  EXPECT_TRUE(verified.Succeeded()) << verified.output << verified.errorOutput;
  EXPECT_NE(CreateServerCertificate(ca).Der(), server.Der()) << "a new key every time";
}

// Every local user can open the vault, so the CA may vouch only for the loopback names and the
// names the server certificate held when the CA was made.
TEST_F(CertificateAuthorityTest, TheCAVouchesOnlyForTheLocalNames) {
  std::string san = GetSanFilePath();
  std::filesystem::create_directories(std::filesystem::path(san).parent_path());
  WriteFile(san, "printer.lan\n010.1.2.3\n");
  TCertificate ca = CreateCACertificate();
  std::string caText = X509Text(SaveDer(ca, "ca.der"));
  for (const char* part : {"X509v3 Name Constraints: critical", "Permitted:", "DNS:localhost",
                           "IP:127.0.0.0/255.0.0.0", "IP:0:0:0:0:0:0:0:1/", "DNS:printer.lan",
                           "IP:10.1.2.3/255.255.255.255"})
    EXPECT_NE(caText.find(part), std::string::npos) << part << "\n" << caText;

  // Names added later are left out of the server certificate, and the log says so once.
  WriteFile(san, "printer.lan\n10.1.2.3\nbank.example\n10.9.9.9\n");
  // The log is open across two server certificates so the test can check that the note about names
  // outside the CA's constraints appears once, not once per certificate.
  SetAppLog(TEventLog::OpenFile(dir / "agent.log"));
  TCertificate server = CreateServerCertificate(ca);
  // Made only for its log lines; the result is not used.
  CreateServerCertificate(ca);
  SetAppLog(nullptr);
  std::string text = X509Text(SaveDer(server, "server.der"));
  EXPECT_NE(text.find("DNS:printer.lan, IP Address:10.1.2.3\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("bank.example"), std::string::npos) << text;
  EXPECT_EQ(text.find("10.9.9.9"), std::string::npos) << text;
  std::string log = ReadFile(dir / "agent.log");
  const std::string said = "outside the names its CA may vouch for: bank.example, 10.9.9.9\n";
  EXPECT_NE(log.find(said), std::string::npos) << log;
  EXPECT_EQ(log.find(said), log.rfind(said)) << "said more than once:\n" << log;

  std::string caPem = SavePem(ca, "ca.pem");
  // -verify_hostname localhost passes because localhost lies within the CA's permitted names.
  auto verified = RunProcess("/usr/bin/openssl",
                             {"verify", "-purpose", "sslserver", "-verify_hostname", "localhost",
                              "-CAfile", caPem, SavePem(server, "server.pem")});
  EXPECT_TRUE(verified.Succeeded()) << verified.output << verified.errorOutput;

  // A certificate for any other host, made with the CA's key, is refused by a client.
  TCertificate rogue = CreateServerCertificate(CreateCACertificate());
  X509* forged = X509_dup(rogue.Native());
  X509_set_issuer_name(forged, X509_get_subject_name(ca.Native()));
  int oldNames = X509_get_ext_by_NID(forged, NID_subject_alt_name, -1);
  // X509_delete_ext hands back the removed extension, which the caller must free.
  X509_EXTENSION_free(X509_delete_ext(forged, oldNames));
  X509V3_CTX context;
  // Setting ca as issuer here lets the new extension be built against it.
  X509V3_set_ctx(&context, ca.Native(), forged, nullptr, nullptr, 0);
  X509_EXTENSION* names =
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "DNS:bank.example");
  ASSERT_TRUE(names);
  X509_add_ext(forged, names, -1);
  X509_EXTENSION_free(names);
  ASSERT_GT(X509_sign(forged, ca.PrivateKey(), EVP_sha256()), 0);
  unsigned char* der = nullptr;
  // Passed a pointer to null, i2d_X509 allocates the buffer itself, which OPENSSL_free releases
  // below.
  int length = i2d_X509(forged, &der);
  WriteFile(dir / "forged.der", std::string(reinterpret_cast<char*>(der), length));
  OPENSSL_free(der);
  X509_free(forged);
  auto converted = RunProcess("/usr/bin/openssl", {"x509", "-inform", "DER", "-in",
                                                   dir / "forged.der", "-out", dir / "forged.pem"});
  ASSERT_TRUE(converted.Succeeded()) << converted.errorOutput;
  auto refused = RunProcess("/usr/bin/openssl", {"verify", "-purpose", "sslserver", "-CAfile",
                                                 caPem, dir / "forged.pem"});
  EXPECT_FALSE(refused.Succeeded()) << refused.output;
  // The refusal must come from the name constraints, not from a bad signature.
  EXPECT_NE((refused.output + refused.errorOutput).find("permitted subtree violation"),
            std::string::npos)
      << refused.output << refused.errorOutput;
}

TEST_F(CertificateAuthorityTest, MissingSanFileIsCreatedEmpty) {
  TCertificate server = CreateServerCertificate(CreateCACertificate());
  // With no name file before the first server certificate, an empty one is created.
  EXPECT_EQ(ReadFile(GetSanFilePath()), "");
  EXPECT_TRUE(std::filesystem::is_regular_file(GetServerCertificateCopyPath()));
  // A certificate rebuilt from the server's DER bytes, used as the CA, makes signing throw
  // ECertificateError.
  EXPECT_THROW(CreateServerCertificate(TCertificate::FromDer(server.Der())), ECertificateError);
}

TEST(DnsNames, ValidAndInvalid) {
  struct Case {
    const char* name;
    bool valid;
  } cases[] = {{"printer.lan", true}, {"a", true},          {"x-1.example.com", true},
               {"", false},           {"bad name", false},  {"-a.lan", false},
               {"a-.lan", false},     {"a..lan", false},    {"a.lan.", false},
               {"a_b.lan", false},    {"ümlaut.lan", false}};
  for (const auto& c : cases)
    EXPECT_EQ(IsValidDnsName(c.name), c.valid) << c.name;
  // A label may hold 63 characters but not 64.
  EXPECT_FALSE(IsValidDnsName(std::string(64, 'a') + ".lan"));
  EXPECT_TRUE(IsValidDnsName(std::string(63, 'a') + ".lan"));
}
