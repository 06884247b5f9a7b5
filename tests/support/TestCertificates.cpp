/*
 * Makes a throw-away CA and a server certificate for localhost by running the openssl command
 * three times, then loads the pair as TLS credentials. GetTestCertificates makes them on its first
 * call only; the folder and the result are function-local statics that live until the process
 * ends.
 */
#include "support/TestCertificates.h"

#include <stdexcept>

#include "platform/Process.h"
#include "support/TestSupport.h"

namespace pellion::test {

namespace {

void Openssl(const std::vector<std::string>& args) {
  // A run that does not succeed throws with the command's error output; each run is bounded at 60
  // seconds.
  auto result = RunProcess("/usr/bin/openssl", args, {.timeoutMs = 60000});
  if (!result.Succeeded())
    throw std::runtime_error("openssl failed: " + result.errorOutput);
}

TestCertificates Make(const TempDir& dir) {
  TestCertificates made;
  made.caPath = dir / "ca.pem";
  made.certPath = dir / "server.pem";
  made.keyPath = dir / "server.key";
  std::string caKey = dir / "ca.key", request = dir / "server.csr", extensions = dir / "ext.cnf";
  // A self-signed CA key with no passphrase (-nodes), valid for three days.
  Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", caKey, "-out", made.caPath,
           "-days", "3", "-subj", "/CN=Pellion Test CA", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext",
           "keyUsage=critical,keyCertSign,cRLSign"});
  Openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", made.keyPath, "-out", request,
           "-subj", "/CN=localhost"});
  WriteFile(extensions, "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                        "extendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n");
  // -CAcreateserial writes a serial file beside ca.pem, inside the same private folder.
  Openssl({"x509", "-req", "-in", request, "-CA", made.caPath, "-CAkey", caKey, "-CAcreateserial",
           "-out", made.certPath, "-days", "3", "-extfile", extensions});
  made.credentials = TlsCredentials::FromPem(ReadFile(made.certPath), ReadFile(made.keyPath));
  return made;
}

} // namespace

const TestCertificates& GetTestCertificates() {
  static TempDir dir("pellion-certs");
  static TestCertificates certificates = Make(dir);
  return certificates;
}

} // namespace pellion::test
