/*
 * Replaces a file in one step: the content is written and synced to a uniquely named hidden
 * temporary file in the target's own folder, then renamed over the target; any failure removes
 * that file before raising EAgent with the errno text.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/AgentException.h"

namespace pellion {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw EAgent(what + " " + path + ": " + std::strerror(error));
}

} // namespace

void WriteFileAtomically(const std::string& path, const std::string& content, mode_t mode) {
  auto slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary file sits in the target's folder so the rename stays within one file system; "a"
  // gives "./.a.XXXXXX" and "/a" gives "/.a.XXXXXX".
  std::string temp = folder + (folder.back() == '/' ? "" : "/") + "." + name + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0)
    Fail("Cannot create a temporary file for", path, errno);
  // errno is saved first, as close and unlink may overwrite it.
  auto failAndClean = [&](const char* what) {
    int error = errno;
    if (fd >= 0)
      close(fd);
    unlink(temp.c_str());
    Fail(what, path, error);
  };
  if (fchmod(fd, mode) != 0)
    failAndClean("Cannot set the mode of");
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t written = write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR)
        continue;
      failAndClean("Cannot write");
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  if (fsync(fd) != 0)
    failAndClean("Cannot write");
  // fd is cleared before the check, so failAndClean does not close it a second time.
  int closed = close(fd);
  fd = -1;
  if (closed != 0)
    failAndClean("Cannot write");
  if (rename(temp.c_str(), path.c_str()) != 0)
    failAndClean("Cannot replace");
}

} // namespace pellion
