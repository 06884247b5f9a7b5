#pragma once
// Configuration edits given on the command line: --<key>=<value> sets a key, --<key>=delete
// removes it, for the keys of ConfigKeys, applied in that order.

#include <string>
#include <vector>

namespace pellion {

class TCommandLine;

// Applies the edits and returns one line per edit ("Port=30000", "ProxyHost<deleted>"); the
// ProxyPass line never shows the password. A write that fails raises.
std::vector<std::string> ApplyCommandLineSettings(const TCommandLine& commandLine);

// The --verbose report of the edits.
std::string CommandLineSettingsReport(const std::vector<std::string>& lines);

} // namespace pellion
