/*
 * Keeps argv[0] apart from the other arguments, and each option query scans those arguments in
 * order.
 */
#include "app/CommandLine.h"

namespace pellion {

TCommandLine::TCommandLine(int argc, char** argv) {
  if (argc > 0)
    programPath_ = argv[0];
  for (int i = 1; i < argc; ++i)
    arguments_.emplace_back(argv[i]);
}

bool TCommandLine::HasOption(char shortName, const std::string& longName) const {
  for (const auto& argument : arguments_) {
    // Only an exact two-character "-x" matches; grouped short options such as "-vx" are not split.
    if (shortName && argument.size() == 2 && argument[0] == '-' && argument[1] == shortName)
      return true;
    if (argument.rfind("--", 0) != 0)
      continue;
    // Without '=', find gives npos, and npos - 2 is still a huge count, so substr takes the rest.
    // "--port=1" gives "port" and "--verbose" gives "verbose".
    std::string name = argument.substr(2, argument.find('=') - 2);
    if (!longName.empty() && name == longName)
      return true;
  }
  return false;
}

std::optional<std::string> TCommandLine::GetOptionValue(const std::string& longName) const {
  std::string prefix = "--" + longName + "=";
  for (const auto& argument : arguments_)
    if (argument.rfind(prefix, 0) == 0)
      return argument.substr(prefix.size());
  return std::nullopt;
}

TCommandLine& GetCommandLine() {
  static TCommandLine commandLine;
  return commandLine;
}

} // namespace pellion
