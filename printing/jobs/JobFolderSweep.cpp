/*
 * Sweeps the temporary folder for job folders left by earlier runs. Names are checked first. Each
 * candidate is then checked through the open directory without following symlinks, and kept only
 * when it is a real folder owned by the effective user. All candidates are collected and the
 * directory closed before any is removed, so the listing is never changed while it is being read.
 */
#include "printing/jobs/JobFolderSweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "platform/TempFiles.h"

namespace pellion {

namespace {

constexpr size_t kNameDigits = 32;

bool IsJobFolderName(const char* name) {
  const size_t prefix = std::strlen(kJobFolderPrefix);
  if (std::strncmp(name, kJobFolderPrefix, prefix) != 0 ||
      std::strlen(name) != prefix + kNameDigits)
    return false;
  // Digits must be uppercase hexadecimal: "pfg" followed by 32 characters from 0-9 or A-F passes,
  // while any lowercase letter fails.
  for (const char* c = name + prefix; *c; ++c)
    if (!std::isxdigit(static_cast<unsigned char>(*c)) ||
        std::islower(static_cast<unsigned char>(*c)))
      return false;
  return true;
}

} // namespace

int RemoveJobFoldersOfThisUser(const std::string& tempFolder) {
  DIR* folder = opendir(tempFolder.c_str());
  if (!folder)
    return 0;
  const uid_t user = geteuid();
  std::vector<std::string> found;
  while (const dirent* entry = readdir(folder)) {
    if (!IsJobFolderName(entry->d_name))
      continue;
    struct stat info {};
    if (fstatat(dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == user)
      found.push_back(entry->d_name);
  }
  closedir(folder);
  std::string base = tempFolder;
  if (!base.empty() && base.back() != '/')
    base += '/';
  for (const std::string& name : found)
    RemoveTree(base + name);
  return static_cast<int>(found.size());
}

} // namespace pellion
