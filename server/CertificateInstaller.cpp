#include "server/CertificateInstaller.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/Utils.h"
#include "platform/Process.h"
#include "core/UserFiles.h"
#include "server/Vault.h"

namespace fs = std::filesystem;

namespace pellion {
namespace {

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// A legacy pair needs the "dbm:" prefix: without it NSS migrates the pair into new SQL files
// beside it, and the legacy files that are copied back stay unchanged.
std::string DatabaseArgument(TNSSKind kind, const std::string& folder) {
  return (kind == nkSQL ? "sql:" : "dbm:") + folder;
}

// Removal first, so that a CA installed earlier under the same nickname is replaced. Outcomes
// are not checked: a database that cannot be updated is passed over.
void ReplaceCA(const TUserFiles& files, const std::string& database, const std::string& nickname) {
  std::string certutil = FindSystemProgram("certutil");
  if (certutil.empty())
    return;
  files.Run(certutil, {"-d", database, "-D", "-n", nickname});
  files.Run(certutil, {"-d", database, "-A", "-t", "C,,", "-n", nickname, "-i", GetCACopyPath()});
}

std::string Nickname(const TCertificateStorage& storage) {
  return storage.Certificate(0).SubjectCommonName();
}

// Works on private copies of the two files, then copies them back: the profile's own files are
// only ever replaced whole.
void InstallIntoProfile(const TUserFiles& files, const std::string& folder, TNSSKind kind,
                        const std::string& nickname) {
  const char* certFile = kind == nkSQL ? "cert9.db" : "cert8.db";
  const char* keyFile = kind == nkSQL ? "key4.db" : "key3.db";
  std::string temp;
  try {
    temp = files.MakeTempFolder();
  } catch (const EUserFiles&) {
    return;
  }
  if (files.CopyInto(folder + "/" + certFile, temp) &&
      files.CopyInto(folder + "/" + keyFile, temp)) {
    ReplaceCA(files, DatabaseArgument(kind, temp), nickname);
    files.CopyInto(temp + "/" + certFile, folder);
    files.CopyInto(temp + "/" + keyFile, folder);
  }
  // The copies hold the key database that protects the profile's saved logins.
  files.RemoveTree(temp);
}

} // namespace

TNSSKind DetectNSSKind(const std::string& folder) {
  fs::path base(folder);
  if (Exists(base / "cert9.db") && Exists(base / "key4.db"))
    return nkSQL;
  if (Exists(base / "cert8.db") && Exists(base / "key3.db"))
    return nkLegacy;
  return nkNone;
}

void InstallIntoUserNSS(const TCertificateStorage& storage) {
  std::string folder = GetRealUserHome() + "/.pki/nssdb";
  if (!Exists(folder))
    return;
  TNSSKind kind = DetectNSSKind(folder);
  if (kind == nkNone)
    return;
  ReplaceCA(TUserFiles::ForRealUser(), DatabaseArgument(kind, folder), Nickname(storage));
}

void InstallIntoFirefoxProfiles(const TCertificateStorage& storage) {
  std::string firefox = GetRealUserHome() + "/.mozilla/firefox/";
  if (!Exists(firefox))
    return;
  std::vector<std::string> found;
  std::error_code error;
  // Symlinked folders are not followed: the walk stays inside the user's own tree.
  for (fs::recursive_directory_iterator
           it(firefox, fs::directory_options::skip_permission_denied, error),
       end;
       !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.starts_with("cert") && name.ends_with(".db") && !it->is_directory(error))
      found.push_back(it->path().parent_path().string());
  }
  auto files = TUserFiles::ForRealUser();
  std::string nickname = Nickname(storage);
  for (const auto& folder : found) {
    TNSSKind kind = DetectNSSKind(folder);
    if (kind != nkNone)
      InstallIntoProfile(files, folder, kind, nickname);
  }
}

void InstallCertificates() {
  TCertificateStorage storage = getCertificateStorage();
  InstallIntoUserNSS(storage);
  InstallIntoFirefoxProfiles(storage);
}

} // namespace pellion
