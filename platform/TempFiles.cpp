/*
 * Finds the temporary folder and makes private folders, and files below a folder. CreateFileBelow
 * walks a relative name one directory descriptor at a time, so no symlink below the folder is
 * followed. IsSafeRelativeName decides which names it accepts.
 */
#include "platform/TempFiles.h"
#include "platform/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace pellion {

std::string SystemTempFolder() {
  // A variable set to an empty value counts as unset, since EnvironmentValue returns "" in both
  // cases.
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    std::string folder = EnvironmentValue(name);
    if (!folder.empty()) {
      if (folder.back() != '/')
        folder += '/';
      return folder;
    }
  }
  return "/tmp/";
}

void CreatePrivateFolder(const std::string& path) {
  std::filesystem::path folder(path);
  // Missing parents are made first, and the nearest one is set to owner-only. Failures here are
  // ignored, because the mkdir below then fails and throws.
  if (folder.has_parent_path() && !std::filesystem::exists(folder.parent_path())) {
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (!error)
      std::filesystem::permissions(folder.parent_path(), std::filesystem::perms::owner_all, error);
  }
  // mkdir fails with EEXIST on an existing folder, so a folder made earlier is never taken over.
  if (mkdir(path.c_str(), 0700) != 0)
    throw ETempFiles("Cannot create the folder " + path + ": " + std::strerror(errno));
}

void RemoveTree(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error); // removes symlinks themselves, never their targets
}

bool IsSafeRelativeName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos)
    return false;
  size_t start = 0;
  // Walks the segments between slashes. A doubled or trailing slash yields an empty segment, so
  // "a//b" and "a/" fail, and "a/../b" fails at "..".
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    std::string segment =
        name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (segment.empty() || segment == "." || segment == "..")
      return false;
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return true;
}

int CreateFileBelow(const std::string& folder, const std::string& name) {
  if (!IsSafeRelativeName(name))
    throw ETempFiles("Invalid file name " + name);
  int directory = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (directory < 0)
    throw ETempFiles("Cannot open the folder " + folder + ": " + std::strerror(errno));
  size_t start = 0;
  for (size_t slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1) {
    std::string segment = name.substr(start, slash - start);
    // An existing folder is accepted here; if it is a symlink, the O_NOFOLLOW open below fails.
    if (mkdirat(directory, segment.c_str(), 0700) != 0 && errno != EEXIST) {
      int error = errno;
      close(directory);
      throw ETempFiles("Cannot create the folder for " + name + ": " + std::strerror(error));
    }
    int next = openat(directory, segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is saved first, because close may overwrite it.
    int error = errno;
    close(directory);
    if (next < 0)
      throw ETempFiles("Cannot open the folder for " + name + ": " + std::strerror(error));
    directory = next;
  }
  // Only the last segment remains: for "logs/a/b.txt" the folders logs and a were made and opened,
  // and b.txt is created in a. The caller owns the returned descriptor.
  int fd = openat(directory, name.c_str() + start,
                  O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  int error = errno;
  close(directory);
  if (fd < 0)
    throw ETempFiles("Cannot create the file " + name + ": " + std::strerror(error));
  return fd;
}

} // namespace pellion
