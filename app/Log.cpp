/*
 * Chooses and opens the program's log file and formats exception reports for it. SetupLog tries
 * the XDG state folder, the XDG data folder, a dot folder in home, then a per-user folder in the
 * system temp folder. For each one it prepares the folder, rotates an oversized file and opens the
 * first that works; if none does, it uses the system log. GetExceptionReport and
 * HandleAppException write the exception's class, message and captured frames to the log and then
 * tell the user.
 */
#include "app/Log.h"

#include <cxxabi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <typeinfo>

#include "platform/Text.h"
#include "core/Branding.h"
#include "platform/MessageBox.h"
#include "platform/AgentException.h"
#include "platform/TempFiles.h"
#include "core/UserFiles.h"

namespace fs = std::filesystem;

namespace pellion {

namespace {

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/')
    folder += '/';
  return folder;
}

// A folder of this user only, in the shared temporary folder: nobody else may have planted it.
std::string PrivateTempFolder(const std::string& baseName) {
  // The effective uid in the name gives each user a separate folder, e.g. "agent-1000/" for uid
  // 1000.
  return SystemTempFolder() + baseName + "-" + std::to_string(geteuid()) + "/";
}

void EnsurePrivateFolder(const std::string& folder) {
  // Drops the trailing slash so that lstat examines the entry itself, not a symlink's target.
  std::string path = folder.substr(0, folder.size() - 1);
  // An existing entry is accepted here only to be checked next: it must be a real directory, not a
  // symlink, owned by this user.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw EAgent("Cannot create " + path);
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
    throw EAgent(path + " is not a private folder of this user");
  // Any group or other permission bits are removed; a folder already at 0700 is left untouched.
  if ((info.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
    throw EAgent("Cannot make " + path + " private");
}

std::string HomeFolder(const std::string& baseName) {
  std::string home = EnvironmentValue("HOME");
  // Without HOME, the home-based candidates are built inside the private temp folder instead.
  return home.empty() ? PrivateTempFolder(baseName) : WithSlash(home);
}

std::string AddressText(const void* address) {
  char text[32];
  // Each address is written as "  $" followed by 16 zero-padded upper-case hex digits.
  std::snprintf(text, sizeof text, "  $%016llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
  return text;
}

std::string ClassNameOf(const std::exception& exception) {
  // Agent exceptions give their own class name; other types use the demangled typeid name, or the
  // raw name when demangling fails.
  if (auto agent = dynamic_cast<const EAgent*>(&exception))
    return agent->ClassName();
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(exception).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : typeid(exception).name();
  // __cxa_demangle allocates with malloc, so the buffer is released with free; on failure it is
  // null, which free accepts.
  std::free(demangled);
  return name;
}

} // namespace

std::string LogBaseName(const std::string& programPath) {
  // With no slash, find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
  // name.
  std::string name = programPath.substr(programPath.find_last_of('/') + 1);
  auto dot = name.find_last_of('.');
  // A leading dot is not an extension: ".agent" stays ".agent", while "agent.bin" becomes "agent".
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

void AddLogCandidate(std::vector<std::string>& list, const std::string& folder,
                     const std::string& fileName) {
  if (folder.empty() || fileName.empty())
    return;
  list.push_back(WithSlash(folder) + fileName);
}

std::vector<std::string> LogCandidates(const std::string& baseName) {
  std::string fileName = baseName + ".log";
  std::string home = HomeFolder(baseName);
  std::string state = EnvironmentValue("XDG_STATE_HOME");
  std::string data = EnvironmentValue("XDG_DATA_HOME");
  if (state.empty())
    state = home + ".local/state";
  if (data.empty())
    data = home + ".local/share";
  std::vector<std::string> candidates;
  AddLogCandidate(candidates, WithSlash(state) + baseName, fileName);
  AddLogCandidate(candidates, WithSlash(data) + baseName, fileName);
  AddLogCandidate(candidates, home + "." + baseName, fileName);
  AddLogCandidate(candidates, PrivateTempFolder(baseName), fileName);
  return candidates;
}

bool IsFolderWritable(const std::string& folder) {
  if (folder.empty())
    return false;
  // mkstemp creates a uniquely named probe, which proves the folder accepts new files; the probe
  // is removed at once.
  std::string probe = WithSlash(folder) + ".wtest_XXXXXX";
  int fd = mkstemp(probe.data());
  if (fd < 0)
    return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

void RotateLogFile(const std::string& path, uintmax_t threshold, int kept) {
  std::error_code error;
  // symlink_status does not follow links, so a symlink at the log path is never rotated.
  if (!fs::is_regular_file(fs::symlink_status(path, error)) || fs::file_size(path) < threshold)
    return;
  auto numbered = [&](int i) { return path + "." + std::to_string(i); };
  // With kept 3, path.3 is removed, path.2 becomes path.3, path.1 becomes path.2, then path
  // becomes path.1.
  fs::remove(numbered(kept));
  for (int i = kept - 1; i >= 1; --i)
    if (fs::exists(fs::symlink_status(numbered(i), error)))
      fs::rename(numbered(i), numbered(i + 1));
  fs::rename(path, numbered(1));
}

std::shared_ptr<TEventLog> SetupLog(const std::string& programPath, std::string& chosenPath) {
  std::string baseName = LogBaseName(programPath);
  auto candidates = LogCandidates(baseName);
  std::string privateTemp = PrivateTempFolder(baseName);
  chosenPath.clear();
  TUserFiles user = TUserFiles::ForRealUser();
  for (size_t i = 0; i < candidates.size(); ++i) {
    const std::string& path = candidates[i];
    try {
      std::string folder = path.substr(0, path.find_last_of('/') + 1);
      // Root acting for the desktop user leaves the user's own log to the user.
      bool usersFile = user.InUserHome(path);
      // The temp folder must pass the private-folder checks, and a folder in the user's home goes
      // through TUserFiles. Any other folder is created by this process, and a folder that cannot
      // be created is skipped.
      if (folder == privateTemp)
        EnsurePrivateFolder(folder);
      else if (usersFile)
        user.MakeFolder(folder);
      else if (std::error_code error;
               !fs::is_directory(folder, error) && !fs::create_directories(folder, error))
        continue;
      // Folders in the user's home skip the write probe; their file is prepared through
      // TUserFiles.
      if (!usersFile && !IsFolderWritable(folder))
        continue;
      RotateLogFile(path, kLogRotateSize, kLogFilesKept);
      if (usersFile)
        user.TouchPrivateFile(path);
      auto log =
          TEventLog::OpenFile(path, usersFile ? std::optional<uid_t>(user.Uid()) : std::nullopt);
      chosenPath = path;
      // Any candidate after the first is reached only because earlier ones failed, so the opened
      // log records the fallback.
      if (i > 0)
        log->Warning("Primary log path(s) not writable. Using fallback: " + path);
      return log;
    } catch (const std::exception&) {
      // this place is not usable: try the next
    }
  }
  // Reached only when no candidate could be prepared and opened; chosenPath stays empty.
  return TEventLog::SystemLog(baseName);
}

std::string GetExceptionReport(const std::exception* exception) {
  std::string report = "Stacktrace:\n\n";
  const std::vector<void*>* frames = nullptr;
  if (exception) {
    report += "Exception class: " + ClassNameOf(*exception) + "\n";
    report += "Message: " + std::string(exception->what()) + "\n";
    if (auto agent = dynamic_cast<const EAgent*>(exception))
      frames = &agent->Frames();
  }
  bool hasFrames = frames && !frames->empty();
  // Without frames a zero address is still written, so the report always ends with at least one
  // address line.
  report += AddressText(hasFrames ? frames->front() : nullptr);
  if (hasFrames)
    for (size_t i = 1; i < frames->size(); ++i)
      report += "\n" + AddressText((*frames)[i]);
  return report;
}

void HandleAppException(const std::exception* exception) {
  // The report is logged before the message box, so the details are in the log even if the box
  // cannot be shown.
  LogError("Program halted: " + GetExceptionReport(exception));
  ShowMessageBox(ProductName, "Program halted, please review the logs for error details.",
                 MessageIcon::Error);
}

} // namespace pellion
