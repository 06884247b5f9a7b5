/*
 * Tests the PKCS #12 certificate storage against files the openssl command-line tool writes and
 * reads. For each test the fixture makes a fresh self-signed RSA certificate and unencrypted key
 * in a temporary folder. Export packs them into a password-protected PKCS #12 blob, optionally
 * with extra tool flags. The tests load that blob, check that bad passwords or damaged bytes are
 * refused, save a storage for the tool to read back, and install a storage in an OpenSSL server
 * context.
 */
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include "platform/Process.h"
#include "platform/crypto/Certificate.h"
#include "support/TestSupport.h"

using namespace pellion;
using namespace pellion::test;

namespace {

// Every fixture step runs the tool at this fixed path, so these tests need openssl installed
// there.
const std::string kOpenSsl = "/usr/bin/openssl";

// A self-signed certificate with its key made by the openssl tool, exported as PKCS #12.
class CertificateStorageTest : public ::testing::Test {
protected:
  void SetUp() override {
    // -nodes leaves the key unencrypted, so the export step needs no key password. -days 2 puts
    // the expiry more than a day ahead, which LoadsCurrentAndLegacyFiles checks.
    auto made = RunProcess(kOpenSsl, {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                      dir / "key.pem", "-out", dir / "cert.pem", "-subj",
                                      "/C=NL/O=Test/CN=Storage Test", "-days", "2"});
    ASSERT_TRUE(made.Succeeded()) << made.errorOutput;
  }

  // Each call overwrites the same v.p12, so the returned bytes come only from the latest export.
  // The `extra` flags go after the fixed arguments.
  std::string Export(const std::vector<std::string>& extra) {
    std::vector<std::string> args{"pkcs12",   "-export",       "-in",  dir / "cert.pem",
                                  "-inkey",   dir / "key.pem", "-out", dir / "v.p12",
                                  "-passout", "pass:secret pw"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto exported = RunProcess(kOpenSsl, args);
    // EXPECT rather than ASSERT, because ASSERT_* only works in functions returning void. A failed
    // export is reported, but the file read below still happens.
    EXPECT_TRUE(exported.Succeeded()) << exported.errorOutput;
    return ReadFile(dir / "v.p12");
  }

  TempDir dir;
};

} // namespace

TEST_F(CertificateStorageTest, LoadsCurrentAndLegacyFiles) {
  // The second pass exports with -legacy, the tool's older encryption choice, so both encodings
  // must load the same way.
  for (auto extra : {std::vector<std::string>{}, std::vector<std::string>{"-legacy"}}) {
    auto storage = TCertificateStorage::LoadFromPkcs12(Export(extra), "secret pw");
    ASSERT_EQ(storage.Count(), 1u);
    EXPECT_TRUE(storage.Certificate(0).HasPrivateKey());
    EXPECT_EQ(storage.Certificate(0).SubjectCommonName(), "Storage Test");
    // With -days 2 the expiry is about 172800 seconds away, so it must be more than one day from
    // now. The start time is allowed a minute of clock slack.
    EXPECT_GT(storage.Certificate(0).NotAfter(), time(nullptr) + 86400);
    EXPECT_LT(storage.Certificate(0).NotBefore(), time(nullptr) + 60);
  }
}

TEST_F(CertificateStorageTest, WrongPasswordOrGarbageRaises) {
  auto bytes = Export({});
  EXPECT_THROW(TCertificateStorage::LoadFromPkcs12(bytes, "other"), ECertificateError);
  // An empty input and a blob cut in half must raise the same error type as a wrong password.
  EXPECT_THROW(TCertificateStorage::LoadFromPkcs12("", "secret pw"), ECertificateError);
  EXPECT_THROW(TCertificateStorage::LoadFromPkcs12(bytes.substr(0, bytes.size() / 2), "secret pw"),
               ECertificateError);
  EXPECT_THROW(TCertificate::FromDer("not der"), ECertificateError);
}

TEST_F(CertificateStorageTest, SavedFileOpensWithTheOpensslTool) {
  auto storage = TCertificateStorage::LoadFromPkcs12(Export({}), "secret pw");
  // A copy rebuilt from DER alone is a second entry without a private key, so after reloading the
  // two entries can be told apart.
  storage.Add(TCertificate::FromDer(storage.Certificate(0).Der()));
  WriteFile(dir / "saved.p12", storage.SaveToPkcs12("n3w pass"));
  auto listed = RunProcess(
      kOpenSsl, {"pkcs12", "-in", dir / "saved.p12", "-passin", "pass:n3w pass", "-nodes"});
  ASSERT_TRUE(listed.Succeeded()) << listed.errorOutput;
  // -nodes makes the tool print the key unencrypted, so finding a PRIVATE KEY block shows the key
  // survived the save.
  EXPECT_NE(listed.output.find("PRIVATE KEY"), std::string::npos);
  auto reloaded = TCertificateStorage::LoadFromPkcs12(ReadFile(dir / "saved.p12"), "n3w pass");
  ASSERT_EQ(reloaded.Count(), 2u);
  EXPECT_EQ(reloaded.Certificate(0).Der(), storage.Certificate(0).Der());
  EXPECT_FALSE(reloaded.Certificate(1).HasPrivateKey());
  // After index 0 is removed, the former second entry is the only one left, so index 1 is out of
  // range and must throw.
  reloaded.Remove(0);
  EXPECT_EQ(reloaded.Count(), 1u);
  EXPECT_THROW(reloaded.Certificate(1), ECertificateError);
}

TEST_F(CertificateStorageTest, ConfiguresATlsServerContext) {
  auto storage = TCertificateStorage::LoadFromPkcs12(Export({}), "secret pw");
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_server_method()),
                                                            SSL_CTX_free);
  storage.UseInTlsContext(context.get());
  // X509_cmp returns 0 only when the certificate installed in the context matches the stored one.
  EXPECT_EQ(X509_cmp(SSL_CTX_get0_certificate(context.get()), storage.Certificate(0).Native()), 0);

  TCertificateStorage withoutKey;
  withoutKey.Add(TCertificate::FromDer(storage.Certificate(0).Der()));
  // A storage whose only certificate has no private key cannot configure a server context and must
  // refuse.
  EXPECT_THROW(withoutKey.UseInTlsContext(context.get()), ECertificateError);
}
