/*
 * Keeps the one registered print dialog behind a mutex; setting replaces it, and getting returns a
 * shared pointer copy, empty until set.
 */
#include "printing/dialogs/PrintDialogService.h"

#include <mutex>

namespace pellion {

namespace {

std::mutex dialogMutex;
std::shared_ptr<IPrintDialog> registeredDialog;

} // namespace

void SetPrintDialog(std::shared_ptr<IPrintDialog> dialog) {
  std::lock_guard lock(dialogMutex);
  registeredDialog = std::move(dialog);
}

std::shared_ptr<IPrintDialog> GetPrintDialog() {
  std::lock_guard lock(dialogMutex);
  return registeredDialog;
}

} // namespace pellion
