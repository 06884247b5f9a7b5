#pragma once
// One running instance per program file and user, over a local socket channel.
//
// The channel lives in a private per-user folder: $XDG_RUNTIME_DIR, else the folder "instance"
// in the user's own configuration folder (never a shared place such as the temporary folder,
// where another user could make the folder first). A lock on a file beside it decides who
// serves the channel, so a socket file left behind by a crashed run never counts as a running
// instance.

#include <atomic>
#include <memory>
#include <string>

namespace pellion {

class Thread;

class SingleInstanceGuard {
public:
  // `configFolder`: the user's configuration folder, home of the channel when there is no
  // private runtime folder.
  explicit SingleInstanceGuard(std::string configFolder);
  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  // True when another process serves the channel "tuniqueinstance_" + programFileName; otherwise
  // this process starts serving it (until it ends) and the answer is false.
  bool AnotherInstanceRuns(const std::string& programFileName);

  // The private folder of this user that holds the channel (created when missing); empty when
  // there is none: a folder that is not ours, not 0700 or a symlink is never used.
  std::string ChannelFolder() const;

private:
  void Serve();

  const std::string configFolder_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  std::string socketPath_;
  std::atomic<bool> stop_{false};
  std::unique_ptr<Thread> server_;
};

} // namespace pellion
