#include "printing/dialogs/PrintersDlgs.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include "platform/MainThread.h"
#include "platform/MessageBox.h"
#include "printing/dialogs/DlgSelectPrinter.h"

namespace pellion {

namespace {

// How often an open dialog looks whether it is to close, and its caller whether the page went.
constexpr std::chrono::milliseconds kCloseCheck{100};

// One dialog handed to the GUI thread. The caller waits until it is done, or, when it never
// started, marks it abandoned so that it never runs (the caller's printer object is gone then).
struct DialogCall {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  bool abandoned = false;
  bool done = false;
  std::atomic<bool> closeRequested{false};
  // The GUI thread will never run it again: its caller stops waiting.
  bool forsaken = false;
  bool printed = false;
  std::exception_ptr failure;
};

// The calls whose callers wait, for ForsakeAll.
std::mutex waitingMutex;
std::vector<std::shared_ptr<DialogCall>> waitingCalls;

// Counts a caller as waiting while it lives.
class WaitingCall {
public:
  explicit WaitingCall(std::shared_ptr<DialogCall> call) : call_(std::move(call)) {
    std::lock_guard lock(waitingMutex);
    waitingCalls.push_back(call_);
  }
  ~WaitingCall() {
    std::lock_guard lock(waitingMutex);
    std::erase(waitingCalls, call_);
  }
  WaitingCall(const WaitingCall&) = delete;
  WaitingCall& operator=(const WaitingCall&) = delete;

private:
  std::shared_ptr<DialogCall> call_;
};

bool ShowDialog(TCUPSPrinter& printer, int32_t copies, std::function<bool()> closeWhen) {
  TPrintDialog dialog(printer);
  dialog.Copies = copies;
  dialog.CloseWhen = std::move(closeWhen);
  return dialog.Execute();
}

} // namespace

bool TPrintDialog::Execute() {
  TdlgSelectPrinter form(printer_, Options);
  switch (PrintRange) {
  case TPrintRange::prAllPages:
    form.rbAllPage->setChecked(true);
    break;
  case TPrintRange::prPageNums:
    form.rbRange->setChecked(true);
    break;
  case TPrintRange::prCurrentPage:
    form.rbCurrentPage->setChecked(true);
    break;
  case TPrintRange::prSelection:
    form.rbAllPage->setAutoExclusive(false);
    form.rbAllPage->setChecked(false);
    form.rbAllPage->setAutoExclusive(true);
    break;
  }
  form.cbCollate->setChecked(Collate);
  form.edCopies->setValue(Copies);
  form.setWindowTitle(QString::fromStdString(Title));
  form.edRange->setText(QString::fromStdString(PageRangeText(*this)));
  form.btnPreview->hide();

  QTimer closer;
  if (CloseWhen) {
    closer.setInterval(kCloseCheck);
    QObject::connect(&closer, &QTimer::timeout, &form, [this, &form] {
      if (!CloseWhen())
        return;
      for (QDialog* above : form.findChildren<QDialog*>())
        above->reject();
      form.reject();
    });
    closer.start();
  }
  bool printed = form.exec() == QDialog::Accepted && !(CloseWhen && CloseWhen());
  if (printed) {
    PrintRange = form.rbCurrentPage->isChecked() ? TPrintRange::prCurrentPage
                 : form.rbRange->isChecked()     ? TPrintRange::prPageNums
                                                 : TPrintRange::prAllPages;
    Collate = form.cbCollate->isChecked();
    Copies = form.edCopies->value();
    ReadPageRange(form.edRange->text().toStdString(), *this);
  }
  return printed;
}

bool TPrintDialogService::Execute(TCUPSPrinter& printer, int32_t copies,
                                  const std::function<bool()>& pageGone) {
  if (!HasMainThread() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
    throw EPrinter("No print dialog is available to choose a printer.");
  // Nobody could answer a form on the offscreen platform: the job would wait for ever.
  if (!HasScreen())
    throw EPrinter("The print dialog cannot be shown without a display.");
  if (GetMainThread().IsMainThread())
    return !GetMainThread().ShuttingDown() && ShowDialog(printer, copies, pageGone);
  auto call = std::make_shared<DialogCall>();
  GetMainThread().Post([call, &printer, copies] {
    {
      std::lock_guard lock(call->mutex);
      if (call->abandoned)
        return;
      call->started = true;
    }
    try {
      call->printed = ShowDialog(printer, copies, [call] { return call->closeRequested.load(); });
    } catch (...) {
      call->failure = std::current_exception();
    }
    {
      std::lock_guard lock(call->mutex);
      call->done = true;
    }
    call->changed.notify_all();
  });

  // The page's leaving is seen here, on the caller's thread; the dialog only reads the flag.
  WaitingCall waiting(call);
  std::unique_lock lock(call->mutex);
  while (!call->done) {
    call->changed.wait_for(lock, kCloseCheck);
    if (call->done)
      break;
    if (call->forsaken) {
      call->abandoned = true;
      return false;
    }
    lock.unlock();
    bool gone = (pageGone && pageGone()) || GetMainThread().ShuttingDown();
    lock.lock();
    if (!gone)
      continue;
    call->closeRequested = true;
    if (!call->started) {
      call->abandoned = true;
      return false;
    }
  }
  if (call->failure)
    std::rethrow_exception(call->failure);
  return call->printed && !call->closeRequested;
}

int TPrintDialogService::CallsWaiting() {
  std::lock_guard lock(waitingMutex);
  return static_cast<int>(waitingCalls.size());
}

void TPrintDialogService::ForsakeAll() {
  std::vector<std::shared_ptr<DialogCall>> calls;
  {
    std::lock_guard lock(waitingMutex);
    calls = waitingCalls;
  }
  for (const auto& call : calls) {
    {
      std::lock_guard lock(call->mutex);
      call->forsaken = true;
    }
    call->changed.notify_all();
  }
}

} // namespace pellion
