#pragma once
// File work inside the desktop user's home folder. When the agent runs as root on behalf of that
// user (pkexec, sudo), every step runs in a child process with the user's uid and gid: root must
// never follow a path that the user controls, or a planted symlink would let it overwrite any
// file on the machine. Otherwise the steps simply run as the agent.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/AgentException.h"
#include "platform/Process.h"

namespace pellion {

PELLION_EXCEPTION(EUserFiles, EAgent);

class TUserFiles {
public:
  // Acting for `GetRealUserName` when this process is root and that user is someone else.
  static TUserFiles ForRealUser();
  // Acting as this process.
  TUserFiles() = default;
  TUserFiles(uid_t uid, gid_t gid, std::string userName, std::string home);

  bool SwitchesUser() const { return uid_.has_value(); }
  // The uid the steps run as (this process's when no user is switched to).
  uid_t Uid() const;
  // True when a user is switched to and `path` lies inside that user's home: root must leave
  // such a path to the user (it is the user's file, and the user controls the way to it).
  bool InUserHome(const std::string& path) const;

  // These raise EUserFiles with the tool's own message.
  void MakeFolder(const std::string& path) const; // with its parents
  void WriteFile(const std::string& path, const std::string& bytes) const;
  // The whole file at once, private (0600): written beside it, then renamed over it.
  void ReplaceFile(const std::string& path, const std::string& bytes) const;
  // Creates the file empty when it is missing; an existing file is left as it is.
  void TouchFile(const std::string& path) const;
  // TouchFile, then readable and writable by its owner only.
  void TouchPrivateFile(const std::string& path) const;
  // A new private (0700) folder in the temporary folder.
  std::string MakeTempFolder() const;

  // Missing or unreadable: nullopt.
  std::optional<std::string> ReadFile(const std::string& path) const;
  bool FileExists(const std::string& path) const;
  // Without following symlinks. False when something stays behind.
  bool RemoveFile(const std::string& path) const;
  bool RemoveTree(const std::string& path) const;
  // /bin/cp file folder
  bool CopyInto(const std::string& file, const std::string& folder) const;

  // Any program as this user; output captured.
  ProcessResult Run(const std::string& program, const std::vector<std::string>& args,
                    const std::string& input = "") const;

private:
  ProcessResult RunOrFail(const std::string& program, const std::vector<std::string>& args,
                          const std::string& what, const std::string& input = "") const;

  std::optional<uid_t> uid_;
  std::optional<gid_t> gid_;
  std::string userName_;
  std::string home_;
};

} // namespace pellion
