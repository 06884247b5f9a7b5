/*
 * Builds and runs commands with administrator rights. The elevation program's path (pkexec unless
 * set otherwise) is shared under a mutex. ElevationArguments wraps the command in /usr/bin/env
 * with a fixed set of variables, and RunElevated starts it without capturing its output.
 * ChangeOwner runs chown directly, with the rights the current process already has.
 */
#include "core/Elevation.h"

#include <cstdlib>
#include <mutex>

#include "platform/Text.h"
#include "core/Utils.h"
#include "platform/Process.h"

namespace pellion {
namespace {

// The elevated run must not find its programs through a PATH the desktop session chose.
const char* const kElevatedPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

std::mutex programLock;
// The function-local static is built on first use. Every read and write of it goes through
// programLock.
std::string& Program() {
  static std::string program = "/usr/bin/pkexec";
  return program;
}

} // namespace

std::string ElevationProgram() {
  std::lock_guard lock(programLock);
  return Program();
}

void SetElevationProgram(const std::string& path) {
  std::lock_guard lock(programLock);
  Program() = path;
}

std::vector<std::string> SplitCommandArguments(const std::string& arguments) {
  std::vector<std::string> words;
  if (arguments.empty())
    return words;
  std::string word;
  bool quoted = false;
  // Quote marks toggle grouping and are dropped, and an unquoted blank ends a word. For example, a
  // "b c"  d gives a, b c, an empty word and d.
  for (char c : arguments) {
    if (c == '"')
      quoted = !quoted;
    else if (c == ' ' && !quoted) {
      words.push_back(word);
      word.clear();
    } else
      word += c;
  }
  // The last word is pushed even when it is empty, so a trailing blank yields a final empty word.
  words.push_back(word);
  return words;
}

std::vector<std::string> ElevationArguments(const std::string& command,
                                            const std::string& arguments) {
  // env sets each NAME=value word for the command. The elevated run therefore gets the desktop
  // user's home and display values and the fixed PATH, whatever environment the elevation program
  // passes on.
  std::vector<std::string> args{"/usr/bin/env",
                                "HOME=" + GetRealUserHome(),
                                std::string("PATH=") + kElevatedPath,
                                "SUDO_USER=" + GetRealUserName(),
                                "DISPLAY=" + EnvironmentValue("DISPLAY"),
                                "XAUTHORITY=" + EnvironmentValue("XAUTHORITY"),
                                command};
  for (auto& word : SplitCommandArguments(arguments))
    args.push_back(std::move(word));
  return args;
}

bool RunElevated(const std::string& command, const std::string& arguments) {
  if (IsRunningAsRoot())
    return true;
  try {
    // The authentication prompt and the elevated run talk to the user directly.
    auto result =
        RunProcess(ElevationProgram(), ElevationArguments(command, arguments), {.capture = false});
    return result.started;
  } catch (...) {
    return false;
  }
}

void ChangeOwner(const std::string& path, const std::string& owner, bool recursive) {
  std::vector<std::string> args;
  if (recursive)
    args.push_back("-R");
  args.push_back(owner);
  args.push_back(path);
  // Raises whatever RunProcess raises; the exit status is never examined.
  RunProcess("/bin/chown", args);
}

} // namespace pellion
