#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core/ConfigManager.h"
#include "platform/Process.h"
#include "support/ChildTest.h"
#include "support/TestSupport.h"

using namespace pellion;
using namespace pellion::test;

// Root acting for a desktop user (the elevated certificate run) reads that user's protected
// settings; a key file of somebody else than the folder's owner is still refused.
TEST(ConfigSecretsOwner, RootReadsTheProtectedSettingsOfTheFolderOwner) {
  uid_t uid;
  gid_t gid;
  ASSERT_TRUE(LookUpUser("nobody", uid, gid));
  TempDir dir;
  std::string folder = dir / "user";
  TConfigManager::Initialize(folder + "/pellion.config");
  TConfigManager::SetValue("VaultPassword", "user secret");
  std::string owner = std::to_string(uid) + ":" + std::to_string(gid);

  RunProcess("/bin/chown", {"-R", owner, folder});
  TConfigManager::Initialize(folder + "/pellion.config");
  EXPECT_TRUE(TConfigManager::GetValue("VaultPassword", "") == "user secret");

  // The key planted by another account in a folder that is not its own.
  RunProcess("/bin/chown", {"0:0", folder});
  TConfigManager::Initialize(folder + "/pellion.config");
  EXPECT_TRUE(TConfigManager::GetValue("VaultPassword", "") == "");
}
