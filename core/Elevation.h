#pragma once
// Running a command with administrator rights, and handing files to their user.

#include <string>
#include <vector>

namespace pellion {

// Runs `command` with `arguments` (split at blanks, double quotes group) through the elevation
// program unless already root (then nothing runs). Waits for it. False only when it could not
// be started: a refused or cancelled authentication still counts as run, and the caller sees the
// outcome in what the elevated run left behind.
bool RunElevated(const std::string& command, const std::string& arguments);
// /bin/chown [-R] owner path; waits, ignores the outcome.
void ChangeOwner(const std::string& path, const std::string& owner, bool recursive);

// The argument vector given to the elevation program: /usr/bin/env with the desktop session's
// HOME, a fixed PATH, SUDO_USER, DISPLAY and XAUTHORITY, then the command and its arguments.
std::vector<std::string> ElevationArguments(const std::string& command,
                                            const std::string& arguments);
// Splits at blanks; a word in double quotes may hold blanks; two blanks in a row give an empty
// word.
std::vector<std::string> SplitCommandArguments(const std::string& arguments);

// The program that asks for administrator rights: /usr/bin/pkexec. Tests point it at a stand-in.
std::string ElevationProgram();
void SetElevationProgram(const std::string& path);

} // namespace pellion
