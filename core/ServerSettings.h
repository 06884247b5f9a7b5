#pragma once
// The connection server's settings, read and written here for the main form and the settings
// form alike.

#include <cstdint>
#include <string>
#include <vector>

namespace pellion {

// "UseSSL": a boolean text (default on); any other text is an error naming the text.
bool ReadUseSSL();
// "Port": the master port; values outside 1..65535 give the default port.
uint16_t ReadMasterPort(uint16_t current);
// "SslTlsVersions" and "CipherSuites" as stored ("" means the defaults).
std::string ReadSslTlsVersions();
std::string ReadCipherSuites();

void WriteServerSettings(bool useSSL, const std::vector<std::string>& versions,
                         const std::vector<std::string>& cipherSuites);

} // namespace pellion
