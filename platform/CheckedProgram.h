#pragma once
// A helper program opened once and checked on what was opened, so that it can be run from that
// very descriptor (platform/Process.h, ProcessOptions::checkProgram): nothing can be swapped
// between the check and the exec. Another local user must not get a program of theirs run as
// this user: the file is regular, owned by root or by this process's user, and nobody else may
// change it; every folder on the way to it from / (and every link followed on the way) belongs
// to root or to this user, and only they may change it. A folder that others may write into
// passes only with its sticky bit: there only an entry's owner may rename or remove it, and
// each entry on the way is checked for its owner in turn.

#include <string>

#include "platform/AgentException.h"

namespace pellion {

class TCheckedProgram {
public:
  // Opens the program at the absolute `path` and checks it; raises EProcessError (Process.h
  // names it: the exception of a program that could not be started) with why it may not run:
  // "<path> is not a regular file", "<path> belongs to another user", "<path> may be changed
  // by other users", "the folder <folder> ..." or "the link <link> ...".
  explicit TCheckedProgram(const std::string& path);
  ~TCheckedProgram();
  TCheckedProgram(const TCheckedProgram&) = delete;
  TCheckedProgram& operator=(const TCheckedProgram&) = delete;

  const std::string& Path() const { return path_; }
  // Read-only and closed on exec; what execveat(AT_EMPTY_PATH) runs.
  int Fd() const { return fd_; }
  // The file starts with "#!": its interpreter reads it through /dev/fd, so its descriptor must
  // stay open across the exec.
  bool Script() const { return script_; }

private:
  std::string path_;
  int fd_ = -1;
  bool script_ = false;
};

// Empty when `path` is a folder that only root or this user may change, and so is every folder
// above it (links followed as TCheckedProgram follows them); else why not.
std::string UntrustedFolder(const std::string& path);

// The helper program `name` installed with the agent whose executable is `executable` (this
// process's when not given): the one beside it (checked when it runs), else the install
// prefix's libexec/pellion/<name> when no other user may change that folder (a prefix of /tmp/x
// gives /tmp/libexec, which anyone may); empty when neither.
std::string InstalledHelperProgram(const std::string& name);
std::string InstalledHelperProgram(const std::string& name, const std::string& executable);

// The working folder of a helper process: this user's home when only root or the user may
// change it and every folder above it, else "/". A helper's libraries may read files from their
// working folder first, which another user must not be able to place there.
std::string HelperWorkingFolder();

} // namespace pellion
