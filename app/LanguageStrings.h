#pragma once
// The texts of the agent's own windows: English defaults built in, replaced at start-up from the
// language file of the user's language. Loaded once on the main thread before any form exists;
// read-only afterwards.

#include <string>
#include <utility>
#include <vector>

namespace pellion {

struct TUITextsMain {
  std::string sysMenuAbout = "About";
  std::string sysMenuSettings = "Settings...";
  std::string sysMenuLogs = "Logs...";
  std::string sysMenuQuit = "Quit";
  std::string sysMenuVersion = "Version";
  std::string sysMenuWSSPort = "WSS Port: [PORT]";
  std::string sysMenuWSSWaiting = "WSS is waiting for port [PORT] to be ready...";
  std::string sysMenuWSSDownloadingData = "WSS is downloading data...";
  std::string sysMenuWSSClosing = "WSS is closing...";
  std::string msgWSSInstalledCertsOK = "The certificates have been installed. Please restart any "
                                       "open browser window to apply the changes.";
  std::string msgWSSInstalledCertsError = "Error while trying to install certificates:";
  std::string lblWebsiteConnect = "This website is trying to connect to";
  std::string chkDoNotAskAgain = "Don't ask again for this site";
  std::string btnWebsiteAllow = "Allow";
  std::string btnWebsiteBlock = "Block";
  std::string lblWebsiteUnkown = "Unknown Website";
  std::string msgAllowBlockListError = "Cannot write to Allow/Block Lists:";
};

struct TUITextsSitesManager {
  std::string lblSitesManagerCaption = "Sites Manager";
  std::string lblSitesManagerAllowedTitle = "Authorized Sites with permanent access";
  std::string lblSitesManagerBlockedTitle = "Banned Sites";
  std::string tabSitesManagerAllowed = "Allowed";
  std::string tabSitesManagerBlocked = "Blocked";
  std::string btnSitesManagerDelete = "Delete";
  std::string btnSitesManagerClearAll = "Clear all";
  std::string btnSitesManagerAdd = "Add";
};

struct TUITextsProxy {
  std::string lblProxyCaption = "Proxy";
  std::string lblProxyHost = "Host";
  std::string lblProxyPort = "Port";
  std::string lblProxyAuth = "Authentication";
  std::string lblProxyUser = "Username";
  std::string lblProxyPwd = "Password";
  std::string chkProxyAutoDetect = "Auto-detect Proxy System Settings";
  std::string btnProxyClearAll = "Clear all";
  std::string btnProxyApply = "Apply";
};

struct TUITextsSecCert {
  std::string lblSecCertCaption = "Security Certificate";
  std::string grpSecCertCACaption = "Certificate Authority (CA)";
  std::string lblSecCertCAPFXFilePath = "PFX File Path:";
  std::string lblSecCertCAPFXPwd = "PFX Password:";
  std::string btnSecCertCAOpen = "Open";
  std::string btnSecCertCAClearAll = "Clear all";
  std::string btnSecCertCAApply = "Apply";
  std::string grpSecCertSANCaption = "Additional Subject Alternative Names (SAN)";
  std::string btnSecCertSANDelete = "Delete";
  std::string btnSecCertSANClearAll = "Clear all";
  std::string btnSecCertSANAdd = "Add";
  std::string btnSecCertOpenCert = "Open Current Server Certificate...";
  std::string btnSecCertGenCert = "Generate Server Certificate...";
};

struct TUITextsAdvOptions {
  std::string lblAdvOptionsCaption = "Advanced Options";
  std::string grpAdvOptionsPJWCaption = "Print Jobs Watcher";
  std::string lblAdvOptionsPJWNumProc = "Number of concurrent processes:";
  std::string btnAdvOptionsPJWApply = "Apply";
  std::string grpAdvOptionsServerCaption = "Server";
  std::string chkUseSSLCaption = "Use Secure Sockets Layer (SSL)";
  std::string lblSslTlsVersions = "SSL/TLS Versions";
  std::string lblCipherSuites = "Cipher Suites";
  std::string lvCiphersHeaderCipherSuite = "Cipher Suite";
  std::string lvCiphersHeaderSecurityLevel = "Security Level";
  std::string lvCiphersHeaderLevel = "Level #";
  std::string lblLevelInsecure = "Insecure";
  std::string lblLevelLow = "Low";
  std::string lblLevelAcceptable = "Acceptable";
  std::string lblLevelNormal = "Normal";
  std::string lblLevelHigh = "High";
  std::string lblLevelHighest = "Highest (PFS)";
  std::string cmbMinLevelAll = "All";
  std::string cmbMinLevelLow = "\u2265 Low (2)";
  std::string cmbMinLevelAcceptable = "\u2265 Acceptable (3)";
  std::string cmbMinLevelNormal = "\u2265 Normal (4)";
  std::string cmbMinLevelHigh = "\u2265 High (5)";
  std::string cmbMinLevelHighest = "= Highest/PFS (6)";
  std::string btnAdvOptionsServerApply = "Apply";
};

struct TUITextsSettings {
  TUITextsSitesManager tabSitesManager;
  TUITextsProxy tabProxy;
  TUITextsSecCert tabSecCert;
  TUITextsAdvOptions tabAdvOptions;
  std::string msgInvalidURL = "Invalid URL address:";
  std::string msgCASettingsSaved = "Certificate Authority (CA) settings were saved!";
  std::string msgPJWSettingsSaved = "Print Jobs Watcher settings were saved!";
  std::string msgProxySettingsSaved = "Proxy settings were saved!";
  std::string msgServerSettingsSaved = "Server settings were saved!";
};

struct TUITexts {
  TUITextsMain main;
  TUITextsSettings settings;
};

// The texts in use, e.g. UITexts.settings.tabProxy.lblProxyHost.
extern TUITexts UITexts;
// Set when a Hebrew or Arabic language file was loaded: the forms lay themselves out right to
// left.
extern bool IsRightToLeft;

// The first two characters of LC_CTYPE as written ("de" for de_DE.UTF-8); "en" when unset/empty.
std::string GetSystemLanguage();

// Loads "orva_ui.<language>.json" from the install folder's "langs/" into UITexts. A missing
// file keeps the defaults; a file that is not JSON or holds a null, array or object where a text
// belongs raises EAgent.
void LoadLanguage(const std::string& language);
// The same with the folder given (ending in "/").
void LoadLanguageFrom(const std::string& langsFolder, const std::string& language);

// Every text with its dotted path in the language file ("main.sysMenuAbout"), in look-up order.
std::vector<std::pair<std::string, std::string*>> UITextTable();

// Every "%s" of a port text (sysMenuWSSPort, sysMenuWSSWaiting) replaced by `port`, as plain
// text: a text from a language file is never used as a format.
std::string InsertPort(const std::string& text, const std::string& port);

} // namespace pellion
