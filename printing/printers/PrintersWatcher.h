#pragma once
// The agent's one printers watcher, shared by every connection: the place where printer-change
// notifications would be fanned out to subscribers, and the refresh behind "refresh_printers".
// Nothing feeds it printer changes yet: its thread body is empty, its default-printer watcher is
// never started and no request subscribes.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Thread.h"

namespace pellion {

// What a printer change would carry.
struct TExtendedInfoPrinter {};

using TPrinterChangeCallback =
    std::function<void(uint32_t id, const TExtendedInfoPrinter& printer, bool flag)>;

// Watches the default printer (not started: there is no source of changes).
class TDefaultPrinterWatcher {
public:
  TDefaultPrinterWatcher() = default;
  ~TDefaultPrinterWatcher();
  std::function<void()> OnChange;

private:
  std::unique_ptr<Thread> thread_; // never started
};

class TPrintersManager {
public:
  void SetOnChange(std::function<void()> handler);
  // Calls the change event outside the lock, so that it may call back into the manager.
  void Refresh();

private:
  std::mutex lock_;
  std::function<void()> onChange_;
};

class TPrintersWatcher {
public:
  TPrintersWatcher();
  ~TPrintersWatcher();
  TPrintersWatcher(const TPrintersWatcher&) = delete;
  TPrintersWatcher& operator=(const TPrintersWatcher&) = delete;

  // Starts the watcher's thread (its body returns at once).
  void Start();
  void Unwatch(uint32_t id);
  // Raises EPrinter "Failed to refresh printers." without a printers manager.
  void Refresh();

private:
  std::mutex lock_;
  std::map<uint32_t, std::vector<TPrinterChangeCallback>> subscriptions_;
  std::unique_ptr<TDefaultPrinterWatcher> defaultPrinterWatcher_;
  std::unique_ptr<TPrintersManager> printersManager_;
  std::unique_ptr<Thread> thread_;
};

} // namespace pellion
