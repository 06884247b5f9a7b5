#pragma once
// Where the event log goes: the first usable of four per-user places, rotated once at start-up,
// else the system log. Also the report of an unhandled exception.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/EventLog.h"

namespace pellion {

constexpr uintmax_t kLogRotateSize = 5242880;
constexpr int kLogFilesKept = 3;

// The program file's name without folder and extension ("pellion").
std::string LogBaseName(const std::string& programPath);

// The candidate files in order: the XDG state folder, the XDG data folder, a dot folder of the
// home folder, and a private folder of this user in the temporary folder.
std::vector<std::string> LogCandidates(const std::string& baseName);

// Opens the log at the first usable candidate (rotating it first) and sets `chosenPath`; a
// fallback candidate gets a warning entry naming it. No usable candidate: the system log, not
// yet active, and an empty `chosenPath`.
std::shared_ptr<TEventLog> SetupLog(const std::string& programPath, std::string& chosenPath);

// True when a file can be created in `folder` (a uniquely named probe, removed again).
bool IsFolderWritable(const std::string& folder);

// Appends folder (with a "/" added when missing) + fileName; nothing when either is empty.
void AddLogCandidate(std::vector<std::string>& list, const std::string& folder,
                     const std::string& fileName);

// When `path` has reached `threshold` bytes: drops path.<kept>, shifts path.<i> to path.<i+1>
// and renames path to path.1.
void RotateLogFile(const std::string& path, uintmax_t threshold, int kept);

// "Stacktrace:", the exception's class and message, the address where it was made and the
// addresses of its callers (EAgent carries them; other exceptions have none).
std::string GetExceptionReport(const std::exception* exception);

// The last resort for an exception nobody handled on the GUI thread: an error entry "Program
// halted: " + report in the process's log, then a message box. The caller ends the application.
void HandleAppException(const std::exception* exception);

} // namespace pellion
