/*
 * Runs each file step as a small system tool in a child process, either as this process or, when a
 * user is set, with that user's uid, gid and a fixed environment. Steps that must succeed go
 * through RunOrFail, which turns a failed run into EUserFiles carrying the tool's error text;
 * checks and removals report success as a bool.
 */
#include "core/UserFiles.h"

#include <pwd.h>
#include <unistd.h>

#include "core/Utils.h"

namespace pellion {
namespace {

// Generous: a file system may be slow, but a FIFO planted in place of a file must not hang us.
constexpr int kStepTimeoutMs = 120000;

} // namespace

TUserFiles::TUserFiles(uid_t uid, gid_t gid, std::string userName, std::string home)
    : uid_(uid), gid_(gid), userName_(std::move(userName)), home_(std::move(home)) {}

TUserFiles TUserFiles::ForRealUser() {
  // IsRunningAsRoot also tests for effective uid 0; a process that is not root gets the object
  // that switches to no user.
  if (geteuid() != 0 || !IsRunningAsRoot())
    return {};
  std::string name = GetRealUserName();
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // An empty name, a failed or missing lookup (an entry larger than the 16 KiB buffer gives ERANGE
  // and fails too) or a user with uid 0 also leaves the user unswitched.
  if (name.empty() || getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      !found || found->pw_uid == 0)
    return {};
  return TUserFiles(found->pw_uid, found->pw_gid, found->pw_name, found->pw_dir);
}

ProcessResult TUserFiles::Run(const std::string& program, const std::vector<std::string>& args,
                              const std::string& input) const {
  ProcessOptions options;
  options.input = input;
  options.timeoutMs = kStepTimeoutMs;
  if (uid_) {
    options.uid = uid_;
    options.gid = gid_;
    // Nothing of root's environment goes to the user's child.
    options.environment =
        std::vector<std::string>{"HOME=" + home_, "USER=" + userName_, "LOGNAME=" + userName_,
                                 "PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C"};
    options.workingDirectory = "/";
  }
  return RunProcess(program, args, options);
}

ProcessResult TUserFiles::RunOrFail(const std::string& program,
                                    const std::vector<std::string>& args, const std::string& what,
                                    const std::string& input) const {
  auto result = Run(program, args, input);
  if (!result.Succeeded()) {
    // A child that never started reports startError; otherwise the trimmed error output is the
    // reason, and when that is empty the timeout or exit code is, e.g. "Cannot write /tmp/a: exit
    // code 1".
    std::string reason = !result.started ? result.startError : TrimControlsAndBlanks(result.errorOutput);
    if (reason.empty())
      reason = result.timedOut ? "timed out" : "exit code " + std::to_string(result.exitCode);
    throw EUserFiles(what + ": " + reason);
  }
  return result;
}

uid_t TUserFiles::Uid() const {
  return uid_ ? *uid_ : geteuid();
}

bool TUserFiles::InUserHome(const std::string& path) const {
  if (!uid_ || home_.empty() || home_ == "/")
    return false;
  // The trailing slash keeps sibling names out: with home "/home/u", "/home/u/x" is inside, while
  // "/home/u2/x" and "/home/u" itself are not.
  std::string home = home_.back() == '/' ? home_ : home_ + "/";
  return path.rfind(home, 0) == 0;
}

void TUserFiles::MakeFolder(const std::string& path) const {
  RunOrFail("/bin/mkdir", {"-p", "--", path}, "Cannot create the folder " + path);
}

void TUserFiles::WriteFile(const std::string& path, const std::string& bytes) const {
  RunOrFail("/bin/dd", {"of=" + path, "status=none"}, "Cannot write " + path, bytes);
}

void TUserFiles::ReplaceFile(const std::string& path, const std::string& bytes) const {
  std::string what = "Cannot write " + path;
  // Everything up to and including the last '/': "/a/b.txt" gives "/a/"; a name without '/' gives
  // "" (npos + 1 wraps to 0), and the temp file then goes into ".".
  std::string folder = path.substr(0, path.find_last_of('/') + 1);
  // mktemp makes the file 0600.
  std::string temp = TrimControlsAndBlanks(
      RunOrFail("/bin/mktemp", {"-p", folder.empty() ? "." : folder, ".new.XXXXXXXXXX"}, what)
          .output);
  // The temp file shares the target's folder so mv can rename it over the target; -T keeps mv from
  // moving it into a folder named path. On failure the temp file is removed and the error
  // rethrown.
  try {
    RunOrFail("/bin/dd", {"of=" + temp, "status=none"}, what, bytes);
    RunOrFail("/bin/mv", {"-f", "-T", "--", temp, path}, what);
  } catch (...) {
    RemoveFile(temp);
    throw;
  }
}

void TUserFiles::TouchFile(const std::string& path) const {
  // dd copies the empty input, so with conv=notrunc a missing file is created empty and an
  // existing one keeps its bytes.
  RunOrFail("/bin/dd", {"of=" + path, "conv=notrunc", "status=none"}, "Cannot create " + path);
}

void TUserFiles::TouchPrivateFile(const std::string& path) const {
  TouchFile(path);
  RunOrFail("/bin/chmod", {"go-rwx", "--", path}, "Cannot make " + path + " private");
}

std::string TUserFiles::MakeTempFolder() const {
  auto result = RunOrFail("/bin/mktemp", {"-d", "-t", "pellion.XXXXXXXXXX"},
                          "Cannot create a temporary folder");
  return TrimControlsAndBlanks(result.output);
}

std::optional<std::string> TUserFiles::ReadFile(const std::string& path) const {
  auto result = Run("/bin/cat", {"--", path});
  if (!result.Succeeded())
    return std::nullopt;
  return result.output;
}

bool TUserFiles::FileExists(const std::string& path) const {
  return Run("/usr/bin/test", {"-e", path}).Succeeded();
}

bool TUserFiles::RemoveFile(const std::string& path) const {
  return Run("/bin/rm", {"-f", "--", path}).Succeeded();
}

bool TUserFiles::RemoveTree(const std::string& path) const {
  return Run("/bin/rm", {"-rf", "--", path}).Succeeded();
}

bool TUserFiles::CopyInto(const std::string& file, const std::string& folder) const {
  return Run("/bin/cp", {"--", file, folder}).Succeeded();
}

} // namespace pellion
