#pragma once
// The per-user configuration store: attributes of the root element of an XML file, each write
// flushed to disk at once. Class methods over one process-wide document, guarded by a lock.

#include <string>
#include <vector>

#include "platform/AgentException.h"

namespace pellion {

// A configuration file that cannot be read or written.
PELLION_EXCEPTION(EConfig, EAgent);

class TConfigManager {
public:
  // Opens the per-user file (GetHomeFolder + GetConfigFolder + GetConfigFileName).
  static void Initialize();
  // Opens the given file instead (tests, tools).
  static void Initialize(const std::string& filePath);
  static std::string FilePath();

  static std::string GetValue(const std::string& key, const std::string& defaultValue);
  static std::string GetValue(const std::string& key, const char* defaultValue);
  static int GetValue(const std::string& key, int defaultValue);
  static bool GetValue(const std::string& key, bool defaultValue);
  static void SetValue(const std::string& key, const std::string& value);
  static void SetValue(const std::string& key, const char* value);
  static void SetValue(const std::string& key, bool value);
  static void DeleteValue(const std::string& key);
};

std::string GetConfigFileName();

// The keys the command line may edit, in the order edits are applied.
extern const std::vector<std::string> ConfigKeys;

} // namespace pellion
