#pragma once
// Starting programs: always an absolute path and an argument vector, never a shell.

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/AgentException.h"

namespace pellion {

// A program that could not be started (the message says which and why).
PELLION_EXCEPTION(EProcessError, EAgent);

struct ProcessOptions {
  // Written to the child's standard input, which is then closed (empty: /dev/null).
  std::string input;
  // "NAME=value" entries set on top of the inherited environment (or of `environment`).
  std::vector<std::string> extraEnvironment;
  // When set, the child gets exactly this environment (before extraEnvironment).
  std::optional<std::vector<std::string>> environment;
  std::string workingDirectory;
  // Run the child as this user (needs root): groups, gid, then uid are switched before exec.
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  // Kill the child after this many milliseconds (negative: wait for ever).
  int timeoutMs = -1;
  // Capture standard output and error; when false the child inherits ours.
  bool capture = true;
  // Start the child as the leader of a process group of its own: ending it (time-out, stop)
  // ends the whole group, the programs it started included.
  bool ownProcessGroup = false;
  // Asked about every 200 ms while the child runs; true ends it (RunProcess only).
  std::function<bool()> stopWhen;
  // Open the program once, check what was opened (platform/CheckedProgram.h) and run that very
  // file: a program that fails the check is not started, its start error says why.
  bool checkProgram = false;
  // Sent to the child when the thread that started it ends (PR_SET_PDEATHSIG); 0: none. A child
  // whose starter has gone before it could ask for this ends at once.
  int parentDeathSignal = 0;
  // Limits set in the child before the exec (setrlimit, soft and hard); unset: inherited.
  std::optional<rlim_t> addressSpaceLimit; // RLIMIT_AS, bytes
  std::optional<rlim_t> cpuSecondsLimit;   // RLIMIT_CPU, seconds
};

// The options of a helper process (the scanner host, a decoder of untrusted documents): its
// program checked and run from its descriptor, in HelperWorkingFolder(), in a process group of
// its own, killed when the thread that started it ends, under these limits (0: none).
ProcessOptions HelperProcessOptions(rlim_t addressSpaceLimit, rlim_t cpuSecondsLimit);

struct ProcessResult {
  bool started = false;   // false: the program could not be started at all
  std::string startError; // why not, when !started
  int exitCode = -1;      // valid when exited normally
  int signal = 0;         // the signal that ended it, 0 when it exited
  bool timedOut = false;
  bool stopped = false;    // ended because stopWhen held
  std::string output;      // standard output
  std::string errorOutput; // standard error

  bool Succeeded() const {
    return started && signal == 0 && !timedOut && !stopped && exitCode == 0;
  }
};

// Runs `path` with `args` (argv[1..]) and waits for it to end.
ProcessResult RunProcess(const std::string& path, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// As RunProcess, but a program that cannot be started raises EProcessError.
ProcessResult RunProcessOrThrow(const std::string& path, const std::vector<std::string>& args,
                                const ProcessOptions& options = {});

// Starts `path` with `args` without waiting and without a controlling terminal's link to us;
// the child is reaped by an intermediate process. Returns false when it could not be started.
bool StartDetached(const std::string& path, const std::vector<std::string>& args,
                   const ProcessOptions& options = {});

// A program joined to us by a socket, its descriptor 3 (standard input and output are
// /dev/null, standard error is ours). It leads a process group of its own, so that what it
// leaves behind (a child that kept the socket) can be ended with it. Used from one thread;
// destroying it kills the group and reaps the program when it still runs.
class TChannelProcess {
public:
  // Raises EProcessError when the program cannot be started; nothing of the attempt is left
  // open then.
  TChannelProcess(const std::string& path, const std::vector<std::string>& args,
                  const ProcessOptions& options = {});
  ~TChannelProcess();
  TChannelProcess(const TChannelProcess&) = delete;
  TChannelProcess& operator=(const TChannelProcess&) = delete;

  // Our end of the socket (blocking, closed on exec).
  int Fd() const { return fd_; }
  // Readable (POLLIN) once the program has ended, even while a child of it keeps the socket.
  int EndFd() const { return pidFd_; }
  // The program has ended (it may not be reaped yet); true once reaped.
  bool Ended() const;
  // Waits up to `waitMs` for the program to end (and reaps it); false when it still runs.
  bool WaitForExit(int waitMs);
  // Sends `signal` to the program while it is not reaped; false otherwise.
  bool Signal(int signal);
  // Ends the program and its group at once (SIGKILL) and reaps it.
  void Kill();
  bool Running() const { return pid_ > 0; }
  // How it ended: "exit code 2", "signal 11"; empty while it runs.
  const std::string& EndText() const { return endText_; }

private:
  void Reap();
  void Release();
  pid_t pid_ = -1;
  int fd_ = -1;
  int pidFd_ = -1;
  std::string endText_;
};

// The absolute path of a program found in the fixed system folders, empty when none.
std::string FindSystemProgram(const std::string& name);

} // namespace pellion
