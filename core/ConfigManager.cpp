/*
 * Keeps per-user settings as attributes of one root element in an XML file, held in a single
 * process-wide store behind a mutex. Initialize loads or creates the file and must run first:
 * SetValue and DeleteValue throw before it, while GetValue returns the default. Each change marks
 * the document dirty and is flushed at once. Secret keys are sealed through ConfigSecrets on write
 * and opened on read, with a key file beside the settings file.
 */
#include "core/ConfigManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <sstream>

#include <pugixml.hpp>

#include "platform/Text.h"
#include "core/Branding.h"
#include "core/ConfigSecrets.h"
#include "core/Utils.h"
#include "platform/AtomicFile.h"
#include "core/UserFiles.h"

namespace pellion {

const std::vector<std::string> ConfigKeys = {
    "ProxyHost", "ProxyPort", "ProxyUser", "ProxyPass", "ProxyAuth", "Port", "ProxyAutoDetect"};

namespace {

// Every setting is an attribute of this element, and a parsed file whose root element has another
// name is refused.
const char* const kRootName = "CONFIG";
const char* const kKeyFileName = "config.key";

// Only these keys are encrypted at rest; every other key is stored exactly as given.
bool IsSecretKey(const std::string& key) {
  return key == "ProxyPass" || key == "VaultPassword";
}

// The one process-wide document; every member is guarded by `mutex`.
struct Store {
  std::mutex mutex;
  pugi::xml_document document;
  std::string filePath;
  std::string keyFile;
  bool initialized = false;
  bool dirty = false;

  pugi::xml_node Root() { return document.child(kRootName); }

  void RequireInitialized() const {
    if (!initialized)
      throw EConfig("The configuration store is not initialised");
  }

  // The clear text of an attribute; secrets are opened (clear text of older files passes as is).
  std::optional<std::string> Read(const std::string& key) {
    pugi::xml_attribute attribute = Root().attribute(key.c_str());
    if (!attribute)
      return std::nullopt;
    std::string stored = attribute.value();
    // An unmarked secret is returned as is. A marked one that cannot be opened (no key file, wrong
    // tag) yields empty, so GetValue falls back to its default.
    if (!IsSecretKey(key) || !IsProtectedSecret(stored))
      return stored;
    return UnprotectSecret(keyFile, key, stored);
  }

  // Secrets are sealed before saving, so none reaches disk in clear text. Dirty is cleared only
  // after the write returns, so a throwing write is attempted again on the next flush.
  void Flush() {
    if (!dirty)
      return;
    ProtectClearSecrets();
    std::ostringstream text;
    document.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    if (TUserFiles user = TUserFiles::ForRealUser(); user.InUserHome(filePath))
      user.ReplaceFile(filePath, text.str());
    else
      WriteFileAtomically(filePath, text.str(), 0600);
    dirty = false;
  }

  // Values read from an older file in clear text are protected when the file is next written.
  void ProtectClearSecrets() {
    for (pugi::xml_attribute attribute : Root().attributes()) {
      std::string key = attribute.name();
      std::string stored = attribute.value();
      if (IsSecretKey(key) && !stored.empty() && !IsProtectedSecret(stored))
        attribute.set_value(ProtectSecret(keyFile, key, stored).c_str());
    }
  }

  // Empty secret values are skipped, so they never force a rewrite.
  bool HasClearSecrets() {
    for (pugi::xml_attribute attribute : Root().attributes())
      if (IsSecretKey(attribute.name()) && *attribute.value() &&
          !IsProtectedSecret(attribute.value()))
        return true;
    return false;
  }
};

Store& TheStore() {
  static Store store;
  return store;
}

// Everything before the last slash; a bare file name gives empty, which Initialize treats as the
// current folder.
std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

std::string GetConfigFileName() {
  return AsciiLowerCase(InternalName) + ".config";
}

void TConfigManager::Initialize() {
  Initialize(GetHomeFolder() + GetConfigFolder() + GetConfigFileName());
}

void TConfigManager::Initialize(const std::string& filePath) {
  std::string folder = FolderOf(filePath);
  std::error_code error;
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    // Root acting for the desktop user leaves the user's own folder to the user.
    if (TUserFiles user = TUserFiles::ForRealUser(); user.InUserHome(folder)) {
      try {
        user.MakeFolder(folder);
      } catch (const EUserFiles& failure) {
        throw EConfig(failure.what());
      }
    } else {
      std::filesystem::create_directories(folder, error);
      if (error)
        throw EConfig("Cannot create the configuration folder " + folder + ": " + error.message());
    }
  }

  pugi::xml_document document;
  // A missing file starts as an empty document with a new root and is written only on the first
  // set or delete.
  bool exists = std::filesystem::exists(filePath, error);
  if (exists) {
    pugi::xml_parse_result result = document.load_file(filePath.c_str());
    if (!result)
      throw EConfig("The configuration file " + filePath + " is not valid XML: " +
                    result.description() + " (at offset " + std::to_string(result.offset) + ")");
  }
  if (!document.child(kRootName)) {
    // A parsed file whose root element has another name is refused rather than overwritten.
    if (exists && document.document_element())
      throw EConfig("The configuration file " + filePath + " has no " + kRootName +
                    " root element");
    document.append_child(kRootName);
  }

  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  // The document is parsed outside the lock and swapped in whole, so readers see either the old
  // store or the new one, never a half-loaded one.
  store.document.reset(document);
  store.filePath = filePath;
  // The key file sits beside the settings file: "a/b/x.config" gives "a/b/config.key", and
  // "x.config" gives "./config.key".
  store.keyFile = (folder.empty() ? std::string(".") : folder) + "/" + kKeyFileName;
  store.initialized = true;
  // Secrets left in clear text by an older file mark the store dirty, so the next set or delete
  // seals them on disk.
  store.dirty = store.HasClearSecrets();
}

std::string TConfigManager::FilePath() {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  return store.filePath;
}

std::string TConfigManager::GetValue(const std::string& key, const std::string& defaultValue) {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  if (!store.initialized)
    return defaultValue;
  return store.Read(key).value_or(defaultValue);
}

std::string TConfigManager::GetValue(const std::string& key, const char* defaultValue) {
  return GetValue(key, std::string(defaultValue));
}

int TConfigManager::GetValue(const std::string& key, int defaultValue) {
  std::string text = GetValue(key, std::string());
  const char* begin = text.data();
  const char* end = begin + text.size();
  // A leading plus is allowed, but empty text, trailing characters and values beyond int give the
  // default: "+42" gives 42, while "42 " gives the default.
  if (begin != end && *begin == '+')
    ++begin;
  int value = 0;
  auto [stop, error] = std::from_chars(begin, end, value);
  if (text.empty() || error != std::errc() || stop != end)
    return defaultValue;
  return value;
}

// Only true and false in any case count here; unlike TextToBool, a number such as "1" gives the
// default.
bool TConfigManager::GetValue(const std::string& key, bool defaultValue) {
  std::string text = AsciiLowerCase(GetValue(key, std::string()));
  if (text == "true")
    return true;
  if (text == "false")
    return false;
  return defaultValue;
}

void TConfigManager::SetValue(const std::string& key, const std::string& value) {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  store.RequireInitialized();
  pugi::xml_node root = store.Root();
  auto current = store.Read(key);
  // An unchanged value is not rewritten, so a secret keeps its cipher text and nonce; Flush still
  // runs and writes any earlier pending change.
  if (!current || *current != value) {
    bool protect = IsSecretKey(key) && !value.empty();
    std::string stored = protect ? ProtectSecret(store.keyFile, key, value) : value;
    pugi::xml_attribute attribute = root.attribute(key.c_str());
    if (!attribute)
      attribute = root.append_attribute(key.c_str());
    attribute.set_value(stored.c_str());
    store.dirty = true;
  }
  store.Flush();
}

void TConfigManager::SetValue(const std::string& key, const char* value) {
  SetValue(key, std::string(value));
}

void TConfigManager::SetValue(const std::string& key, bool value) {
  SetValue(key, std::string(value ? "True" : "False"));
}

void TConfigManager::DeleteValue(const std::string& key) {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  store.RequireInitialized();
  // Removing an absent key leaves the store clean, although an earlier pending change is still
  // flushed.
  if (store.Root().remove_attribute(key.c_str()))
    store.dirty = true;
  store.Flush();
}

} // namespace pellion
