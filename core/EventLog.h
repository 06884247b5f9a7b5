#pragma once
// The agent's event log: one line per entry, written whole under the log's lock, to a file or
// (when no file place was usable) to the system log. Safe to use from any thread.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pellion {

enum class TEventType { Custom, Info, Warning, Error, Debug };

class TEventLog {
public:
  // Appends to `path` (created 0600 when missing; a symlink is not followed). The file is opened
  // at once; raises EAgent when it cannot be, or when `owner` is given and the file is not a
  // regular file of that uid.
  static std::shared_ptr<TEventLog> OpenFile(const std::string& path,
                                             std::optional<uid_t> owner = std::nullopt);
  // The system log under `identity` (facility user), opened at the first entry or Activate.
  static std::shared_ptr<TEventLog> SystemLog(const std::string& identity);
  ~TEventLog();
  TEventLog(const TEventLog&) = delete;
  TEventLog& operator=(const TEventLog&) = delete;

  void Log(TEventType type, const std::string& text);
  void Error(const std::string& text) { Log(TEventType::Error, text); }
  void Warning(const std::string& text) { Log(TEventType::Warning, text); }
  void Info(const std::string& text) { Log(TEventType::Info, text); }
  void Debug(const std::string& text) { Log(TEventType::Debug, text); }
  // An entry without a level ("Custom (0)").
  void Message(const std::string& text) { Log(TEventType::Custom, text); }

  // Opens the log now (the system log otherwise waits for its first entry).
  void Activate();
  bool Active() const;
  bool IsFileLog() const { return isFile_; }
  // The file written to; empty for the system log.
  const std::string& FileName() const { return fileName_; }

private:
  TEventLog(bool isFile, std::string name);
  void ActivateLocked();

  mutable std::mutex mutex_;
  const bool isFile_;
  const std::string fileName_;
  const std::string identity_; // kept alive for openlog
  int fd_ = -1;
  int openError_ = 0;
  bool active_ = false;
};

// The text of a level inside the brackets of an entry ("Error", ..., "Custom (0)").
std::string EventTypeName(TEventType type);

// The process's log, for units that write entries without owning it (error replies of the
// dispatcher, ...). Empty until the main form has set it up.
void SetAppLog(std::shared_ptr<TEventLog> log);
std::shared_ptr<TEventLog> GetAppLog();
// An error entry in the process's log, when there is one.
void LogError(const std::string& text);

} // namespace pellion
