/*
 * Keeps the agent's vault of CA certificates. The file path and password come from the settings,
 * or are fixed for the named editions. A run as root creates the vault, while any other run starts
 * the agent elevated with "-c". getCertificateStorage loads the vault in at most two passes,
 * recreating a default vault that fails to load and renewing a CA that expires within 15 days.
 * Root writes the vault file directly; the user's DER copy of the CA goes through TUserFiles as
 * the real user. The executable override is state shared across threads behind a mutex.
 */
#include "server/Vault.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>

#include "platform/Text.h"
#include "core/Branding.h"
#include "core/ConfigManager.h"
#include "core/Elevation.h"
#include "core/Utils.h"
#include "server/CertificateAuthority.h"
#include "core/UserFiles.h"

namespace pellion {
namespace {

// The build's vault password: the default of the setting "VaultPassword", and only here.
constexpr const char* kDefaultVaultPassword = "Hq8!rLm2^Zs0Vd@Kx7wN3$pYc5&gEt9J";
// 15 days in seconds: 15 × 86400 = 1,296,000.
constexpr time_t kRenewalMargin = 15 * 24 * 60 * 60;

// Guards the override, which SetAgentExecutable may change while another thread reads it.
std::mutex executableLock;
std::string& ExecutableOverride() {
  static std::string path;
  return path;
}

std::string UserConfigPath(const std::string& name) {
  // The parts are joined without adding any separator.
  return GetHomeFolder() + GetConfigFolder() + name;
}

std::string FolderOf(const std::string& path) {
  // A path without '/' comes back whole (npos as the length takes everything); "/x" gives "".
  return path.substr(0, path.find_last_of('/'));
}

bool FileExists(const std::string& path) {
  struct stat info {};
  // lstat counts a symlink as existing even when its target is missing.
  return lstat(path.c_str(), &info) == 0;
}

bool NamedEdition() {
  // The named editions ignore the configured vault path and password.
  return IsOrvaneProduct() || IsDaventiProduct();
}

// The install folder goes to the desktop user: root must not later run a program from it.
void CheckExecutableOutsideInstallFolder() {
  std::string executable = AgentExecutable();
  // rfind at 0 is a prefix test: an executable "/opt/p/bin/agent" under install folder "/opt/p/"
  // throws.
  if (executable.rfind(GetInstallFolder(), 0) == 0)
    throw EVault("The program " + executable + " must not be installed inside " +
                 GetInstallFolder() + ", which belongs to the desktop user.");
}

void RunSelfElevated() {
  CheckExecutableOutsideInstallFolder();
  RunElevated(AgentExecutable(), "-c");
}

// Root writes the vault; the final path component must not be a symlink that someone planted.
void WriteVaultFile(const std::string& path, const std::string& bytes) {
  // O_TRUNC empties an existing vault; the mode 0644 applies only when the file is created.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    throw EVault("Could not create the certificates vault.");
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    // A write interrupted by a signal is retried. A zero-byte write counts as failure, so the loop
    // cannot spin forever.
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      close(fd);
      throw EVault("Could not create the certificates vault.");
    }
    written += static_cast<size_t>(n);
  }
  // close can report a write failure that showed up only then, so its result is checked.
  if (close(fd) != 0)
    throw EVault("Could not create the certificates vault.");
}

std::string ReadVaultFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw EVault("Could not open the Certificate Storage file path `" + path + "`");
  std::string bytes;
  char buffer[16384];
  ssize_t n;
  // The loop ends only on the zero read that marks the end of file.
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      close(fd);
      throw EVault("Could not open the Certificate Storage file path `" + path + "`");
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return bytes;
}

std::string DeleteFailedText(const std::string& path) {
  return "Could not delete file \"" + path +
         "\". The file may be locked by another process or you may lack write permissions on "
         "the directory. Please close any application that might be using it and retry.";
}

void DeleteCACopy(const TUserFiles& files) {
  std::string path = GetCACopyPath();
  // rm -f makes a missing copy count as success, so only a failing rm throws.
  if (!files.RemoveFile(path))
    throw EVault(DeleteFailedText(path));
}

// The browsers install the CA from this copy: a stale one (after a renewal) would install the
// old CA, so it is rewritten whenever it differs.
void WriteCACopyWhenDifferent(const TUserFiles& files, const TCertificate& ca) {
  std::string path = GetCACopyPath();
  files.MakeFolder(FolderOf(path));
  std::string der = ca.Der();
  // A missing copy reads as nullopt, which never equals der, so it is written.
  if (files.ReadFile(path) != der)
    files.WriteFile(path, der);
}

void CreateVaultAsAdministrator() {
  std::string vaultPath = GetVaultFilePath();
  auto files = TUserFiles::ForRealUser();
  // The vault folder is made as root and the CA copy's folder as the user. The empty vault write
  // then proves the path is writable before any CA is generated.
  std::filesystem::create_directories(FolderOf(vaultPath));
  files.MakeFolder(FolderOf(GetCACopyPath()));
  WriteVaultFile(vaultPath, "");

  TCertificateStorage storage;
  storage.Add(CreateCACertificate());
  try {
    // The copy is written as the user, so the user owns it.
    files.WriteFile(GetCACopyPath(), storage.Certificate(0).Der());
  } catch (const EUserFiles&) {
    throw EVault("Could not create the CA certificate copy.");
  }
  std::string bytes;
  try {
    // The same GetVaultPassword is what getCertificateStorage later loads with.
    bytes = storage.SaveToPkcs12(GetVaultPassword());
  } catch (const ECertificateError&) {
    throw EVault("Could not create the certificates vault.");
  }
  WriteVaultFile(vaultPath, bytes);
  // The CA copy's folder was made as the user; the install folder (the default vault's home)
  // is handed over so that the user's normal runs can read the vault.
  CheckExecutableOutsideInstallFolder();
  // Ownership is handed over only after the vault has been written.
  ChangeOwner(GetInstallFolder(), GetRealUserName(), true);
}

} // namespace

std::string GetVaultFilePath() {
  std::string defaultPath = GetInstallFolder() + "vault.db";
  if (NamedEdition())
    return defaultPath;
  std::string configured = TConfigManager::GetValue("VaultFilePath", "");
  // An empty setting falls back to the default path.
  return configured.empty() ? defaultPath : configured;
}

std::string GetVaultPassword() {
  if (NamedEdition())
    return kDefaultVaultPassword;
  std::string configured = TConfigManager::GetValue("VaultPassword", kDefaultVaultPassword);
  // An empty setting falls back to the build's password, like a missing one.
  return configured.empty() ? kDefaultVaultPassword : configured;
}

bool IsDefaultVault(const std::string& vaultPath) {
  // Any name ending in vault.db counts, so a configured "/data/myvault.db" is treated as default.
  return vaultPath.ends_with("vault.db");
}

std::string GetCACopyPath() {
  return UserConfigPath("ca/" + AsciiLowerCase(InternalName) + "_ca.cer");
}

std::string GetServerCertificateCopyPath() {
  return UserConfigPath("tmp/" + AsciiLowerCase(InternalName) + "_server.cer");
}

std::string GetSanFilePath() {
  return UserConfigPath("san");
}

std::string AgentExecutable() {
  {
    std::lock_guard lock(executableLock);
    // The lock is held only while the override is checked; the /proc lookup runs without it.
    if (!ExecutableOverride().empty())
      return ExecutableOverride();
  }
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  // An unreadable link gives an empty path rather than an exception.
  return error ? std::string() : path.string();
}

void SetAgentExecutable(const std::string& path) {
  std::lock_guard lock(executableLock);
  ExecutableOverride() = path;
}

void DeleteFileOrFail(const std::string& path) {
  // Because FileExists uses lstat, a symlink is unlinked itself rather than its target. ENOENT
  // covers a file that vanished between the two calls.
  if (FileExists(path) && unlink(path.c_str()) != 0 && errno != ENOENT)
    throw EVault(DeleteFailedText(path));
}

void CreateVault() {
  if (!IsRunningAsRoot()) {
    RunSelfElevated();
    return;
  }
  try {
    CreateVaultAsAdministrator();
  } catch (const std::exception& error) {
    throw EVault("Could not create the certificates vault. Try to run the certificates "
                 "reconfiguration in admin mode. Error:\r\n" +
                 std::string(error.what()));
  }
}

TCertificateStorage getCertificateStorage() {
  const std::string path = GetVaultFilePath();
  const bool defaultVault = IsDefaultVault(path);
  const bool administrator = IsRunningAsRoot();
  auto files = TUserFiles::ForRealUser();
  TCertificateStorage storage;
  // Pass 1 may recreate or renew the vault and loop again. Pass 2 must load and need no renewal;
  // otherwise it throws.
  for (int pass = 1; pass <= 2; ++pass) {
    if (!FileExists(path)) {
      // A missing file at a non-default path is an error; a missing default vault is created,
      // elevated if needed.
      if (!defaultVault)
        throw EVault("The specified Certificate Storage file path `" + path + "` does not exist!");
      CreateVault();
    }
    std::string bytes = ReadVaultFile(path);
    try {
      storage = TCertificateStorage::LoadFromPkcs12(bytes, GetVaultPassword());
    } catch (const ECertificateError&) {
      // A non-default vault is the user's own file, so it is reported and never deleted.
      if (!defaultVault)
        throw EVault("The specified Certificate Storage file path `" + path +
                     "` is not valid. Verify the file is PFX format and the specified password "
                     "is correct.");
      if (pass == 2)
        throw EVault("The Certificate Storage file `" + path +
                     "` could not be loaded even after recreation. Please run the certificates "
                     "reconfiguration in admin mode.");
      // Both the vault and the CA copy go, so CreateVault starts from nothing.
      DeleteFileOrFail(path);
      DeleteCACopy(files);
      CreateVault();
      continue;
    }
    const TCertificate& ca = storage.Certificate(0);
    // The copy is refreshed on every load, also for a non-default vault before it returns.
    WriteCACopyWhenDifferent(files, ca);
    if (!defaultVault)
      break;

    bool renew = false;
    time_t now = time(nullptr);
    // A non-root run cannot renew an expired CA, so it starts the elevated run and keeps the
    // expired CA for now.
    if (now > ca.NotAfter()) {
      if (!administrator) {
        // This start goes on with the expired CA; the elevated run replaces it.
        RunSelfElevated();
        break;
      }
      renew = true;
    } else if (now + kRenewalMargin > ca.NotAfter()) {
      renew = administrator;
    }
    if (!renew)
      break;
    // A renewal needed on pass 2 means the newly created CA itself expires too soon.
    if (pass == 2)
      throw EVault("Could not renew the CA Root Certificate after 2 attempt(s). Ensure the vault "
                   "directory is writable and retry.");
    storage = TCertificateStorage();
    DeleteFileOrFail(path);
    DeleteCACopy(files);
    CreateVault();
  }
  return storage;
}

} // namespace pellion
