/*
 * Walks ConfigKeys in order and applies each value given for a key through TConfigManager. It
 * records one line per edit, which CommandLineSettingsReport joins under a heading.
 */
#include "app/CommandLineSettings.h"

#include <algorithm>
#include <cctype>

#include "platform/Text.h"
#include "app/CommandLine.h"
#include "core/ConfigManager.h"

namespace pellion {

namespace {

bool IsDelete(const std::string& value) {
  // Compared without regard to case, so "DELETE" and "Delete" also remove the key.
  return AsciiLowerCase(value) == "delete";
}

} // namespace

std::vector<std::string> ApplyCommandLineSettings(const TCommandLine& commandLine) {
  std::vector<std::string> lines;
  for (const auto& key : ConfigKeys) {
    auto value = commandLine.GetOptionValue(key);
    // An empty value such as "--Port=" is neither a set nor a delete; the key stays as it is.
    if (!value || value->empty())
      continue;
    if (IsDelete(*value)) {
      TConfigManager::DeleteValue(key);
      lines.push_back(key + "<deleted>");
    } else {
      TConfigManager::SetValue(key, *value);
      lines.push_back(key + "=" + (key == "ProxyPass" ? std::string("<hidden>") : *value));
    }
  }
  return lines;
}

std::string CommandLineSettingsReport(const std::vector<std::string>& lines) {
  std::string report = "Configurations updated: \n\n";
  for (const auto& line : lines)
    report += line + "\n";
  return report + "\n";
}

} // namespace pellion
