// The certificate work of a run as root for a desktop user (`pellion -c` started with HOME and
// SUDO_USER of a user created here), of a normal run that elevates through a stand-in pkexec,
// and a headless Chromium of that user connecting over wss:// to a server using the issued
// certificate.

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "ElevationBroker.h"
#include "app/Log.h"
#include "core/Branding.h"
#include "core/ConfigManager.h"
#include "core/Elevation.h"
#include "core/Utils.h"
#include "platform/Process.h"
#include "server/CertificateAuthority.h"
#include "server/CertificateInstaller.h"
#include "server/Vault.h"
#include "support/CertTestSupport.h"
#include "support/ChildProcess.h"
#include "support/ChildTest.h"
#include "support/TestSupport.h"
#include "support/TestUser.h"

namespace fs = std::filesystem;
using namespace pellion;
using namespace pellion::test;

namespace {

const std::string kCertutil = "/usr/bin/certutil";

// In a test child SetUp only loads branding and configuration from the inherited environment and
// leaves user null, so no helper that uses user may run there. In the parent it makes a user whose
// home lies under dir and sets this process up as a root run for that user.
class CertificateInstallTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (IsTestChild()) {
      // The user's normal run: its environment comes from the parent.
      InitBrandingValues();
      TConfigManager::Initialize();
      return;
    }
    // The user made below must be able to pass through dir to reach its home at dir/home.
    chmod(dir.Path().c_str(), 0755);
    user = std::make_unique<TestUser>("pellion-ct-", dir / "home");
    InitBrandingValues();
    // The agent run as root for the user, as pkexec's env or sudo leave it.
    setenv("HOME", user->home.c_str(), 1);
    // HOME names the user's home while USER is root and SUDO_USER names the user: the mix a root
    // run for a desktop user sees.
    setenv("USER", "root", 1);
    setenv("SUDO_USER", user->name.c_str(), 1);
    vaultPath = dir / "vault/vault.db";
    TConfigManager::Initialize();
    TConfigManager::SetValue("VaultFilePath", vaultPath);
    TConfigManager::SetValue("VaultPassword", "integration pass");
    // Without this, whatever the lines above wrote as root would show up in NotOwnedByUser.
    GiveHomeToUser(); // the set-up above wrote as root
  }

  // Only SUDO_USER is removed; HOME and USER keep the values SetUp gave them.
  void TearDown() override {
    user.reset();
    unsetenv("SUDO_USER");
  }

  void GiveHomeToUser() {
    // The chown result is not checked.
    RunProcess("/bin/chown", {"-R", user->name + ":" + user->name, user->home});
  }

  std::string UserNSS() { return user->home + "/.pki/nssdb"; }
  std::string Profile(const std::string& name) { return user->home + "/.mozilla/firefox/" + name; }

  // Made by the user so folders and files are its own; the prefix picks the NSS format, "sql:" for
  // the cert9 SQLite one and "dbm:" for the legacy cert8 one.
  void MakeDatabase(const std::string& folder, const std::string& prefix) {
    ASSERT_TRUE(user->Run("/bin/mkdir", {"-p", folder}).Succeeded());
    auto made = user->Run(kCertutil, {"-N", "-d", prefix + folder, "--empty-password"});
    ASSERT_TRUE(made.Succeeded()) << made.errorOutput;
  }

  // The user's shared database, a current profile, a legacy-format profile, and a stray folder
  // whose empty cert9.db is no real database; the first test expects that file to stay at zero
  // bytes.
  void MakeDatabases() {
    MakeDatabase(UserNSS(), "sql:");
    MakeDatabase(Profile("abcd1234.default-release"), "sql:");
    MakeDatabase(Profile("old00000.legacy"), "dbm:");
    ASSERT_TRUE(user->Run("/bin/mkdir", {"-p", Profile("stray/sub")}).Succeeded());
    ASSERT_TRUE(user->Run("/usr/bin/touch", {Profile("stray/sub/cert9.db")}).Succeeded());
  }

  // The environment is built from nothing but these entries and the sanitizer settings, so none of
  // the test's own environment reaches the agent; offscreen needs no display. The limit is five
  // minutes.
  ProcessResult RunAgentAsRoot(const std::vector<std::string>& args) {
    std::vector<std::string> environment{"HOME=" + user->home, "USER=root", "LOGNAME=root",
                                         "SUDO_USER=" + user->name,
                                         "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                         "QT_QPA_PLATFORM=offscreen"};
    for (auto& setting : SanitizerEnvironment())
      environment.push_back(std::move(setting));
    return RunProcess(PellionBinary(), args,
                      {.environment = std::move(environment), .timeoutMs = 300000});
  }

  // Lines of `certutil -L` naming `nickname`.
  std::vector<std::string> Listed(const std::string& database, const std::string& nickname) {
    auto listed = user->Run(kCertutil, {"-L", "-d", database});
    EXPECT_TRUE(listed.Succeeded()) << listed.errorOutput;
    std::vector<std::string> lines;
    size_t start = 0;
    // A last line without a newline is still taken: end is npos, substr takes the rest and start
    // jumps to the end, so "a\nb" yields "a" and "b".
    while (start < listed.output.size()) {
      size_t end = listed.output.find('\n', start);
      std::string line = listed.output.substr(start, end - start);
      // A prefix test: only lines beginning with the nickname are kept.
      if (line.rfind(nickname, 0) == 0)
        lines.push_back(line);
      start = end == std::string::npos ? listed.output.size() : end + 1;
    }
    return lines;
  }

  void ExpectInstalledOnce(const std::string& database, const std::string& nickname) {
    auto lines = Listed(database, nickname);
    // Exactly one line, so repeated installs must not add a second entry.
    ASSERT_EQ(lines.size(), 1u) << database;
    // certutil pads its columns with spaces; with them stripped, the trust column must read "C,,",
    // a CA trusted for SSL and nothing else.
    std::string line = lines[0].substr(0, lines[0].find_last_not_of(' ') + 1);
    EXPECT_TRUE(line.ends_with(" C,,")) << lines[0];
  }

  // Paths in the home that the user does not own.
  std::vector<std::string> NotOwnedByUser() {
    std::vector<std::string> foreign;
    // The iterator does not descend into symlinked folders, and lstat judges a link by its own
    // owner.
    for (auto it = fs::recursive_directory_iterator(user->home);
         it != fs::recursive_directory_iterator(); ++it) {
      struct stat info {};
      if (lstat(it->path().c_str(), &info) == 0 && info.st_uid != user->uid)
        foreign.push_back(it->path().string());
    }
    return foreign;
  }

  // Private temporary folders of the agent's NSS work, left in /tmp by the user.
  std::vector<std::string> LeftTempFolders() {
    std::vector<std::string> left;
    // Only "pellion." entries owned by the user count, so other users' folders in /tmp do not fail
    // the test.
    for (const auto& entry : fs::directory_iterator("/tmp")) {
      struct stat info {};
      if (entry.path().filename().string().starts_with("pellion.") &&
          lstat(entry.path().c_str(), &info) == 0 && info.st_uid == user->uid)
        left.push_back(entry.path().string());
    }
    return left;
  }

  std::string CAName() { return getCertificateStorage().Certificate(0).SubjectCommonName(); }

  TempDir dir;
  std::unique_ptr<TestUser> user;
  std::string vaultPath;
};

} // namespace

TEST_F(CertificateInstallTest, RootRunInstallsTheCAIntoEveryDatabaseOfTheUser) {
  MakeDatabases();
  // Root reads the user's protected setting.
  EXPECT_TRUE(GetVaultPassword() == "integration pass");
  // Two runs: the second must find the CA already installed and add nothing.
  for (int run = 0; run < 2; ++run) {
    auto agent = RunAgentAsRoot({"-c"});
    ASSERT_TRUE(agent.Succeeded()) << agent.output << agent.errorOutput;
  }

  // This works only if the vault is PKCS#12 opened by the configured password; the PEM it writes
  // is the CA file for the verification below.
  auto opened = RunProcess("/usr/bin/openssl",
                           {"pkcs12", "-in", vaultPath, "-passin", "pass:integration pass",
                            "-nokeys", "-out", dir / "ca-from-vault.pem"});
  ASSERT_TRUE(opened.Succeeded()) << opened.errorOutput;
  TCertificateStorage storage = getCertificateStorage();
  // The CA copy on disk must hold exactly the DER bytes of the stored CA certificate.
  EXPECT_EQ(ReadFile(GetCACopyPath()), storage.Certificate(0).Der());
  std::string nickname = storage.Certificate(0).SubjectCommonName();
  EXPECT_EQ(nickname.rfind("Pellion CA Root - ", 0), 0u);

  ExpectInstalledOnce("sql:" + UserNSS(), nickname);
  ExpectInstalledOnce("sql:" + Profile("abcd1234.default-release"), nickname);
  ExpectInstalledOnce("dbm:" + Profile("old00000.legacy"), nickname);
  EXPECT_TRUE(fs::exists(Profile("old00000.legacy/cert8.db")));
  // The legacy database is written in place and stays in the dbm format.
  EXPECT_FALSE(fs::exists(Profile("old00000.legacy/cert9.db"))) << "not migrated";
  EXPECT_EQ(fs::file_size(Profile("stray/sub/cert9.db")), 0u);

  // The server certificate of a server start, issued as root for the user.
  TCertificate server = CreateServerCertificate(storage.Certificate(0));
  std::string serverText = X509Text(GetServerCertificateCopyPath());
  EXPECT_NE(serverText.find("DNS:localhost, IP Address:127.0.0.1"), std::string::npos);
  auto verified = RunProcess("/usr/bin/openssl", {"verify", "-purpose", "sslserver", "-CAfile",
                                                  dir / "ca-from-vault.pem", "-inform", "DER",
                                                  GetServerCertificateCopyPath()});
  // openssl verify reads PEM only: convert the copy first.
  if (!verified.Succeeded()) {
    RunProcess("/usr/bin/openssl", {"x509", "-inform", "DER", "-in", GetServerCertificateCopyPath(),
                                    "-out", dir / "server.pem"});
    verified = RunProcess("/usr/bin/openssl", {"verify", "-purpose", "sslserver", "-CAfile",
                                               dir / "ca-from-vault.pem", dir / "server.pem"});
  }
  EXPECT_TRUE(verified.Succeeded()) << verified.output << verified.errorOutput;

  // After all of root's work every path in the home belongs to the user and no private temporary
  // folder is left.
  EXPECT_EQ(NotOwnedByUser(), std::vector<std::string>{});
  EXPECT_EQ(LeftTempFolders(), std::vector<std::string>{});
}

TEST_F(CertificateInstallTest, SymlinksPlantedInTheHomeAreNotFollowedByRoot) {
  // Planted where the agent writes: the CA copy and the server certificate copy.
  WriteFile(dir / "victim", "untouched");
  chmod((dir / "victim").c_str(), 0644);
  // The settings folder is the parent of the settings file; its ca and tmp folders are made by the
  // user so the links below sit in user-owned folders.
  std::string config = fs::path(TConfigManager::FilePath()).parent_path().string();
  ASSERT_TRUE(user->Run("/bin/mkdir", {"-p", config + "/ca", config + "/tmp"}).Succeeded());
  std::string logFolder = user->home + "/.local/state/pellion";
  ASSERT_TRUE(user->Run("/bin/mkdir", {"-p", logFolder}).Succeeded());
  // Each path the root run writes becomes a user-made link to a root-owned file outside the home.
  for (const auto& link :
       {GetCACopyPath(), GetServerCertificateCopyPath(), logFolder + "/pellion.log"})
    ASSERT_TRUE(user->Run("/bin/ln", {"-s", dir / "victim", link}).Succeeded());

  // The agent must report that it could not write the CA copy rather than write through the link.
  auto agent = RunAgentAsRoot({"-c"});
  EXPECT_NE(agent.errorOutput.find("Could not create the CA certificate copy."), std::string::npos)
      << agent.output << agent.errorOutput;
  // The in-process server certificate creation must throw EAgent too, and the linked file keep its
  // text.
  EXPECT_THROW(CreateServerCertificate(CreateCACertificate()), EAgent);
  EXPECT_EQ(ReadFile(dir / "victim"), "untouched");
  EXPECT_EQ(NotOwnedByUser(), std::vector<std::string>{});
}

TEST_F(CertificateInstallTest, RootMakesTheUsersConfigurationAndLogAsTheUser) {
  // A home without them yet: the folders, the settings file and the log all come new.
  std::string config = user->home + "/.brindle/fresh/pellion.config";
  // The settings file sits in folders that do not exist yet.
  TConfigManager::Initialize(config);
  TConfigManager::SetValue("ProxyHost", "proxy.example");
  std::string logPath;
  // The log lands in the user's state folder, whatever executable path is passed.
  auto log = SetupLog("/usr/local/bin/pellion", logPath);
  log->Info("written by root for the user");
  EXPECT_EQ(logPath, user->home + "/.local/state/pellion/pellion.log");

  EXPECT_EQ(NotOwnedByUser(), std::vector<std::string>{});
  for (const std::string& file : {config, logPath}) {
    struct stat info {};
    ASSERT_EQ(lstat(file.c_str(), &info), 0) << file;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
  EXPECT_NE(ReadFile(config).find("proxy.example"), std::string::npos);
  EXPECT_NE(ReadFile(logPath).find("written by root for the user"), std::string::npos);
  // The user's own run reads its settings.
  auto read = user->Run("/bin/cat", {config});
  EXPECT_TRUE(read.Succeeded()) << read.errorOutput;
}

TEST_F(CertificateInstallTest, NormalRunElevatesThroughPkexecAndInstalls) {
  // This branch runs in the child started below as the user: elevation goes through fake-pkexec,
  // and InstallCertificates asks for it.
  if (IsTestChild()) {
    SetElevationProgram(HarnessPath("fake-pkexec"));
    SetAgentExecutable(PellionBinary());
    InstallCertificates();
    return;
  }
  MakeDatabase(UserNSS(), "sql:");
  // The vault's folder is made by the elevated run: the user's run could not write there.
  ElevationBroker broker(dir / "broker.sock");
  auto child = RunTestCaseAs(
      "CertificateInstallTest.NormalRunElevatesThroughPkexecAndInstalls", user->uid, user->gid,
      {"HOME=" + user->home, "USER=" + user->name, "PELLION_TEST_BROKER=" + (dir / "broker.sock")},
      {"tests/harness/fake-pkexec"});
  EXPECT_TRUE(child.passed) << child.output << broker.Output();

  auto requests = broker.Requests();
  ASSERT_EQ(requests.size(), 1u) << broker.Output();
  // The elevated command carries only a fixed PATH, the user's HOME and SUDO_USER, and empty
  // DISPLAY and XAUTHORITY, before the agent with -c.
  EXPECT_EQ(requests[0],
            (std::vector<std::string>{
                "/usr/bin/env", "HOME=" + user->home,
                "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                "SUDO_USER=" + user->name, "DISPLAY=", "XAUTHORITY=", PellionBinary(), "-c"}));
  ExpectInstalledOnce("sql:" + UserNSS(), CAName());
  struct stat info {};
  // The vault belongs to root, while everything in the home still belongs to the user.
  ASSERT_EQ(stat(vaultPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u) << "written by the elevated run";
  EXPECT_EQ(NotOwnedByUser(), std::vector<std::string>{});
}

TEST_F(CertificateInstallTest, ChromiumOfTheUserTrustsTheIssuedCertificate) {
  MakeDatabase(UserNSS(), "sql:");
  TCertificateStorage storage = getCertificateStorage();
  TCertificate server = CreateServerCertificate(storage.Certificate(0));
  // The DER copy becomes PEM for the browser check script.
  RunProcess("/usr/bin/openssl", {"x509", "-inform", "DER", "-in", GetServerCertificateCopyPath(),
                                  "-out", dir / "server.pem"});
  FILE* keyFile = fopen((dir / "server.key").c_str(), "w");
  ASSERT_TRUE(keyFile);
  PEM_write_PrivateKey(keyFile, server.PrivateKey(), nullptr, nullptr, 0, nullptr, nullptr);
  fclose(keyFile);

  auto browse = [&](const std::string& profile) {
    return RunProcess("/usr/bin/python3",
                      {HarnessPath("wss_browser_check.py"), "--cert", dir / "server.pem", "--key",
                       dir / "server.key", "--user", user->name, "--home", user->home, "--profile",
                       user->home + "/" + profile, "--timeout", "150"},
                      {.timeoutMs = 240000});
  };
  auto untrusted = browse("chromium-before");
  // Before installing, the user's database lacks the CA, so the connection must fail.
  EXPECT_EQ(untrusted.output, "fail\n") << untrusted.errorOutput;

  // Runs here as root, with SUDO_USER naming the user from SetUp.
  InstallCertificates();
  auto trusted = browse("chromium-after");
  EXPECT_EQ(trusted.output, "ok\n") << trusted.errorOutput;
}
