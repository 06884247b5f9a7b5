/*
 * Writes entries that carry a time stamp and a level, either to a file descriptor or to syslog,
 * behind a per-log mutex so that each entry leaves in one piece. OpenFile opens the file at once
 * and checks its owner, while SystemLog defers openlog until the first entry or Activate. A
 * process-wide log pointer, guarded by its own mutex, lets other code write error entries through
 * it.
 */
#include "core/EventLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "platform/AgentException.h"

namespace pellion {

namespace {

// Local time as "yyyy-mm-dd hh:nn:ss.zzz".
std::string TimeStamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // The milliseconds within the current second: an epoch time ending in 123 ms gives .123.
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm local{};
  // localtime_r fills a struct owned by this call, so concurrent writers do not share a static
  // buffer.
  localtime_r(&seconds, &local);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(millis.count()));
  return text;
}

// Custom has no level of its own and falls through to LOG_NOTICE.
int SyslogPriority(TEventType type) {
  switch (type) {
  case TEventType::Info:
    return LOG_INFO;
  case TEventType::Warning:
    return LOG_WARNING;
  case TEventType::Error:
    return LOG_ERR;
  case TEventType::Debug:
    return LOG_DEBUG;
  case TEventType::Custom:
    break;
  }
  return LOG_NOTICE;
}

void WriteAll(int fd, const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    // Loops because write may take only part of the buffer, and retries a call that a signal
    // interrupted.
    ssize_t written = write(fd, data, left);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return; // failed writes are silent: the log has nowhere to report them
    data += written;
    left -= static_cast<size_t>(written);
  }
}

std::mutex appLogMutex;
std::shared_ptr<TEventLog> appLog;

} // namespace

std::string EventTypeName(TEventType type) {
  switch (type) {
  case TEventType::Info:
    return "Info";
  case TEventType::Warning:
    return "Warning";
  case TEventType::Error:
    return "Error";
  case TEventType::Debug:
    return "Debug";
  case TEventType::Custom:
    break;
  }
  return "Custom (0)";
}

// The unused name member stays empty: a file log has no identity, and the system log has no file
// name.
TEventLog::TEventLog(bool isFile, std::string name)
    : isFile_(isFile), fileName_(isFile ? name : std::string()),
      identity_(isFile ? std::string() : name) {}

// Only one of the two handles was ever opened: a file log holds its descriptor, and an active
// system log has an openlog to undo.
TEventLog::~TEventLog() {
  if (fd_ >= 0)
    close(fd_);
  else if (active_)
    closelog();
}

std::shared_ptr<TEventLog> TEventLog::OpenFile(const std::string& path,
                                               std::optional<uid_t> owner) {
  std::shared_ptr<TEventLog> log(new TEventLog(true, path));
  log->Activate();
  if (log->fd_ < 0)
    throw EAgent("Cannot open the log file " + path + ": " + std::strerror(log->openError_));
  struct stat info {};
  // fstat runs on the opened descriptor, so the check covers the file actually written to.
  // O_NOFOLLOW has already refused a symlink as the path's last component.
  if (owner && (fstat(log->fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != *owner))
    throw EAgent("The log file " + path + " is not a file of its user");
  return log;
}

std::shared_ptr<TEventLog> TEventLog::SystemLog(const std::string& identity) {
  return std::shared_ptr<TEventLog>(new TEventLog(false, identity));
}

void TEventLog::Activate() {
  std::lock_guard lock(mutex_);
  ActivateLocked();
}

void TEventLog::ActivateLocked() {
  if (active_)
    return;
  if (isFile_) {
    fd_ = open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // errno is kept only for OpenFile's message, and it means something only when open failed.
    openError_ = errno;
    active_ = fd_ >= 0;
  } else {
    // LOG_NDELAY opens the syslog connection now instead of at the first message.
    openlog(identity_.c_str(), LOG_NDELAY, LOG_USER);
    active_ = true;
  }
}

bool TEventLog::Active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

void TEventLog::Log(TEventType type, const std::string& rawText) {
  // No line of the log holds a CR, whatever a caller passes.
  std::string text = rawText;
  // Each CR becomes two characters, a backslash and r. The next search starts two characters on,
  // past that replacement, so "a\rb" becomes a, backslash, r, b.
  for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 2))
    text.replace(at, 1, "\\r");
  std::lock_guard lock(mutex_);
  // A log that is not active yet is opened here. When it cannot be opened, the entry is dropped
  // silently.
  ActivateLocked();
  if (!active_)
    return;
  if (isFile_)
    WriteAll(fd_, " [" + TimeStamp() + " " + EventTypeName(type) + "] " + text + "\n");
  else
    syslog(SyslogPriority(type), "[%s] %s", EventTypeName(type).c_str(), text.c_str());
}

void SetAppLog(std::shared_ptr<TEventLog> log) {
  std::lock_guard lock(appLogMutex);
  appLog = std::move(log);
}

std::shared_ptr<TEventLog> GetAppLog() {
  std::lock_guard lock(appLogMutex);
  // Returns a copy of the pointer, which keeps the log alive while the caller writes, even if
  // SetAppLog replaces it meanwhile.
  return appLog;
}

void LogError(const std::string& text) {
  // Without an application log the text is dropped.
  if (auto log = GetAppLog())
    log->Error(text);
}

} // namespace pellion
