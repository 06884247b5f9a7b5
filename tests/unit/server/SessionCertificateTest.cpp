/*
 * Checks that a subscriber manager holding a session certificate decrypts a file password sent as
 * base64 of a DER CMS message, and that each failure gives an empty password plus one error reply
 * on the connection. The fixture uses the openssl command to make two self-signed RSA certificates
 * in a temporary folder. It loads one of them from PEM as the session certificate and builds the
 * manager over a fake connection, whose frames the tests read back. The second certificate gives
 * messages the session key cannot open. The session_certificate query is checked to return the
 * certificate and its PKCS#1 public key as PEM blocks.
 */
#include <gtest/gtest.h>

#include "platform/Base64.h"
#include "platform/Process.h"
#include "server/SessionCertificate.h"
#include "server/SubscriberManager.h"
#include "support/FakeConnection.h"
#include "support/TestSupport.h"

using namespace pellion;
using pellion::test::FakeConnection;
using pellion::test::ReadFile;
using pellion::test::TempDir;
using pellion::test::WriteFile;

namespace {

// Runs the openssl command and returns its standard output. A failed run is recorded as a test
// failure showing its error output, but the output is still returned, so the caller carries on.
std::string OpenSSL(const std::vector<std::string>& args) {
  ProcessResult result = RunProcess("/usr/bin/openssl", args);
  EXPECT_TRUE(result.Succeeded()) << result.errorOutput;
  return result.output;
}

// A self-signed session certificate, made and used with the openssl command.
class SessionCertificateTest : public ::testing::Test {
protected:
  void SetUp() override {
    // -nodes leaves the private key unencrypted, so FromPEM can read it without a passphrase;
    // -subj keeps the command from prompting.
    OpenSSL({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir_ / "key.pem", "-out",
             dir_ / "cert.pem", "-subj", "/CN=session", "-days", "2"});
    // This certificate is never the session one. Passwords encrypted to it reach the "Cannot
    // decrypt the CMS message" failure.
    OpenSSL({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir_ / "other-key.pem",
             "-out", dir_ / "other.pem", "-subj", "/CN=other", "-days", "2"});
    certificate_ = std::make_shared<TSessionCertificate>(
        TSessionCertificate::FromPEM(ReadFile(dir_ / "cert.pem"), ReadFile(dir_ / "key.pem")));
    // The manager writes its replies to connection_, and the tests read them back through Texts
    // and Frames.
    dispatcher_ = TSubscriberManager::Create(nullptr, nullptr, connection_);
  }
  // The password encrypted for `recipient` as the page sends it: base64 of DER CMS.
  std::string Encrypt(const std::string& password, const std::string& recipient) {
    WriteFile(dir_ / "password.txt", password);
    // -binary keeps the password bytes unconverted, so the non-ASCII password in the first test
    // comes back byte for byte.
    OpenSSL({"cms", "-encrypt", "-binary", "-aes256", "-outform", "DER", "-in",
             dir_ / "password.txt", "-out", dir_ / "password.der", dir_ / recipient});
    std::string der = ReadFile(dir_ / "password.der");
    return Base64Encode(der);
  }

  TempDir dir_;
  std::shared_ptr<TSessionCertificate> certificate_;
  std::shared_ptr<FakeConnection> connection_ = std::make_shared<FakeConnection>();
  std::shared_ptr<TSubscriberManager> dispatcher_;
};

// This is the fixed start of every decryption error reply. Tests compare only this prefix plus
// their reason, so any detail after the reason is ignored.
const std::string decryptError =
    "{ \"id\" : \"NO_ID\", \"type\" : \"error\", \"data\" : \"Decrypting File Password: Could "
    "not decrypt the message. \\r\\nESessionCertificate: ";

} // namespace

TEST_F(SessionCertificateTest, DecryptsAPasswordForItsCertificate) {
  dispatcher_->SetSessionCertificate(certificate_);
  // The password holds a two-byte UTF-8 character and a space, which must survive the whole round
  // trip.
  EXPECT_EQ(dispatcher_->DecryptFilePassword(Encrypt("s\xC3\xA9same 1", "cert.pem")),
            "s\xC3\xA9same 1");
  // A successful decryption sends nothing to the page.
  EXPECT_TRUE(connection_->Frames().empty());
}

TEST_F(SessionCertificateTest, FailuresGiveAnEmptyPasswordAndAnErrorReply) {
  struct Case {
    bool withCertificate;
    std::string encrypted;
    std::string reason;
  } cases[] = {
      {false, "AAAA", "No session certificate has been set"},
      {true, "not base64!", "The encrypted password is not valid base64"},
      {true, "AAAA", "Not a CMS message"},
      {true, Encrypt("secret", "other.pem"), "Cannot decrypt the CMS message"},
  };
  for (const Case& c : cases) {
    connection_->ClearFrames();
    dispatcher_->SetSessionCertificate(c.withCertificate ? certificate_ : nullptr);
    EXPECT_EQ(dispatcher_->DecryptFilePassword(c.encrypted), "") << c.reason;
    auto texts = connection_->Texts();
    ASSERT_EQ(texts.size(), 1u) << c.reason;
    // rfind with position 0 is a prefix test: it returns 0 only when the text starts with the
    // expected error.
    EXPECT_EQ(texts[0].rfind(decryptError + c.reason, 0), 0u) << texts[0];
  }
}

TEST_F(SessionCertificateTest, SessionCertificateQueryGivesThePEMBlocks) {
  dispatcher_->SetSessionCertificate(certificate_);
  connection_->Deliver(R"({"id": "c", "type": "session_certificate", "data": "{}"})");
  auto texts = connection_->Texts();
  ASSERT_EQ(texts.size(), 2u);
  Json result = Json::parse(texts[0])["data"]["result"];
  EXPECT_EQ(result["certificate"], OpenSSL({"x509", "-in", dir_ / "cert.pem"}));
  WriteFile(dir_ / "public.pem", OpenSSL({"x509", "-in", dir_ / "cert.pem", "-pubkey", "-noout"}));
  std::string pkcs1 = OpenSSL({"rsa", "-pubin", "-in", dir_ / "public.pem", "-RSAPublicKey_out"});
  pkcs1.pop_back(); // the command ends the block with a line break; the reply does not
  EXPECT_EQ(result["public_key"], pkcs1);
  // The result holds exactly these two members and no others.
  EXPECT_EQ(result.size(), 2u);
}
