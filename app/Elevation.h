#pragma once
// Running a command with administrator rights, and handing files to their user.

#include <string>

namespace pellion {

// Runs `command` with `arguments` (split at blanks, double quotes group) through pkexec unless
// already root. True only when the command ran and exited 0.
bool RunElevated(const std::string& command, const std::string& arguments);
// /bin/chown [-R] owner path; waits, ignores the outcome.
void ChangeOwner(const std::string& path, const std::string& owner, bool recursive);

} // namespace pellion
