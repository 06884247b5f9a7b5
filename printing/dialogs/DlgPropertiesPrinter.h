#pragma once
// The printer properties form: paper size, type and source, resolution, orientation, banners
// and pages per sheet, and on the "Advanced" page every further PPD option. Opened from the
// selection form; Apply writes what the user moved into the printer object. GUI thread only.

#include <QDialog>

#include <vector>

#include "printing/dialogs/PrintDialogModel.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QTabWidget;

namespace pellion {

class Tdlgpropertiesprinter : public QDialog {
  Q_OBJECT
public:
  explicit Tdlgpropertiesprinter(TCUPSPrinter& printer, QWidget* parent = nullptr);
  ~Tdlgpropertiesprinter() override;

  // After OK: the form's choices into the printer object.
  void Apply();

  TPrinterPropertiesModel Model;

  QTabWidget* pgMain;
  QComboBox* cbPaperSize;
  QComboBox* cbPaperType;
  QComboBox* cbPaperSrc;
  QComboBox* cbResolution;
  QGroupBox* gbOrientation;
  QRadioButton* rbPortrait;
  QRadioButton* rbLandscape;
  QRadioButton* rbrev_Landscape;
  QRadioButton* rbrev_portrait;
  QLabel* imgOrientation;
  QGroupBox* gbBanners;
  QComboBox* cbBanStart;
  QComboBox* cbBanEnd;
  QGroupBox* gbPagesSheet;
  QRadioButton* rbSheet1;
  QRadioButton* rbSheet2;
  QRadioButton* rbSheet4;
  QLabel* imgPageSheet;
  QScrollArea* sb;
  QPushButton* btnOk;
  QPushButton* btnCancel;

protected:
  void showEvent(QShowEvent* event) override;

private:
  void dlgpropertiesprinterCreate();
  void dlgpropertiesprinterShow();
  void rbPortraitClick();
  void FormDestroy() {}
  // The size the pages ask for, within the room its screen has.
  void FitToScreen();
  // Fills a combo from its list (disabled with `disabledText` when nothing matched).
  static void ShowChoices(QComboBox* combo, const TChoiceList& list, const char* disabledText);

  // The "Advanced" page's combos, in the order of the model's groups and options.
  std::vector<QComboBox*> advancedCombos_;
  bool advancedBuilt_ = false;
  QScrollArea* area_ = nullptr;
};

} // namespace pellion
