/*
 * Places spool files and the libraries' tmpfile() streams in a private per-user folder.
 * SpoolFolder tries $XDG_RUNTIME_DIR first, then the temporary folder, and accepts a folder only
 * if it is a real directory owned by this user with no group or other bits. tmpfile() wraps an
 * unnamed O_TMPFILE file in a fopencookie stream whose write hook enforces a per-thread size
 * limit. BeginSpoolCount sets that limit and clears the flag that SpoolLimitReached reports.
 */
#include "printing/printers/SpoolFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/InputLimits.h"

#include "platform/Text.h"
#include "printing/printers/OstPrinters.h"

namespace pellion {

namespace {

std::string ErrnoText() {
  return std::strerror(errno);
}

// True when `path` is a real folder of ours with mode 0700; creates it when missing.
bool UsablePrivateFolder(const std::string& path, std::string& problem) {
  // EEXIST is accepted here because the existing folder is checked below.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    problem = "cannot create " + path + ": " + ErrnoText();
    return false;
  }
  struct stat info {};
  // lstat, not stat, so a symlink in the folder's place fails the S_ISDIR test instead of being
  // followed.
  if (lstat(path.c_str(), &info) != 0) {
    problem = "cannot inspect " + path + ": " + ErrnoText();
    return false;
  }
  // For example, mode 0755 gives 0755 & 077 = 055, which is not zero, so the folder is refused.
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0) {
    problem = path + " is not a private folder of this user";
    return false;
  }
  return true;
}

std::string FolderFromEnvironment(const char* name) {
  std::string folder = EnvironmentValue(name);
  // Relative values are ignored. Trailing slashes are trimmed, so "/run/x/" becomes "/run/x",
  // while "/" stays as it is.
  if (folder.empty() || folder[0] != '/')
    return {};
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  return folder;
}

// These are thread-local, so each writing thread has its own limit and its own refused-write flag.
thread_local bool tSpoolLimitReached = false;
thread_local uint64_t tSpoolLimit = kMaxSpoolSize;

// An unnamed file of the spool folder that refuses to grow past kMaxSpoolSize.
struct BoundedFile {
  int fd;
  uint64_t end = 0; // how far it has been written
  off64_t at = 0;
};

ssize_t BoundedRead(void* cookie, char* buffer, size_t size) {
  auto* file = static_cast<BoundedFile*>(cookie);
  const ssize_t got = pread(file->fd, buffer, size, file->at);
  if (got > 0)
    file->at += got;
  return got;
}

ssize_t BoundedWrite(void* cookie, const char* buffer, size_t size) {
  auto* file = static_cast<BoundedFile*>(cookie);
  // A write that would cross the limit is refused whole. With a limit of 100, position 90 and size
  // 20, nothing is written and EFBIG is returned.
  if (static_cast<uint64_t>(file->at) + size > tSpoolLimit) {
    tSpoolLimitReached = true;
    errno = EFBIG;
    return -1;
  }
  size_t done = 0;
  // The loop retries after EINTR and after short writes. If some bytes were written before a
  // failure, their count is returned instead of -1.
  while (done < size) {
    const ssize_t n = pwrite(file->fd, buffer + done, size - done, file->at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<size_t>(n);
    file->at += n;
  }
  // end is the highest offset written so far, which is what SEEK_END measures from.
  file->end = std::max<uint64_t>(file->end, static_cast<uint64_t>(file->at));
  return static_cast<ssize_t>(done);
}

int BoundedSeek(void* cookie, off64_t* position, int whence) {
  auto* file = static_cast<BoundedFile*>(cookie);
  // An unknown whence gives base -1, which is rejected below with EINVAL.
  off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->at : -1;
  if (whence == SEEK_END)
    base = static_cast<off64_t>(file->end);
  if (base < 0 || base + *position < 0) {
    errno = EINVAL;
    return -1;
  }
  file->at = base + *position;
  *position = file->at;
  return 0;
}

int BoundedClose(void* cookie) {
  auto* file = static_cast<BoundedFile*>(cookie);
  const int result = close(file->fd);
  // Closing the stream also frees the cookie made in tmpfile().
  delete file;
  return result;
}

} // namespace

bool SpoolLimitReached() {
  return tSpoolLimitReached;
}

void BeginSpoolCount(uint64_t limit) {
  tSpoolLimitReached = false;
  tSpoolLimit = limit;
}

std::string SpoolTooLargeText(uint64_t limit) {
  // The limit is shown in whole MiB: 104857600 >> 20 = 100.
  return "The document is too large to print: its printer data would exceed " +
         std::to_string(limit >> 20) + " MiB";
}

std::string SpoolFolder() {
  const std::string leaf = "pellion-spool-" + std::to_string(geteuid());
  std::string problem;
  std::string runtime = FolderFromEnvironment("XDG_RUNTIME_DIR");
  // The runtime folder is used only if this process can write and search it.
  if (!runtime.empty() && access(runtime.c_str(), W_OK | X_OK) == 0) {
    std::string folder = runtime + "/" + leaf;
    if (UsablePrivateFolder(folder, problem))
      return folder;
  }
  std::string temp;
  // Takes the first of TMPDIR, TEMP and TMP that is an absolute path; /tmp when none is.
  for (const char* name : {"TMPDIR", "TEMP", "TMP"})
    if (temp.empty())
      temp = FolderFromEnvironment(name);
  if (temp.empty())
    temp = "/tmp";
  std::string folder = temp + "/" + leaf;
  if (UsablePrivateFolder(folder, problem))
    return folder;
  // problem holds the error of the last folder tried.
  throw EPrinter("No spool folder: " + problem);
}

std::string CreateSpoolFile(const std::string& suffix) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  // mkstemps replaces the six X's and leaves the suffix, whose length it is given, untouched.
  std::string path = SpoolFolder() + "/OutPrinter_" + stamp + "_XXXXXX" + suffix;
  int fd = mkstemps(path.data(), static_cast<int>(suffix.size()));
  if (fd < 0)
    throw EPrinter("Unable to create the spool file " + path + ": " + ErrnoText());
  // Only the path is returned, so the descriptor is closed and the empty file stays for the caller
  // to reopen.
  close(fd);
  return path;
}

} // namespace pellion

// Takes the place of the C library's tmpfile() for every library of the agent.
extern "C" FILE* tmpfile() {
  std::string folder;
  try {
    folder = pellion::SpoolFolder();
  } catch (const std::exception&) {
    // A missing or unusable spool folder is reported as EACCES.
    errno = EACCES;
    return nullptr;
  }
  // O_TMPFILE makes a file with no name in the folder; it disappears when its last descriptor is
  // closed.
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    return nullptr;
  auto* file = new pellion::BoundedFile{fd};
  FILE* stream = fopencookie(
      file, "w+",
      {pellion::BoundedRead, pellion::BoundedWrite, pellion::BoundedSeek, pellion::BoundedClose});
  // When fopencookie fails, the descriptor and cookie are released here, because BoundedClose will
  // never run.
  if (!stream) {
    close(fd);
    delete file;
  }
  return stream;
}
