/*
 * Holds the texts and the right-to-left flag as globals, starting from the built-in defaults.
 * UITextTable pairs each text's dotted JSON path with the address of its member. LoadLanguageFrom
 * resolves each path in the parsed file and stores the converted value, leaving absent paths as
 * they were. The two port texts have "[PORT]" turned into "%s" whether or not a file exists, so
 * InsertPort can fill in the port later by plain replacement.
 */
#include "app/LanguageStrings.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/Utils.h"
#include "platform/AgentException.h"

namespace pellion {

TUITexts UITexts;
// Set before the file is parsed, so it stays true for "he" or "ar" even when parsing then raises.
bool IsRightToLeft = false;

// Builds a new table on each call; the pointers refer to members of the global UITexts, so they
// stay valid for the whole run.
std::vector<std::pair<std::string, std::string*>> UITextTable() {
  std::vector<std::pair<std::string, std::string*>> table;
// The # operator turns both arguments into text, e.g. settings.tabProxy and lblProxyHost give
// "settings.tabProxy.lblProxyHost", matching the nesting of the JSON file.
#define PELLION_TEXT(section, key) table.emplace_back(#section "." #key, &UITexts.section.key)
  PELLION_TEXT(main, sysMenuAbout);
  PELLION_TEXT(main, sysMenuSettings);
  PELLION_TEXT(main, sysMenuLogs);
  PELLION_TEXT(main, sysMenuQuit);
  PELLION_TEXT(main, sysMenuVersion);
  PELLION_TEXT(main, sysMenuWSSPort);
  PELLION_TEXT(main, sysMenuWSSWaiting);
  PELLION_TEXT(main, sysMenuWSSDownloadingData);
  PELLION_TEXT(main, sysMenuWSSClosing);
  PELLION_TEXT(main, msgWSSInstalledCertsOK);
  PELLION_TEXT(main, msgWSSInstalledCertsError);
  PELLION_TEXT(main, lblWebsiteConnect);
  PELLION_TEXT(main, chkDoNotAskAgain);
  PELLION_TEXT(main, btnWebsiteAllow);
  PELLION_TEXT(main, btnWebsiteBlock);
  PELLION_TEXT(main, lblWebsiteUnkown);
  PELLION_TEXT(main, msgAllowBlockListError);
  PELLION_TEXT(settings.tabSitesManager, lblSitesManagerCaption);
  PELLION_TEXT(settings.tabSitesManager, lblSitesManagerAllowedTitle);
  PELLION_TEXT(settings.tabSitesManager, lblSitesManagerBlockedTitle);
  PELLION_TEXT(settings.tabSitesManager, tabSitesManagerAllowed);
  PELLION_TEXT(settings.tabSitesManager, tabSitesManagerBlocked);
  PELLION_TEXT(settings.tabSitesManager, btnSitesManagerDelete);
  PELLION_TEXT(settings.tabSitesManager, btnSitesManagerClearAll);
  PELLION_TEXT(settings.tabSitesManager, btnSitesManagerAdd);
  PELLION_TEXT(settings.tabProxy, lblProxyCaption);
  PELLION_TEXT(settings.tabProxy, lblProxyHost);
  PELLION_TEXT(settings.tabProxy, lblProxyPort);
  PELLION_TEXT(settings.tabProxy, lblProxyAuth);
  PELLION_TEXT(settings.tabProxy, lblProxyUser);
  PELLION_TEXT(settings.tabProxy, lblProxyPwd);
  PELLION_TEXT(settings.tabProxy, chkProxyAutoDetect);
  PELLION_TEXT(settings.tabProxy, btnProxyClearAll);
  PELLION_TEXT(settings.tabProxy, btnProxyApply);
  PELLION_TEXT(settings.tabSecCert, lblSecCertCaption);
  PELLION_TEXT(settings.tabSecCert, grpSecCertCACaption);
  PELLION_TEXT(settings.tabSecCert, lblSecCertCAPFXFilePath);
  PELLION_TEXT(settings.tabSecCert, lblSecCertCAPFXPwd);
  PELLION_TEXT(settings.tabSecCert, btnSecCertCAOpen);
  PELLION_TEXT(settings.tabSecCert, btnSecCertCAClearAll);
  PELLION_TEXT(settings.tabSecCert, btnSecCertCAApply);
  PELLION_TEXT(settings.tabSecCert, grpSecCertSANCaption);
  PELLION_TEXT(settings.tabSecCert, btnSecCertSANDelete);
  PELLION_TEXT(settings.tabSecCert, btnSecCertSANClearAll);
  PELLION_TEXT(settings.tabSecCert, btnSecCertSANAdd);
  PELLION_TEXT(settings.tabSecCert, btnSecCertOpenCert);
  PELLION_TEXT(settings.tabSecCert, btnSecCertGenCert);
  PELLION_TEXT(settings.tabAdvOptions, lblAdvOptionsCaption);
  PELLION_TEXT(settings.tabAdvOptions, grpAdvOptionsPJWCaption);
  PELLION_TEXT(settings.tabAdvOptions, lblAdvOptionsPJWNumProc);
  PELLION_TEXT(settings.tabAdvOptions, btnAdvOptionsPJWApply);
  PELLION_TEXT(settings.tabAdvOptions, grpAdvOptionsServerCaption);
  PELLION_TEXT(settings.tabAdvOptions, chkUseSSLCaption);
  PELLION_TEXT(settings.tabAdvOptions, lblSslTlsVersions);
  PELLION_TEXT(settings.tabAdvOptions, lblCipherSuites);
  PELLION_TEXT(settings.tabAdvOptions, lvCiphersHeaderCipherSuite);
  PELLION_TEXT(settings.tabAdvOptions, lvCiphersHeaderSecurityLevel);
  PELLION_TEXT(settings.tabAdvOptions, lvCiphersHeaderLevel);
  PELLION_TEXT(settings.tabAdvOptions, lblLevelInsecure);
  PELLION_TEXT(settings.tabAdvOptions, lblLevelLow);
  PELLION_TEXT(settings.tabAdvOptions, lblLevelAcceptable);
  PELLION_TEXT(settings.tabAdvOptions, lblLevelNormal);
  PELLION_TEXT(settings.tabAdvOptions, lblLevelHigh);
  PELLION_TEXT(settings.tabAdvOptions, lblLevelHighest);
  PELLION_TEXT(settings.tabAdvOptions, cmbMinLevelAll);
  PELLION_TEXT(settings.tabAdvOptions, cmbMinLevelLow);
  PELLION_TEXT(settings.tabAdvOptions, cmbMinLevelAcceptable);
  PELLION_TEXT(settings.tabAdvOptions, cmbMinLevelNormal);
  PELLION_TEXT(settings.tabAdvOptions, cmbMinLevelHigh);
  PELLION_TEXT(settings.tabAdvOptions, cmbMinLevelHighest);
  PELLION_TEXT(settings.tabAdvOptions, btnAdvOptionsServerApply);
  PELLION_TEXT(settings, msgInvalidURL);
  PELLION_TEXT(settings, msgCASettingsSaved);
  PELLION_TEXT(settings, msgPJWSettingsSaved);
  PELLION_TEXT(settings, msgProxySettingsSaved);
  PELLION_TEXT(settings, msgServerSettingsSaved);
#undef PELLION_TEXT
  return table;
}

namespace {

// The search resumes after the inserted text, so text inserted by a replacement is never searched
// again. Replacing "%s" by "%s%s" therefore ends instead of looping.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

void ReplacePortMarker(std::string& text) {
  text = ReplaceAll(text, "[PORT]", "%s");
}

bool IsPortText(const std::string* text) {
  // Compares addresses, not contents, so only these two members count as port texts, whatever they
  // hold.
  return text == &UITexts.main.sysMenuWSSPort || text == &UITexts.main.sysMenuWSSWaiting;
}

// The member at the dotted path; nothing when a part is missing or not an object.
const nlohmann::json* Resolve(const nlohmann::json& root, const std::string& path) {
  const nlohmann::json* node = &root;
  std::istringstream parts(path);
  std::string part;
  // An empty path yields no parts and returns the root itself; "a..b" looks up a member with an
  // empty name between a and b.
  while (std::getline(parts, part, '.')) {
    // A path that runs through a string or number yields nothing rather than an error.
    if (!node->is_object())
      return nullptr;
    auto member = node->find(part);
    if (member == node->end())
      return nullptr;
    node = &*member;
  }
  return node;
}

std::string TextOf(const nlohmann::json& value, const std::string& path, const std::string& file) {
  if (value.is_string())
    return value.get<std::string>();
  // Numbers and booleans are written as JSON, so 3 becomes "3" and true becomes "true"; strings
  // are taken without quotes.
  if (value.is_number() || value.is_boolean())
    return value.dump();
  // Null, arrays and objects raise; for the last two, type_name gives "array" or "object", hence
  // the article "an".
  throw EAgent("The language file " + file + " holds " +
               (value.is_null() ? std::string("null") : std::string("an ") + value.type_name()) +
               " at " + path + " instead of a text");
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // in fails here only when the file could not be opened. Reading through rdbuf leaves its state
  // alone, so an empty file passes and is then reported as invalid JSON.
  if (!in)
    throw EAgent("Cannot read the language file " + path);
  return text.str();
}

} // namespace

std::string GetSystemLanguage() {
  const char* value = std::getenv("LC_CTYPE");
  if (!value || !*value)
    return "en";
  // The first two characters are taken as written, so "C" gives "C" and "POSIX" gives "PO".
  return std::string(value).substr(0, 2);
}

void LoadLanguage(const std::string& language) {
  // Joined without adding a separator, since the folder passed on must end in "/".
  LoadLanguageFrom(GetInstallFolder() + "langs/", language);
}

void LoadLanguageFrom(const std::string& langsFolder, const std::string& language) {
  std::string path = langsFolder + "orva_ui." + language + ".json";
  std::error_code error;
  // A missing file, or one whose existence cannot be checked, keeps every text and the flag. The
  // port markers still need their "%s" form for InsertPort.
  if (!std::filesystem::exists(path, error)) {
    ReplacePortMarker(UITexts.main.sysMenuWSSPort);
    ReplacePortMarker(UITexts.main.sysMenuWSSWaiting);
    return;
  }
  IsRightToLeft = language == "he" || language == "ar";

  nlohmann::json root;
  try {
    // ReadWholeFile's EAgent is not a json exception, so an unreadable file passes through with
    // its own message.
    root = nlohmann::json::parse(ReadWholeFile(path));
  } catch (const nlohmann::json::exception& parseError) {
    throw EAgent("The language file " + path + " is not valid JSON: " + parseError.what());
  }
  // If TextOf raises for one text, the loop stops: texts before it are already replaced and those
  // after it keep their previous values.
  for (auto& [textPath, text] : UITextTable()) {
    if (const nlohmann::json* value = Resolve(root, textPath))
      *text = TextOf(*value, textPath, path);
    // Runs even when the path was absent, so a default port text has its marker converted too.
    if (IsPortText(text))
      ReplacePortMarker(*text);
  }
}

std::string InsertPort(const std::string& text, const std::string& port) {
  // Only "%s" is replaced, and the port goes in literally, so other percent signs stay as written.
  return ReplaceAll(text, "%s", port);
}

} // namespace pellion
