#include "platform/CheckedProgram.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <filesystem>
#include <vector>

#include "platform/Process.h"

namespace pellion {

namespace {

// As the kernel's own bound on the links one look-up follows.
constexpr int kMaxLinksFollowed = 40;

bool TrustedOwner(uid_t owner) {
  return owner == 0 || owner == geteuid();
}

// Others may write into it, and nothing keeps them from renaming what is not theirs.
bool OpenToOthers(const struct stat& info) {
  return (info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX);
}

std::string OwnerRefusal(const struct stat& info, const std::string& what) {
  if (!TrustedOwner(info.st_uid))
    return what + " belongs to another user";
  return {};
}

std::string FolderRefusal(const struct stat& info, const std::string& path) {
  const std::string what = "the folder " + path;
  if (std::string refused = OwnerRefusal(info, what); !refused.empty())
    return refused;
  if (OpenToOthers(info))
    return what + " may be changed by other users";
  return {};
}

std::string Joined(const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& name : names)
    path += "/" + name;
  return path.empty() ? "/" : path;
}

void Split(const std::string& path, std::deque<std::string>& into) {
  std::deque<std::string> names;
  for (size_t at = 0; at < path.size();) {
    const size_t end = std::min(path.find('/', at), path.size());
    if (end > at)
      names.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  into.insert(into.begin(), names.begin(), names.end());
}

class OwnedFd {
public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() { Reset(); }
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.Release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.Release();
    }
    return *this;
  }
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset() {
    if (fd_ >= 0)
      close(fd_);
    fd_ = -1;
  }

private:
  int fd_;
};

// Walks `path` from /, a folder at a time, each checked before anything in it is looked at;
// links are followed (when their owner may be trusted) by taking their target's names in
// place of theirs. `wantFile`: the last name is the program, opened for reading; otherwise
// it is one more folder. Returns why the walk refused, empty when all passed.
std::string Walk(const std::string& path, bool wantFile, OwnedFd& opened) {
  if (path.empty() || path[0] != '/')
    return "Program path is not absolute: " + path;
  std::deque<std::string> rest;
  Split(path, rest);
  // The folders taken so far, the last the current one.
  std::vector<OwnedFd> folders;
  std::vector<std::string> names;
  auto openRoot = [&]() -> std::string {
    folders.clear();
    names.clear();
    OwnedFd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info {};
    if (root.Get() < 0 || fstat(root.Get(), &info) != 0)
      return std::string("/: ") + std::strerror(errno);
    if (std::string refused = FolderRefusal(info, "/"); !refused.empty())
      return refused;
    folders.push_back(std::move(root));
    return {};
  };
  if (std::string refused = openRoot(); !refused.empty())
    return refused;
  int links = 0;
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name == ".")
      continue;
    if (name == "..") {
      // The folder above was checked on the way down.
      if (folders.size() > 1) {
        folders.pop_back();
        names.pop_back();
      }
      continue;
    }
    const bool last = rest.empty();
    names.push_back(name);
    const std::string here = Joined(names);
    OwnedFd entry(openat(folders.back().Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (entry.Get() < 0 || fstat(entry.Get(), &info) != 0)
      return (last ? path : here) + ": " + std::strerror(errno);
    if (S_ISLNK(info.st_mode)) {
      // Only its owner may change a link, and only who may change its folder replace it.
      if (std::string refused = OwnerRefusal(info, "the link " + here); !refused.empty())
        return refused;
      if (++links > kMaxLinksFollowed)
        return path + ": " + std::strerror(ELOOP);
      std::string target(PATH_MAX, '\0');
      const ssize_t length = readlinkat(entry.Get(), "", target.data(), target.size());
      if (length <= 0 || static_cast<size_t>(length) >= target.size())
        return here + ": the link cannot be read";
      target.resize(static_cast<size_t>(length));
      names.pop_back();
      if (target[0] == '/') {
        if (std::string refused = openRoot(); !refused.empty())
          return refused;
      }
      Split(target, rest);
      continue;
    }
    if (last && wantFile) {
      if (!S_ISREG(info.st_mode))
        return path + " is not a regular file";
      if (std::string refused = OwnerRefusal(info, path); !refused.empty())
        return refused;
      if (info.st_mode & (S_IWGRP | S_IWOTH))
        return path + " may be changed by other users";
      // The same file again, for reading: its folder lets nobody else swap the name.
      OwnedFd file(openat(folders.back().Get(), name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      struct stat again {};
      if (file.Get() < 0 || fstat(file.Get(), &again) != 0)
        return path + ": " + std::strerror(errno);
      if (again.st_dev != info.st_dev || again.st_ino != info.st_ino)
        return path + " was changed while it was checked";
      opened = std::move(file);
      return {};
    }
    if (!S_ISDIR(info.st_mode))
      return here + " is not a folder";
    if (std::string refused = FolderRefusal(info, here); !refused.empty())
      return refused;
    folders.push_back(std::move(entry));
  }
  if (wantFile)
    return path + " is not a regular file";
  return {};
}

} // namespace

TCheckedProgram::TCheckedProgram(const std::string& path) : path_(path) {
  OwnedFd file;
  if (std::string refused = Walk(path, true, file); !refused.empty())
    throw EProcessError(refused);
  char start[2] = {};
  script_ = pread(file.Get(), start, sizeof start, 0) == 2 && start[0] == '#' && start[1] == '!';
  fd_ = file.Release();
}

TCheckedProgram::~TCheckedProgram() {
  if (fd_ >= 0)
    close(fd_);
}

std::string UntrustedFolder(const std::string& path) {
  OwnedFd unused;
  return Walk(path, false, unused);
}

std::string InstalledHelperProgram(const std::string& name) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : InstalledHelperProgram(name, self.string());
}

std::string InstalledHelperProgram(const std::string& name, const std::string& executable) {
  if (executable.empty())
    return {};
  std::error_code error;
  const std::filesystem::path self(executable);
  const std::filesystem::path beside = self.parent_path() / name;
  if (std::filesystem::is_symlink(beside, error) || std::filesystem::exists(beside, error))
    return beside.string();
  const std::filesystem::path installed = self.parent_path().parent_path() / "libexec" / "pellion";
  if (std::filesystem::exists(installed / name, error) &&
      UntrustedFolder(installed.string()).empty())
    return (installed / name).string();
  return {};
}

std::string HelperWorkingFolder() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/' && UntrustedFolder(found->pw_dir).empty()) {
    // Not even a sticky home: what others could put there would be read.
    struct stat info {};
    if (stat(found->pw_dir, &info) == 0 && !(info.st_mode & (S_IWGRP | S_IWOTH)))
      return found->pw_dir;
  }
  return "/";
}

} // namespace pellion
