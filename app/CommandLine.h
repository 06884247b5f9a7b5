#pragma once
// The command line: -x short options and --name or --name=value long options.

#include <optional>
#include <string>
#include <vector>

namespace pellion {

class TCommandLine {
public:
  TCommandLine() = default;
  explicit TCommandLine(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}
  TCommandLine(int argc, char** argv);

  // True when "-<shortName>" or "--<longName>" (with or without "=value") is given.
  // shortName 0: the option has no short form.
  bool HasOption(char shortName, const std::string& longName) const;
  // The value of the first "--<longName>=value"; the name matches exactly, letter case included.
  std::optional<std::string> GetOptionValue(const std::string& longName) const;

  const std::string& ProgramPath() const { return programPath_; }
  const std::vector<std::string>& Arguments() const { return arguments_; }

private:
  std::string programPath_;
  std::vector<std::string> arguments_;
};

// The process's command line, set by main.
TCommandLine& GetCommandLine();

} // namespace pellion
