#pragma once
// The vault: a PKCS #12 file holding the agent's CA certificate and its private key. Only a run
// as administrator writes it; a normal run that needs a new one starts the agent elevated with
// "-c". Also the paths of the DER copies that the browsers' databases and the settings form use.

#include <string>

#include "platform/AgentException.h"
#include "platform/crypto/Certificate.h"

namespace pellion {

PELLION_EXCEPTION(EVault, EAgent);

std::string GetVaultFilePath();
// Never logged or shown.
std::string GetVaultPassword();
// A vault whose path ends with "vault.db" is recreated when it cannot be loaded; any other
// path is the user's own file and is never written.
bool IsDefaultVault(const std::string& vaultPath);

std::string GetCACopyPath();                // home + config + "ca/<internal>_ca.cer"
std::string GetServerCertificateCopyPath(); // home + config + "tmp/<internal>_server.cer"
std::string GetSanFilePath();               // home + config + "san"

// Creates CA, vault and CA copy when running as administrator; otherwise starts the elevated
// run and returns when it has ended.
void CreateVault();
// The vault's CA certificate with its private key as certificate 0, creating or renewing the
// vault as needed. Raises EVault with a text for the user.
TCertificateStorage getCertificateStorage();

// Deletes the file when it exists; raises EVault when it exists and cannot be deleted.
void DeleteFileOrFail(const std::string& path);

// The program started elevated: this process's own executable unless a test set another.
std::string AgentExecutable();
void SetAgentExecutable(const std::string& path);

} // namespace pellion
