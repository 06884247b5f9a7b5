/*
 * Tests how UI texts are filled from JSON language files. The fixture resets the global UITexts
 * and IsRightToLeft before each test and writes files named orva_ui.<language>.json into a
 * temporary folder for LoadLanguageFrom to read; several tests call SetUp again to start a new
 * load from the defaults. UITextTable lists every text a file can set, as a dotted path with its
 * default.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/LanguageStrings.h"
#include "platform/AgentException.h"
#include "support/TestSupport.h"

using namespace pellion;
using pellion::test::ReadFile;
using pellion::test::SourceDir;
using pellion::test::TempDir;
using pellion::test::WriteFile;

namespace {

class LanguageStringsTest : public ::testing::Test {
protected:
  void SetUp() override {
    UITexts = TUITexts{};
    IsRightToLeft = false;
  }
  void Load(const std::string& language, const std::string& json) {
    WriteFile(langs_ / ("orva_ui." + language + ".json"), json);
    LoadLanguageFrom(langs_.Path() + "/", language);
  }
  TempDir langs_;
};

} // namespace

TEST(GetSystemLanguage, FirstTwoCharactersOfLcCtype) {
  struct Case {
    const char* value; // nullptr: unset
    const char* expected;
  };
  // Unset or empty LC_CTYPE gives "en"; any other value gives its first two characters as written,
  // so "C.UTF-8" yields "C.", "HE_il" keeps its case, and a one-character value comes back whole.
  for (auto [value, expected] : {Case{nullptr, "en"}, Case{"", "en"}, Case{"de_DE.UTF-8", "de"},
                                 Case{"C.UTF-8", "C."}, Case{"x", "x"}, Case{"HE_il", "HE"}}) {
    if (value)
      setenv("LC_CTYPE", value, 1);
    else
      unsetenv("LC_CTYPE");
    EXPECT_EQ(GetSystemLanguage(), expected) << (value ? value : "(unset)");
  }
}

TEST_F(LanguageStringsTest, SeventySixDistinctTexts) {
  auto table = UITextTable();
  std::set<std::string> paths;
  for (auto& [path, text] : table)
    paths.insert(path);
  // Both counts must be 76; the set's count shows no path appears twice.
  EXPECT_EQ(table.size(), 76u);
  EXPECT_EQ(paths.size(), 76u);
  EXPECT_EQ(table.front().first, "main.sysMenuAbout");
  EXPECT_EQ(table.back().first, "settings.msgServerSettingsSaved");
}

TEST_F(LanguageStringsTest, ShippedEnglishFileHoldsEveryDefault) {
  std::string folder = SourceDir() + "/resources/langs/";
  auto shipped = nlohmann::json::parse(ReadFile(folder + "orva_ui.en.json"));
  for (auto& [path, text] : UITextTable()) {
    const nlohmann::json* node = &shipped;
    std::istringstream parts(path);
    // Each dotted path is followed part by part through nested objects; a missing part makes node
    // null and fails the assertion for that path.
    for (std::string part; node && std::getline(parts, part, '.');)
      node = node->contains(part) ? &(*node)[part] : nullptr;
    ASSERT_TRUE(node && node->is_string()) << path;
    EXPECT_EQ(node->get<std::string>(), *text) << path;
  }
  LoadLanguageFrom(folder, "en");
  EXPECT_EQ(UITexts.main.sysMenuWSSPort, "WSS Port: %s");
  EXPECT_EQ(UITexts.settings.tabAdvOptions.cmbMinLevelLow, "\u2265 Low (2)");
  EXPECT_FALSE(IsRightToLeft);
}

TEST_F(LanguageStringsTest, RightToLeftLanguageFromFile) {
  Load("he",
       R"({"main": {"sysMenuQuit": "יציאה"}, "settings": {"tabProxy": {"lblProxyHost": "שרת"}}})");
  EXPECT_TRUE(IsRightToLeft);
  EXPECT_EQ(UITexts.main.sysMenuQuit, "יציאה");
  EXPECT_EQ(UITexts.settings.tabProxy.lblProxyHost, "שרת");
  EXPECT_EQ(UITexts.main.sysMenuAbout, "About") << "missing keys keep their defaults";

  SetUp();
  // A language with no file leaves every default in place and the right-to-left flag off.
  LoadLanguageFrom(langs_.Path() + "/", "ar"); // no such file
  EXPECT_FALSE(IsRightToLeft);
  EXPECT_EQ(UITexts.main.sysMenuQuit, "Quit");

  SetUp();
  Load("HE", "{}"); // the codes are compared as written
  EXPECT_FALSE(IsRightToLeft);
}

TEST_F(LanguageStringsTest, PortMarkersBecomePlaceholdersReplacedAsText) {
  // Each [PORT] becomes %s while other % sequences pass through; InsertPort then puts the port in
  // as plain text, leaving %n and %d as they are.
  Load("de", R"({"main": {"sysMenuWSSWaiting": "[PORT] wartet auf [PORT] %n %d"}})");
  EXPECT_EQ(UITexts.main.sysMenuWSSPort, "WSS Port: %s") << "default without the key";
  EXPECT_EQ(UITexts.main.sysMenuWSSWaiting, "%s wartet auf %s %n %d");
  EXPECT_EQ(InsertPort(UITexts.main.sysMenuWSSWaiting, "29503"), "29503 wartet auf 29503 %n %d");
  EXPECT_EQ(InsertPort(UITexts.main.sysMenuWSSPort, "29503"), "WSS Port: 29503");
}

TEST_F(LanguageStringsTest, ValuesOtherThanTexts) {
  // Numbers and booleans become their text; unknown keys, a top-level null and a non-object where
  // a section is expected are ignored, so those texts keep their defaults.
  Load("de", R"({"main": {"sysMenuAbout": 12, "sysMenuQuit": true, "unknown": [1]},
                 "settings": {"tabProxy": "not an object", "msgInvalidURL": "Ungültig"},
                 "extra": null})");
  EXPECT_EQ(UITexts.main.sysMenuAbout, "12");
  EXPECT_EQ(UITexts.main.sysMenuQuit, "true");
  EXPECT_EQ(UITexts.settings.tabProxy.lblProxyHost, "Host");
  EXPECT_EQ(UITexts.settings.msgInvalidURL, "Ungültig");
}

TEST_F(LanguageStringsTest, BrokenFilesAreErrors) {
  for (const char* json :
       {R"({"main": {"sysMenuAbout": "About")", R"({"main": {"sysMenuAbout": null}})",
        R"({"main": {"sysMenuAbout": ["x"]}})", R"({"settings": {"msgInvalidURL": {"a": "b"}}})",
        "\xff\xfe", ""}) {
    SetUp();
    EXPECT_THROW(Load("de", json), EAgent) << json;
  }
}
