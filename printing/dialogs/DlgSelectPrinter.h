#pragma once
// The printer selection form ("Printing"): the printer with its state, the pages and copies, and
// on the "Advanced" page the priority and the delayed task. Its values live in the model; the
// form copies them to its controls and back. GUI thread only.

#include <QDialog>

#include "printing/dialogs/PrintDialogModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QLineEdit;
class QTabWidget;
class QGroupBox;
class QScrollArea;

namespace pellion {

class TdlgSelectPrinter : public QDialog {
  Q_OBJECT
public:
  TdlgSelectPrinter(TCUPSPrinter& printer, TPrintDialogOptions options, QWidget* parent = nullptr);

  TSelectPrinterModel Model;

  QGroupBox* gbPrinter;
  QComboBox* cbPrinters;
  QLabel* labState;
  QLabel* labLocation;
  QLabel* labComment;
  QLabel* ImgPrn;
  QPushButton* btnProp;
  QCheckBox* cbPrintToFile;
  QTabWidget* NbOpts;
  QRadioButton* rbAllPage;
  QRadioButton* rbCurrentPage;
  QRadioButton* rbSelection;
  QRadioButton* rbRange;
  QLineEdit* edRange;
  QComboBox* edPageSet;
  QSpinBox* edCopies;
  QCheckBox* cbCollate;
  QCheckBox* cbReverse;
  QLabel* imgCollate;
  QComboBox* cbTasktime;
  QLineEdit* edTimeTask;
  QSpinBox* edPriority;
  QSlider* tkbPriority;
  QPushButton* btnCancel;
  QPushButton* btnPrint;
  QPushButton* btnReduc;
  QPushButton* btnPreview;
  QLabel* labCUPSServer;

protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void dlgSelectPrinterCREATE();
  void dlgSelectPrinterSHOW();
  void cbPrintersCHANGE();
  void btnPropCLICK();
  void btnPrintCLICK();
  void btnReducCLICK();
  void cbReverseCLICK();
  void cbTasktimeCHANGE();
  void tkbPriorityCHANGE();
  // Model -> controls, and back.
  void ShowDetails();
  void ReadChoices();
  // The size the form's content asks for, within the room its screen has.
  void FitToScreen();

  TCUPSPrinter& printer_;
  QWidget* content_ = nullptr;
  QScrollArea* area_ = nullptr;
  bool expanded_ = true;
  bool filling_ = false;
};

} // namespace pellion
