/*
 * Performs file operations as the real desktop user while the process runs as root. Each operation
 * runs a standard tool (mkdir, dd, cat, test, rm, cp, mktemp) as a child with that user's uid, gid
 * and a minimal environment. A resulting file therefore gets the user's ownership and is checked
 * against the user's permissions. RunOrFail turns a failed step into an EUserFiles exception. The
 * bool- and optional-returning methods report failure through their result instead.
 */
#include "server/UserFiles.h"

#include <pwd.h>
#include <unistd.h>

#include "app/Utils.h"

namespace pellion {
namespace {

// Generous: a file system may be slow, but a FIFO planted in place of a file must not hang us.
constexpr int kStepTimeoutMs = 120000;

// Only trailing newline, CR and space are removed, which is enough for mktemp's output line and
// tools' error text.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

} // namespace

TUserFiles::TUserFiles(uid_t uid, gid_t gid, std::string userName, std::string home)
    : uid_(uid), gid_(gid), userName_(std::move(userName)), home_(std::move(home)) {}

TUserFiles TUserFiles::ForRealUser() {
  // Both checks must hold; otherwise the empty object is returned and its children run as this
  // process does.
  if (geteuid() != 0 || !IsRunningAsRoot())
    return {};
  std::string name = GetRealUserName();
  struct passwd entry {};
  struct passwd* found = nullptr;
  // A passwd entry that does not fit this buffer makes getpwnam_r fail, which also yields the
  // empty object.
  std::vector<char> buffer(16384);
  // A real user who is root yields the empty object too.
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
  // With uid_ zero, no identity, environment or folder is set for the child.
  if (uid_) {
    options.uid = uid_;
    options.gid = gid_;
    // Nothing of root's environment goes to the user's child.
    options.environment =
        std::vector<std::string>{"HOME=" + home_, "USER=" + userName_, "LOGNAME=" + userName_,
                                 "PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C"};
    // "/" keeps the child out of a current folder that the user may not be allowed to enter.
    options.workingDirectory = "/";
  }
  return RunProcess(program, args, options);
}

ProcessResult TUserFiles::RunOrFail(const std::string& program,
                                    const std::vector<std::string>& args, const std::string& what,
                                    const std::string& input) const {
  auto result = Run(program, args, input);
  if (!result.Succeeded()) {
    // The start error comes first, then stderr, then the timeout or exit code. For example, a
    // silent rm exiting with 1 gives "what: exit code 1".
    std::string reason = !result.started ? result.startError : Trimmed(result.errorOutput);
    if (reason.empty())
      reason = result.timedOut ? "timed out" : "exit code " + std::to_string(result.exitCode);
    throw EUserFiles(what + ": " + reason);
  }
  return result;
}

void TUserFiles::MakeFolder(const std::string& path) const {
  RunOrFail("/bin/mkdir", {"-p", "--", path}, "Cannot create the folder " + path);
}

void TUserFiles::WriteFile(const std::string& path, const std::string& bytes) const {
  // Without conv=notrunc, dd truncates the file and writes the given bytes; empty bytes leave an
  // empty file.
  RunOrFail("/bin/dd", {"of=" + path, "status=none"}, "Cannot write " + path, bytes);
}

void TUserFiles::TouchFile(const std::string& path) const {
  // With no input and notrunc, dd creates a missing file and leaves an existing one's content
  // intact.
  RunOrFail("/bin/dd", {"of=" + path, "conv=notrunc", "status=none"}, "Cannot create " + path);
}

std::string TUserFiles::MakeTempFolder() const {
  auto result = RunOrFail("/bin/mktemp", {"-d", "-t", "pellion.XXXXXXXXXX"},
                          "Cannot create a temporary folder");
  return Trimmed(result.output);
}

std::optional<std::string> TUserFiles::ReadFile(const std::string& path) const {
  // Any failure, a missing file included, gives nullopt; an empty file gives an empty string.
  auto result = Run("/bin/cat", {"--", path});
  if (!result.Succeeded())
    return std::nullopt;
  return result.output;
}

bool TUserFiles::FileExists(const std::string& path) const {
  return Run("/usr/bin/test", {"-e", path}).Succeeded();
}

bool TUserFiles::RemoveFile(const std::string& path) const {
  // With -f, a missing file also counts as success.
  return Run("/bin/rm", {"-f", "--", path}).Succeeded();
}

bool TUserFiles::RemoveTree(const std::string& path) const {
  return Run("/bin/rm", {"-rf", "--", path}).Succeeded();
}

bool TUserFiles::CopyInto(const std::string& file, const std::string& folder) const {
  return Run("/bin/cp", {"--", file, folder}).Succeeded();
}

} // namespace pellion
