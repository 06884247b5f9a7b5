/*
 * Reads the server's UseSSL, Port, SslTlsVersions and CipherSuites entries through TConfigManager
 * and writes three of them back, the version and suite lists as comma-joined text.
 */
#include "core/ServerSettings.h"

#include "core/BoolText.h"
#include "core/Branding.h"
#include "core/ConfigManager.h"
#include "platform/AgentException.h"

namespace pellion {
namespace {

// Joins without blanks: {"a", "b"} gives "a,b" and an empty list gives "", which the readers
// return as stored.
std::string JoinComma(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items)
    text += (text.empty() ? "" : ",") + item;
  return text;
}

} // namespace

bool ReadUseSSL() {
  std::string text = TConfigManager::GetValue("UseSSL", "True");
  auto value = TextToBool(text);
  if (!value)
    throw EAgent("\"" + text + "\" is not a valid boolean value for the setting \"UseSSL\"");
  return *value;
}

uint16_t ReadMasterPort(uint16_t current) {
  // The current port is the fallback for a missing entry; a stored 0 or 70000 gives DefaultPort
  // instead.
  int value = TConfigManager::GetValue("Port", static_cast<int>(current));
  // Keeping only the low 16 bits would turn 65536 into 0, a port the system picks.
  if (value < 1 || value > 65535)
    return static_cast<uint16_t>(DefaultPort);
  return static_cast<uint16_t>(value);
}

std::string ReadSslTlsVersions() {
  return TConfigManager::GetValue("SslTlsVersions", "");
}

std::string ReadCipherSuites() {
  return TConfigManager::GetValue("CipherSuites", "");
}

void WriteServerSettings(bool useSSL, const std::vector<std::string>& versions,
                         const std::vector<std::string>& cipherSuites) {
  // Stored lower-case; ReadUseSSL hands the stored text back to TextToBool.
  TConfigManager::SetValue("UseSSL", useSSL ? "true" : "false");
  TConfigManager::SetValue("SslTlsVersions", JoinComma(versions));
  TConfigManager::SetValue("CipherSuites", JoinComma(cipherSuites));
}

} // namespace pellion
