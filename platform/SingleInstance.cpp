#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/Thread.h"

namespace pellion {
namespace {

// A folder that is ours alone: a real directory, owned by us, mode 0700.
bool IsPrivateFolder(std::string folder) {
  // With a trailing slash lstat would follow a symlink.
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  struct stat st {};
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

bool ConnectTo(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

} // namespace

std::string SingleInstanceGuard::ChannelFolder() const {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    std::string folder(runtime);
    if (folder.back() != '/')
      folder += '/';
    if (IsPrivateFolder(folder))
      return folder;
  }
  if (configFolder_.empty())
    return "";
  // The configuration folder may not exist before the first start; each missing part is made
  // for this user alone.
  std::string folder = configFolder_;
  if (folder.back() != '/')
    folder += '/';
  folder += "instance/";
  for (size_t slash = folder.find('/', 1); slash != std::string::npos;
       slash = folder.find('/', slash + 1))
    mkdir(folder.substr(0, slash).c_str(), 0700);
  return IsPrivateFolder(folder) ? folder : "";
}

SingleInstanceGuard::SingleInstanceGuard(std::string configFolder)
    : configFolder_(std::move(configFolder)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  stop_.store(true);
  if (server_)
    server_->Join();
  if (listenFd_ >= 0) {
    close(listenFd_);
    unlink(socketPath_.c_str());
  }
  if (lockFd_ >= 0)
    close(lockFd_);
}

bool SingleInstanceGuard::AnotherInstanceRuns(const std::string& programFileName) {
  std::string folder = ChannelFolder();
  if (folder.empty())
    return false; // no safe place for a channel: run without the guard rather than not at all
  socketPath_ = folder + "tuniqueinstance_" + programFileName;
  // A path longer than a socket name would be cut, and cut names of two programs can meet:
  // then the lock alone decides.
  bool socketNameFits = socketPath_.size() < sizeof(sockaddr_un::sun_path);
  if (socketNameFits && ConnectTo(socketPath_))
    return true;

  lockFd_ = open((socketPath_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0)
    return false;
  if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    // Another start holds the lock: it serves (or is about to serve) the channel.
    close(lockFd_);
    lockFd_ = -1;
    return true;
  }

  if (!socketNameFits)
    return false;
  unlink(socketPath_.c_str());
  listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath_.c_str(), sizeof(address.sun_path) - 1);
  if (listenFd_ < 0 ||
      bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listenFd_, 8) != 0) {
    if (listenFd_ >= 0)
      close(listenFd_);
    listenFd_ = -1;
    return false; // the lock alone still keeps a second start out
  }
  server_ = std::make_unique<Thread>([this] { Serve(); }, 256 * 1024);
  return false;
}

void SingleInstanceGuard::Serve() {
  while (!stop_.load()) {
    pollfd pfd{listenFd_, POLLIN, 0};
    if (poll(&pfd, 1, 200) > 0) {
      int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0)
        close(client); // answering is all a second start needs to know
    }
  }
}

} // namespace pellion
