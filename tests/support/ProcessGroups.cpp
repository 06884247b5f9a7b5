#include "support/ProcessGroups.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pellion::test {

namespace {

struct ProcessState {
  char state = '?';
  pid_t group = -1;
};

// From /proc/<pid>/stat: the state and the group follow the command's name in parentheses.
bool ReadState(const std::filesystem::path& folder, ProcessState& out) {
  std::ifstream in(folder / "stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos)
    return false;
  std::istringstream fields(text.substr(close + 1));
  pid_t parent = 0;
  fields >> out.state >> parent >> out.group;
  return static_cast<bool>(fields);
}

template <class F> void ForEachProcess(F&& visit) {
  // The iterator's own increment throws where /proc changes under it (processes come and go
  // while tests run side by side): every step takes the error code instead.
  std::error_code error;
  for (std::filesystem::directory_iterator next("/proc", error), end; !error && next != end;
       next.increment(error)) {
    const std::filesystem::directory_entry& entry = *next;
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
      continue;
    ProcessState state;
    if (ReadState(entry.path(), state) && state.state != 'Z')
      visit(entry.path(), state);
  }
}

} // namespace

std::vector<pid_t> GroupsOfProcessesWith(const std::string& text) {
  std::vector<pid_t> groups;
  ForEachProcess([&](const std::filesystem::path& folder, const ProcessState& state) {
    std::ifstream in(folder / "cmdline");
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(text) != std::string::npos &&
        std::find(groups.begin(), groups.end(), state.group) == groups.end())
      groups.push_back(state.group);
  });
  return groups;
}

bool GroupAlive(pid_t group) {
  bool alive = false;
  ForEachProcess([&](const std::filesystem::path&, const ProcessState& state) {
    alive = alive || state.group == group;
  });
  return alive;
}

bool ProcessAlive(pid_t pid) {
  ProcessState state;
  return ReadState("/proc/" + std::to_string(pid), state) && state.state != 'Z';
}

} // namespace pellion::test
