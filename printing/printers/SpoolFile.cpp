#include "printing/printers/SpoolFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/Text.h"
#include "printing/printers/OstPrinters.h"

namespace pellion {

namespace {

std::string ErrnoText() {
  return std::strerror(errno);
}

// True when `path` is a real folder of ours with mode 0700; creates it when missing.
bool UsablePrivateFolder(const std::string& path, std::string& problem) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    problem = "cannot create " + path + ": " + ErrnoText();
    return false;
  }
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    problem = "cannot inspect " + path + ": " + ErrnoText();
    return false;
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
    problem = path + " is not a private folder of this user";
    return false;
  }
  return true;
}

std::string FolderFromEnvironment(const char* name) {
  std::string folder = EnvironmentValue(name);
  if (folder.empty() || folder[0] != '/')
    return {};
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

} // namespace

std::string SpoolFolder() {
  const std::string leaf = "pellion-spool-" + std::to_string(geteuid());
  std::string problem;
  std::string runtime = FolderFromEnvironment("XDG_RUNTIME_DIR");
  if (!runtime.empty() && access(runtime.c_str(), W_OK | X_OK) == 0) {
    std::string folder = runtime + "/" + leaf;
    if (UsablePrivateFolder(folder, problem))
      return folder;
  }
  std::string temp;
  for (const char* name : {"TMPDIR", "TEMP", "TMP"})
    if (temp.empty())
      temp = FolderFromEnvironment(name);
  if (temp.empty())
    temp = "/tmp";
  std::string folder = temp + "/" + leaf;
  if (UsablePrivateFolder(folder, problem))
    return folder;
  throw EPrinter("No spool folder: " + problem);
}

std::string CreateSpoolFile(const std::string& suffix) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string path = SpoolFolder() + "/OutPrinter_" + stamp + "_XXXXXX" + suffix;
  int fd = mkstemps(path.data(), static_cast<int>(suffix.size()));
  if (fd < 0)
    throw EPrinter("Unable to create the spool file " + path + ": " + ErrnoText());
  close(fd);
  return path;
}

} // namespace pellion
