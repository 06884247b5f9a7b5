#pragma once
// Processes of the machine found by their command line, and the process groups they lead: a
// helper program the agent started is stopped or looked for by what it was started with.

#include <sys/types.h>

#include <string>
#include <vector>

namespace pellion::test {

// The process groups of the living processes whose command line contains `text`.
std::vector<pid_t> GroupsOfProcessesWith(const std::string& text);
// True while a process of the group lives (zombies do not count).
bool GroupAlive(pid_t group);
// True while the process lives (a zombie does not).
bool ProcessAlive(pid_t pid);

} // namespace pellion::test
