/*
 * Tests the certificate vault: a PKCS#12 file holding a CA with its private key, plus a DER copy
 * of that CA. Each test uses a private folder for the home, the configuration and the vault path.
 * The elevation program is replaced by a shell script that logs its arguments and grants nothing,
 * so tests can compare the elevation requests made. Root cases run directly. Non-root cases
 * prepare files as root, then re-run the same test as "nobody" in a child process that finds the
 * folder through PELLION_VAULT_TEST_DIR. Together these cover creation, the password setting,
 * rewriting the CA copy, recreation, custom vaults that are never written, CA renewal and
 * elevation as a normal user.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "core/ConfigManager.h"
#include "core/Elevation.h"
#include "platform/Process.h"
#include "server/Vault.h"
#include "support/CertTestSupport.h"
#include "support/ChildTest.h"
#include "support/TestSupport.h"

using namespace pellion;
using namespace pellion::test;

namespace {

// One day in seconds, used to set certificate validity windows around the current time.
constexpr time_t kDay = 24 * 60 * 60;

// Vaults in a private folder; runs as root for a user without an account (nothing switches
// users), or, in the NonRoot cases, as "nobody" in a child process.
class VaultTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* childDir = std::getenv("PELLION_VAULT_TEST_DIR");
    // The child re-runs SetUp, so it must reuse the parent's prepared folder rather than its own
    // empty TempDir.
    base = IsTestChild() && childDir ? childDir : dir.Path();
    UsePrivateAgentHome(base + "/home", base + "/config.xml");
    if (IsTestChild())
      setenv("USER", "nobody", 1);
    vaultPath = base + "/vault/vault.db";
    TConfigManager::SetValue("VaultFilePath", vaultPath);
    // Records each elevation request, one argument a line, and grants nothing.
    standIn = base + "/fake-pkexec";
    // Appends each argument on its own line to base/elevations, and does nothing else.
    WriteFile(standIn, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + base + "/elevations\n");
    chmod(standIn.c_str(), 0755);
    SetElevationProgram(standIn);
    // An agent path outside the install folder, so elevation is allowed; the last vault test swaps
    // in one inside it.
    SetAgentExecutable("/opt/agent/pellion");
  }

  std::string Elevations() {
    std::error_code error;
    // Gives an empty string when no elevation was requested. The error_code overload keeps a
    // failed existence check from throwing.
    return std::filesystem::exists(base + "/elevations", error) ? ReadFile(base + "/elevations")
                                                                : "";
  }

  bool OpensWithOpenssl(const std::string& password) {
    // The password is passed in the environment through env:VAULT_PW instead of on the command
    // line. -nokeys limits the output to certificates, so success only means the password opens
    // the file.
    auto result = RunProcess("/usr/bin/openssl",
                             {"pkcs12", "-in", vaultPath, "-passin", "env:VAULT_PW", "-nokeys"},
                             {.extraEnvironment = {"VAULT_PW=" + password}});
    return result.Succeeded();
  }

  // Hands the prepared folder to nobody and runs `name` there as nobody.
  void RunAsNobody(const std::string& name) {
    uid_t uid;
    gid_t gid;
    ASSERT_TRUE(LookUpUser("nobody", uid, gid));
    // The folder is made readable and handed to nobody's uid and gid, so the child can read and
    // write the prepared files.
    chmod(base.c_str(), 0755);
    RunProcess("/bin/chown", {"-R", std::to_string(uid) + ":" + std::to_string(gid), base});
    auto child = RunTestCaseAs("VaultTest." + name, uid, gid,
                               {"PELLION_VAULT_TEST_DIR=" + base, "HOME=" + base + "/home"});
    EXPECT_TRUE(child.passed) << child.output;
  }

  std::string ExpectedElevation() {
    // The expected request runs /usr/bin/env with a fixed HOME, PATH and SUDO_USER and empty
    // DISPLAY and XAUTHORITY, then the agent executable with -c, each on its own line as the
    // script logs them.
    return "/usr/bin/env\nHOME=" + base + "/home\n" +
           "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n" +
           "SUDO_USER=nobody\nDISPLAY=\nXAUTHORITY=\n/opt/agent/pellion\n-c\n";
  }

  TempDir dir;
  std::string base, vaultPath, standIn;
};

// Returns the EVault message, or "no error" when nothing is thrown; any other exception propagates
// to the test.
std::string EvaluatedError(const std::function<void()>& action) {
  try {
    action();
  } catch (const EVault& error) {
    return error.what();
  }
  return "no error";
}

} // namespace

TEST_F(VaultTest, RootRunCreatesTheVaultAndItsCACopy) {
  TCertificateStorage storage = getCertificateStorage();
  ASSERT_EQ(storage.Count(), 1u);
  EXPECT_TRUE(storage.Certificate(0).HasPrivateKey());
  EXPECT_TRUE(OpensWithOpenssl(GetVaultPassword()));
  EXPECT_EQ(ReadFile(GetCACopyPath()), storage.Certificate(0).Der());
  EXPECT_EQ(Elevations(), "");
  // Loaded again, not recreated.
  EXPECT_EQ(getCertificateStorage().Certificate(0).Der(), storage.Certificate(0).Der());
}

TEST_F(VaultTest, VaultPasswordComesFromTheSetting) {
  std::string builtIn = GetVaultPassword();
  // The built-in password is 32 characters; an empty setting falls back to it.
  EXPECT_EQ(builtIn.size(), 32u);
  TConfigManager::SetValue("VaultPassword", "my own pass");
  EXPECT_EQ(GetVaultPassword(), "my own pass");
  getCertificateStorage();
  EXPECT_TRUE(OpensWithOpenssl("my own pass"));
  EXPECT_FALSE(OpensWithOpenssl(builtIn));
  TConfigManager::SetValue("VaultPassword", "");
  EXPECT_EQ(GetVaultPassword(), builtIn);
}

TEST_F(VaultTest, StaleCACopyIsRewritten) {
  TCertificateStorage storage = getCertificateStorage();
  WriteFile(GetCACopyPath(), "an older CA");
  getCertificateStorage();
  EXPECT_EQ(ReadFile(GetCACopyPath()), storage.Certificate(0).Der());
}

TEST_F(VaultTest, UnloadableDefaultVaultIsRecreatedOnce) {
  for (const std::string& path : {base + "/vault/vault.db", base + "/other/my-vault.db"}) {
    vaultPath = path;
    TConfigManager::SetValue("VaultFilePath", path);
    // The vault is written with a password the agent does not use, so it cannot be loaded. In both
    // locations, the default one and another, it is replaced by a new CA and the current password.
    WriteVault(path, MakeSelfSignedCA("Old CA", time(nullptr) - kDay, time(nullptr) + 900 * kDay),
               "not the password");
    TCertificateStorage storage = getCertificateStorage();
    EXPECT_NE(storage.Certificate(0).SubjectCommonName(), "Old CA") << path;
    EXPECT_TRUE(OpensWithOpenssl(GetVaultPassword())) << path;
  }
}

TEST_F(VaultTest, CustomVaultIsNeverWritten) {
  std::string missing = base + "/custom.pfx";
  TConfigManager::SetValue("VaultFilePath", missing);
  // A missing custom file gives an error and is not created.
  EXPECT_EQ(EvaluatedError([] { getCertificateStorage(); }),
            "The specified Certificate Storage file path `" + missing + "` does not exist!");
  EXPECT_FALSE(std::filesystem::exists(missing));

  WriteFile(missing, "not a PFX file");
  EXPECT_EQ(EvaluatedError([] { getCertificateStorage(); }),
            "The specified Certificate Storage file path `" + missing +
                "` is not valid. Verify the file is PFX format and the specified password is "
                "correct.");
  // An invalid custom file gives an error and is left unchanged.
  EXPECT_EQ(ReadFile(missing), "not a PFX file");

  // A good custom vault is used as it is, even when its CA is about to expire.
  WriteVault(missing, MakeSelfSignedCA("Custom CA", time(nullptr) - kDay, time(nullptr) + kDay),
             GetVaultPassword());
  EXPECT_EQ(getCertificateStorage().Certificate(0).SubjectCommonName(), "Custom CA");
}

TEST_F(VaultTest, CAExpiringSoonIsRenewedByARootRun) {
  WriteVault(vaultPath,
             MakeSelfSignedCA("Ten Days", time(nullptr) - kDay, time(nullptr) + 10 * kDay),
             GetVaultPassword());
  TCertificateStorage storage = getCertificateStorage();
  EXPECT_NE(storage.Certificate(0).SubjectCommonName(), "Ten Days");
  // The renewed CA must be valid for more than 3000 days, and the DER copy follows it.
  EXPECT_GT(storage.Certificate(0).NotAfter(), time(nullptr) + 3000 * kDay);
  EXPECT_EQ(ReadFile(GetCACopyPath()), storage.Certificate(0).Der());
}

// The normal (non-root) runs.

TEST_F(VaultTest, NormalRunKeepsACAExpiringSoon) {
  // The parent writes a CA with 10 days left, then runs this test as nobody. The child must keep
  // that CA and request no elevation.
  if (!IsTestChild()) {
    WriteVault(vaultPath,
               MakeSelfSignedCA("Ten Days", time(nullptr) - kDay, time(nullptr) + 10 * kDay),
               GetVaultPassword());
    return RunAsNobody("NormalRunKeepsACAExpiringSoon");
  }
  EXPECT_EQ(getCertificateStorage().Certificate(0).SubjectCommonName(), "Ten Days");
  EXPECT_EQ(Elevations(), "");
}

TEST_F(VaultTest, NormalRunElevatesForAnExpiredCAAndGoesOnWithIt) {
  if (!IsTestChild()) {
    WriteVault(vaultPath,
               MakeSelfSignedCA("Expired", time(nullptr) - 30 * kDay, time(nullptr) - kDay),
               GetVaultPassword());
    return RunAsNobody("NormalRunElevatesForAnExpiredCAAndGoesOnWithIt");
  }
  // The expired CA is still used after one elevation request, since the script renews nothing.
  EXPECT_EQ(getCertificateStorage().Certificate(0).SubjectCommonName(), "Expired");
  EXPECT_EQ(Elevations(), ExpectedElevation());
}

TEST_F(VaultTest, NormalRunElevatesToCreateAMissingVault) {
  if (!IsTestChild())
    return RunAsNobody("NormalRunElevatesToCreateAMissingVault");
  // The stand-in grants nothing, so the vault is still missing afterwards.
  EXPECT_EQ(EvaluatedError([] { getCertificateStorage(); }),
            "Could not open the Certificate Storage file path `" + vaultPath + "`");
  EXPECT_EQ(Elevations(), ExpectedElevation());
}

TEST_F(VaultTest, NormalRunDeletesAnUnloadableVaultAndElevates) {
  if (!IsTestChild()) {
    std::filesystem::create_directories(base + "/vault");
    WriteFile(vaultPath, "damaged");
    return RunAsNobody("NormalRunDeletesAnUnloadableVaultAndElevates");
  }
  EXPECT_EQ(EvaluatedError([] { getCertificateStorage(); }),
            "Could not open the Certificate Storage file path `" + vaultPath + "`");
  // The damaged file is deleted before elevating, and the final error still names the vault path.
  EXPECT_FALSE(std::filesystem::exists(vaultPath));
  // Once for the recreation, once more when the second pass still finds no vault.
  EXPECT_EQ(Elevations(), ExpectedElevation() + ExpectedElevation());
}

TEST_F(VaultTest, ProgramInsideTheInstallFolderIsNotElevated) {
  // Set before the branch so both the parent and the child's test body use this path, which
  // overrides SetUp. CreateVault refuses to run from inside the install folder and requests no
  // elevation.
  SetAgentExecutable("/usr/local/pellion/pellion");
  if (!IsTestChild())
    return RunAsNobody("ProgramInsideTheInstallFolderIsNotElevated");
  EXPECT_NE(EvaluatedError([] { CreateVault(); }).find("must not be installed inside"),
            std::string::npos);
  EXPECT_EQ(Elevations(), "");
}

TEST(DeleteFileOrFail, MissingFileIsFineUndeletableRaises) {
  TempDir dir;
  // Deleting a missing file is not an error.
  EXPECT_NO_THROW(DeleteFileOrFail(dir / "missing"));
  WriteFile(dir / "present", "x");
  DeleteFileOrFail(dir / "present");
  EXPECT_FALSE(std::filesystem::exists(dir / "present"));
  std::filesystem::create_directory(dir / "folder");
  WriteFile(dir / "folder/inner", "x");
  try {
    // A folder that still has contents cannot be deleted this way, and the failure is raised as
    // EVault with this message.
    DeleteFileOrFail(dir / "folder");
    FAIL() << "no error";
  } catch (const EVault& error) {
    EXPECT_EQ(std::string(error.what()),
              "Could not delete file \"" + (dir / "folder") +
                  "\". The file may be locked by another process or you may lack write "
                  "permissions on the directory. Please close any application that might be "
                  "using it and retry.");
  }
}
