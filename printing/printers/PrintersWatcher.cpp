/*
 * Owns the shared watcher's parts: a default-printer watcher, a printers manager and a
 * subscription map, all guarded by their own mutexes. Refresh goes through the manager, which
 * copies its handler under its lock and calls it after releasing the lock.
 */
#include "printing/printers/PrintersWatcher.h"

#include "printing/printers/OstPrinters.h"

namespace pellion {

TDefaultPrinterWatcher::~TDefaultPrinterWatcher() {
  // Joins only a thread that exists and is still running.
  if (thread_ && !thread_->Finished()) {
    thread_->RequestTerminate();
    thread_->Join();
  }
}

void TPrintersManager::SetOnChange(std::function<void()> handler) {
  std::lock_guard<std::mutex> guard(lock_);
  onChange_ = std::move(handler);
}

void TPrintersManager::Refresh() {
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> guard(lock_);
    handler = onChange_;
  }
  if (handler)
    handler();
}

TPrintersWatcher::TPrintersWatcher()
    : defaultPrinterWatcher_(std::make_unique<TDefaultPrinterWatcher>()),
      printersManager_(std::make_unique<TPrintersManager>()) {
  // Both handlers start as no-ops, so a refresh before any other handler is set does nothing.
  defaultPrinterWatcher_->OnChange = [] {};
  printersManager_->SetOnChange([] {});
}

TPrintersWatcher::~TPrintersWatcher() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Subscriptions are dropped under the lock before the thread is joined.
    subscriptions_.clear();
  }
  thread_.reset(); // joins
}

void TPrintersWatcher::Start() {
  // A second Start keeps the first thread.
  if (!thread_)
    thread_ = std::make_unique<Thread>([] {});
}

void TPrintersWatcher::Unwatch(uint32_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  subscriptions_.erase(id);
}

void TPrintersWatcher::Refresh() {
  if (!printersManager_)
    throw EPrinter("Failed to refresh printers.");
  printersManager_->Refresh();
}

} // namespace pellion
