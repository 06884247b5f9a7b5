#pragma once
// One running instance per program file and user, over a local socket channel.
//
// The channel lives in a private per-user folder ($XDG_RUNTIME_DIR, else a 0700 folder of this
// uid in the temporary folder). A lock on a file beside it decides who serves the channel, so a
// socket file left behind by a crashed run never counts as a running instance.

#include <atomic>
#include <memory>
#include <string>

namespace pellion {

class Thread;

class SingleInstanceGuard {
public:
  SingleInstanceGuard();
  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  // True when another process serves the channel "tuniqueinstance_" + programFileName; otherwise
  // this process starts serving it (until it ends) and the answer is false.
  bool AnotherInstanceRuns(const std::string& programFileName);

  // The private folder of this user that holds the channel (created when missing).
  static std::string ChannelFolder();

private:
  void Serve();

  int lockFd_ = -1;
  int listenFd_ = -1;
  std::string socketPath_;
  std::atomic<bool> stop_{false};
  std::unique_ptr<Thread> server_;
};

} // namespace pellion
