/*
 * Tests the per-user XML configuration held by TConfigManager. Initialize loads a file and makes
 * its folder, and GetValue reads typed attributes with defaults. SetValue and DeleteValue rewrite
 * the file with mode 0600, and only when the document changed. Secret keys are stored encrypted,
 * using a key file beside the config and bound to the key name. They read as the default once
 * altered, moved to another key, or left without their key file. FolderEntries and StatOf let
 * tests check which files exist, their modes and their inode numbers.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "core/Branding.h"
#include "core/ConfigManager.h"
#include "support/TestSupport.h"

using namespace pellion;
using pellion::test::ReadFile;
using pellion::test::TempDir;
using pellion::test::WriteFile;

namespace {

// Sorted so that comparisons don't depend on directory order.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A failing stat is reported as a test failure and returns the zeroed struct.
struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

} // namespace

TEST(ConfigManager, PerUserFileName) {
  InitBrandingValues();
  // The internal name in lower case: the branded build gives "pellion.config".
  std::string expected = InternalName;
  for (char& c : expected)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(GetConfigFileName(), expected + ".config");
}

// Initialize makes the missing folders at once but writes the file only with the first change.
TEST(ConfigManager, FirstWriteCreatesFolderAndPrivateFile) {
  TempDir dir;
  std::string path = dir / "a/b/pellion.config";
  TConfigManager::Initialize(path);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));
  EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is written before the first change";
  EXPECT_EQ(TConfigManager::GetValue("Port", 29503), 29503);

  TConfigManager::SetValue("Port", "30000");
  // Only the permission bits are compared: the file must be readable and writable by its owner
  // alone.
  EXPECT_EQ(StatOf(path).st_mode & 0777, 0600u);
  std::string text = ReadFile(path);
  EXPECT_NE(text.find("<CONFIG Port=\"30000\""), std::string::npos) << text;
  EXPECT_EQ(FolderEntries(dir / "a/b"), std::vector<std::string>{"pellion.config"})
      << "no temporary file stays behind";

  // Reloading from disk shows the value was written to the file, not just kept in memory.
  TConfigManager::Initialize(path);
  EXPECT_EQ(TConfigManager::GetValue("Port", 0), 30000);
}

// Integers must be a whole number within int range, with an optional sign; "abc", eleven digits
// and an empty value all give the default. Booleans accept true or false in any letter case and
// otherwise keep the default, as "yes" does. Strings are unescaped, and an empty attribute counts
// as present.
TEST(ConfigManager, TypedGettersFallBackToDefaults) {
  TempDir dir;
  WriteFile(dir / "c.config", R"(<?xml version="1.0"?>
<CONFIG Port="abc" Big="99999999999" Neg="-12" Plus="+7" Blank="" AutoRestart="yes" UseSSL="TRUE" Flag="fAlSe" Text="a &amp; b"/>)");
  TConfigManager::Initialize(dir / "c.config");
  struct IntCase {
    const char* key;
    int expected;
  };
  for (auto [key, expected] : {IntCase{"Port", 5}, IntCase{"Big", 5}, IntCase{"Neg", -12},
                               IntCase{"Plus", 7}, IntCase{"Blank", 5}, IntCase{"Missing", 5}})
    EXPECT_EQ(TConfigManager::GetValue(key, 5), expected) << key;
  EXPECT_TRUE(TConfigManager::GetValue("AutoRestart", true));
  EXPECT_FALSE(TConfigManager::GetValue("AutoRestart", false));
  EXPECT_TRUE(TConfigManager::GetValue("UseSSL", false));
  EXPECT_FALSE(TConfigManager::GetValue("Flag", true));
  EXPECT_EQ(TConfigManager::GetValue("Text", ""), "a & b");
  EXPECT_EQ(TConfigManager::GetValue("Missing", "dflt"), "dflt");
  EXPECT_EQ(TConfigManager::GetValue("Blank", "dflt"), "") << "an empty attribute exists";
}

// A rewrite replaces the file and so changes its inode number; an equal inode therefore shows no
// rewrite. Setting the same value again and deleting a missing key are both no-ops.
TEST(ConfigManager, WritesOnlyWhenChanged) {
  TempDir dir;
  std::string path = dir / "c.config";
  TConfigManager::Initialize(path);
  TConfigManager::SetValue("AutoRestart", false);
  // Booleans are stored as the text "False" or "True".
  EXPECT_EQ(TConfigManager::GetValue("AutoRestart", ""), "False");
  ino_t before = StatOf(path).st_ino;
  TConfigManager::SetValue("AutoRestart", false);
  TConfigManager::DeleteValue("NotThere");
  EXPECT_EQ(StatOf(path).st_ino, before) << "an unchanged document is not written again";

  TConfigManager::SetValue("ProxyHost", "proxy.local");
  TConfigManager::DeleteValue("AutoRestart");
  TConfigManager::Initialize(path);
  EXPECT_EQ(TConfigManager::GetValue("AutoRestart", "none"), "none");
  EXPECT_EQ(TConfigManager::GetValue("ProxyHost", ""), "proxy.local");
}

// Unterminated XML, an empty file and a different root element each raise EConfig with a message
// that names the file. A folder that cannot be made raises EConfig too.
TEST(ConfigManager, BrokenFilesAreStartUpErrors) {
  TempDir dir;
  for (const char* content : {"<CONFIG Port=\"1\"", "", "<OTHER Port=\"1\"/>"}) {
    WriteFile(dir / "c.config", content);
    try {
      TConfigManager::Initialize(dir / "c.config");
      ADD_FAILURE() << "accepted: " << content;
    } catch (const EConfig& error) {
      EXPECT_NE(std::string(error.what()).find(dir / "c.config"), std::string::npos)
          << error.what();
    }
  }
  WriteFile(dir / "blocker", "");
  EXPECT_THROW(TConfigManager::Initialize(dir / "blocker/sub/c.config"), EConfig);
}

TEST(ConfigManager, WriteFailureRaisesAndLeavesNoTemporaryFile) {
  TempDir dir;
  TConfigManager::Initialize(dir / "c.config");
  // A folder in the file's place cannot be replaced, not even by root.
  std::filesystem::create_directory(dir / "c.config");
  // The failed write raises EAgent and leaves nothing but the blocking folder behind.
  EXPECT_THROW(TConfigManager::SetValue("Port", "1"), EAgent);
  EXPECT_EQ(FolderEntries(dir.Path()), std::vector<std::string>{"c.config"});
}

// ProxyPass and VaultPassword must appear neither in clear nor merely XML-escaped. A key file
// named config.key is created next to the config with mode 0600.
TEST(ConfigManager, SecretsAreProtectedAtRest) {
  TempDir dir;
  std::string path = dir / "c.config";
  TConfigManager::Initialize(path);
  TConfigManager::SetValue("ProxyPass", "pa<ss>&\"word");
  TConfigManager::SetValue("VaultPassword", "vault-secret");
  std::string text = ReadFile(path);
  EXPECT_EQ(text.find("pa&lt;ss"), std::string::npos) << text;
  EXPECT_EQ(text.find("vault-secret"), std::string::npos) << text;
  EXPECT_EQ(StatOf(dir / "config.key").st_mode & 0777, 0600u);

  // After a reload both secrets decrypt to their exact clear text, quotes and markup characters
  // included.
  TConfigManager::Initialize(path);
  EXPECT_EQ(TConfigManager::GetValue("ProxyPass", ""), "pa<ss>&\"word");
  EXPECT_EQ(TConfigManager::GetValue("VaultPassword", ""), "vault-secret");

  // Same clear text again: no rewrite although a new encryption would differ.
  ino_t before = StatOf(path).st_ino;
  TConfigManager::SetValue("ProxyPass", "pa<ss>&\"word");
  EXPECT_EQ(StatOf(path).st_ino, before);
}

// A clear secret from an older file is still read as it is. It gets encrypted only when a later
// SetValue writes the file, even one that changes nothing else.
TEST(ConfigManager, ClearSecretsOfOlderFilesAreReadThenProtected) {
  TempDir dir;
  std::string path = dir / "c.config";
  WriteFile(path, R"(<CONFIG ProxyPass="old-clear" ProxyUser="bob"/>)");
  TConfigManager::Initialize(path);
  EXPECT_EQ(TConfigManager::GetValue("ProxyPass", ""), "old-clear");
  EXPECT_NE(ReadFile(path).find("old-clear"), std::string::npos) << "reading writes nothing";

  TConfigManager::SetValue("ProxyUser", "bob"); // unchanged key, but the file is written
  EXPECT_EQ(ReadFile(path).find("old-clear"), std::string::npos) << ReadFile(path);
  TConfigManager::Initialize(path);
  EXPECT_EQ(TConfigManager::GetValue("ProxyPass", ""), "old-clear");
}

TEST(ConfigManager, AlteredOrMovedSecretsDoNotOpen) {
  TempDir dir;
  std::string path = dir / "c.config";
  TConfigManager::Initialize(path);
  TConfigManager::SetValue("ProxyPass", "secret");
  std::string text = ReadFile(path);
  // The offset 11 is the length of the ProxyPass=" prefix, so the substring is the stored
  // attribute text between the quotes.
  auto start = text.find("ProxyPass=\"") + 11;
  std::string stored = text.substr(start, text.find('"', start) - start);

  // Copied to the other secret key: the key name is bound into the tag.
  WriteFile(path, "<CONFIG VaultPassword=\"" + stored + "\"/>");
  TConfigManager::Initialize(path);
  EXPECT_EQ(TConfigManager::GetValue("VaultPassword", "dflt"), "dflt");

  std::string altered = stored;
  // Changing one character in the middle, to "A" or to "B" if it already was "A", must make the
  // value read as the default.
  char& inTheMiddle = altered[altered.size() / 2];
  inTheMiddle = inTheMiddle == 'A' ? 'B' : 'A';
  WriteFile(path, "<CONFIG ProxyPass=\"" + altered + "\"/>");
  TConfigManager::Initialize(path);
  EXPECT_EQ(TConfigManager::GetValue("ProxyPass", "dflt"), "dflt");

  WriteFile(path, "<CONFIG ProxyPass=\"" + stored + "\"/>");
  // With the key file removed, even the unaltered stored value reads as the default.
  std::filesystem::remove(dir / "config.key");
  TConfigManager::Initialize(path);
  EXPECT_EQ(TConfigManager::GetValue("ProxyPass", "dflt"), "dflt") << "without its key";
}
