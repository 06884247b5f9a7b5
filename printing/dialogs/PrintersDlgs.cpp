#include "printing/dialogs/PrintersDlgs.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <exception>

#include "platform/MainThread.h"
#include "printing/dialogs/DlgSelectPrinter.h"

namespace pellion {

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

  bool printed = form.exec() == QDialog::Accepted;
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

bool TPrintDialogService::Execute(TCUPSPrinter& printer, int32_t copies) {
  if (!HasMainThread() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
    throw EPrinter("No print dialog is available to choose a printer.");
  bool printed = false;
  std::exception_ptr failure;
  bool ran = GetMainThread().Invoke([&] {
    try {
      TPrintDialog dialog(printer);
      dialog.Copies = copies;
      printed = dialog.Execute();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure)
    std::rethrow_exception(failure);
  return ran && printed;
}

} // namespace pellion
