/*
 * Tests how settings given as --Name=value options reach the configuration file. The AgentRun
 * fixture starts the real agent binary with a private home, runtime folder and configuration; each
 * test checks the exit, the output and the file's text, then reads the file through TConfigManager
 * as the next start would. The CommandLineSettings tests call ApplyCommandLineSettings directly on
 * a TCommandLine and a configuration in a temporary folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "app/CommandLine.h"
#include "app/CommandLineSettings.h"
#include "core/Branding.h"
#include "core/ConfigManager.h"
#include "platform/Process.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"

using namespace pellion;
using pellion::test::PellionBinary;
using pellion::test::ReadFile;
using pellion::test::TempDir;
using pellion::test::WriteFile;

namespace {

// The agent started with a private home, log and instance channel.
class AgentRun : public ::testing::Test {
protected:
  void SetUp() override {
    InitBrandingValues();
    std::filesystem::create_directories(home_ / "run");
    // The runtime folder is made owner-only before any run; Run points XDG_RUNTIME_DIR at it.
    chmod((home_ / "run").c_str(), 0700);
    WriteConfig("");
  }

  // A root run without a vault setting would make the machine's vault in the install folder.
  void WriteConfig(const std::string& attributes) {
    std::filesystem::create_directories(home_ / ".brindle/pellion");
    // The file always names a vault inside the temporary home; attributes are appended as raw XML
    // after it.
    WriteFile(ConfigPath(), "<?xml version=\"1.0\"?><CONFIG VaultFilePath=\"" +
                                (home_ / "vault.db") + "\" " + attributes + "/>");
  }

  ProcessResult Run(const std::vector<std::string>& args) {
    const char* path = std::getenv("PATH");
    // The child gets the private folders, a fixed user name, the offscreen Qt platform and the
    // caller's PATH, or /usr/bin:/bin when PATH is unset, plus the settings from
    // SanitizerEnvironment.
    std::vector<std::string> environment{
        "HOME=" + home_.Path(), "USER=pellion-test", "XDG_RUNTIME_DIR=" + (home_ / "run"),
        "XDG_STATE_HOME=" + (home_ / "state"), "QT_QPA_PLATFORM=offscreen",
        std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
    for (auto& setting : test::SanitizerEnvironment())
      environment.push_back(std::move(setting));
    return RunProcess(PellionBinary(), args,
                      {.environment = std::move(environment), .timeoutMs = 120000});
  }

  std::string ConfigPath() { return home_ / ".brindle/pellion/pellion.config"; }
  std::string Config() { return ReadFile(ConfigPath()); }

  TempDir home_;
};

} // namespace

TEST_F(AgentRun, EditsAreStoredAndEndTheRun) {
  struct Case {
    std::vector<std::string> args;
    std::string output;          // with --verbose
    std::vector<std::string> in; // texts the file holds afterwards
    std::vector<std::string> notIn;
  };
  // The cases run in order on one file, so later ones see earlier edits: the third still finds
  // Port="30000" from the first while its DELETE removes ProxyHost. The verbose report lists
  // ProxyHost before ProxyAutoDetect whatever the argument order; the password is stored with an
  // {aes256gcm} prefix, its clear text nowhere, and reported as <hidden>; without --verbose
  // nothing is printed.
  const Case cases[] = {
      {{"--Port=30000", "--verbose"},
       "Configurations updated: \n\nPort=30000\n\n",
       {"Port=\"30000\""},
       {}},
      {{"--ProxyAutoDetect=true", "--verbose", "--ProxyHost=proxy.example"},
       "Configurations updated: \n\nProxyHost=proxy.example\nProxyAutoDetect=true\n\n",
       {"ProxyHost=\"proxy.example\"", "ProxyAutoDetect=\"true\""},
       {}},
      {{"--ProxyHost=DELETE", "--verbose"},
       "Configurations updated: \n\nProxyHost<deleted>\n\n",
       {"Port=\"30000\""},
       {"ProxyHost"}},
      {{"--ProxyPass=s3cr3t-pw", "--verbose"},
       "Configurations updated: \n\nProxyPass=<hidden>\n\n",
       {"ProxyPass=\"{aes256gcm}"},
       {"s3cr3t-pw"}},
      {{"--ProxyUser=bob"}, "", {"ProxyUser=\"bob\""}, {}},
  };
  for (const auto& c : cases) {
    auto result = Run(c.args);
    std::string what = c.args[0];
    EXPECT_TRUE(result.Succeeded()) << what << ": " << result.errorOutput;
    EXPECT_EQ(result.output, c.output) << what;
    std::string config = Config();
    for (const auto& text : c.in)
      EXPECT_NE(config.find(text), std::string::npos) << what << ": " << config;
    for (const auto& text : c.notIn)
      EXPECT_EQ(config.find(text), std::string::npos) << what << ": " << config;
  }
  // After the edits the file must be readable and writable by its owner only, 0600.
  EXPECT_EQ(std::filesystem::status(ConfigPath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // What the runs stored is what the next start reads.
  TConfigManager::Initialize(ConfigPath());
  EXPECT_EQ(TConfigManager::GetValue("Port", 0), 30000);
  EXPECT_EQ(TConfigManager::GetValue("ProxyPass", ""), "s3cr3t-pw");
  EXPECT_EQ(TConfigManager::GetValue("ProxyHost", "none"), "none");
}

TEST_F(AgentRun, ClearPasswordOfAnOlderFileIsProtectedByTheNextEdit) {
  // A raw attribute makes a file holding the password in clear text.
  WriteConfig(R"(ProxyPass="old-clear-pw")");
  // An edit of an unrelated setting rewrites the file: afterwards the clear text is gone, yet
  // TConfigManager still reads the same password.
  auto result = Run({"--Port=30001"});
  EXPECT_TRUE(result.Succeeded()) << result.errorOutput;
  EXPECT_EQ(Config().find("old-clear-pw"), std::string::npos) << Config();
  TConfigManager::Initialize(ConfigPath());
  EXPECT_EQ(TConfigManager::GetValue("ProxyPass", ""), "old-clear-pw");
}

TEST_F(AgentRun, MalformedConfigurationIsAStartUpError) {
  std::filesystem::create_directories(home_ / ".brindle/pellion");
  // The element lacks its closing "/>", so the file cannot be parsed.
  WriteFile(ConfigPath(), "<CONFIG Port=\"1\"");
  auto result = Run({"--Port=30000"});
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 1);
  // rfind(…, 0) == 0 checks that standard error starts with this text.
  EXPECT_EQ(result.errorOutput.rfind("Pellion: The configuration file " + ConfigPath(), 0), 0u)
      << result.errorOutput;
  EXPECT_EQ(Config(), "<CONFIG Port=\"1\"") << "the broken file is left as it was";
}

TEST(CommandLineSettings, OptionsThatAreNoEdits) {
  TempDir dir;
  TConfigManager::Initialize(dir / "c.config");
  TConfigManager::SetValue("ProxyHost", "kept");
  // None of these is an edit: a lower-case name, an empty or missing value, a single dash, a name
  // in the wrong case, --verbose alone and a name without dashes all give no report lines and
  // change nothing.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--port=30000"},
                                                                {"--ProxyHost="},
                                                                {"--ProxyHost"},
                                                                {"-ProxyHost=x"},
                                                                {"--Proxyhost=x"},
                                                                {"--verbose"},
                                                                {"ProxyHost=x"}}) {
    EXPECT_TRUE(ApplyCommandLineSettings(TCommandLine(args)).empty()) << args[0];
  }
  EXPECT_EQ(TConfigManager::GetValue("ProxyHost", ""), "kept");
  EXPECT_EQ(TConfigManager::GetValue("Port", "none"), "none");
}

TEST(CommandLineSettings, DeleteInAnyCaseAndTheFirstValue) {
  TempDir dir;
  TConfigManager::Initialize(dir / "c.config");
  TConfigManager::SetValue("ProxyUser", "bob");
  auto lines = ApplyCommandLineSettings(
      TCommandLine({"--ProxyUser=dElEtE", "--ProxyAuth=Basic", "--ProxyAuth=NTLM"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"ProxyUser<deleted>", "ProxyAuth=Basic"}));
  EXPECT_EQ(TConfigManager::GetValue("ProxyUser", "none"), "none");
  EXPECT_EQ(CommandLineSettingsReport(lines),
            "Configurations updated: \n\nProxyUser<deleted>\nProxyAuth=Basic\n\n");
}
