/*
 * Builds the print dialog around a TPrintDialogModel. It has a printer group with state, location
 * and description, a collapsible tab set for pages, copies and scheduling, and the Print, Cancel,
 * Preview and expand buttons. On each show caused by the application, the model's printer list is
 * loaded and ShowDetails copies the chosen printer's values into the widgets. This happens under
 * the filling_ flag, which keeps the change handlers from feeding those values back. Changing
 * printer first reads the user's choices into the model so they carry over; Print reads them again
 * and has the model write the job options before accepting. After every refit the window's height
 * is fixed to the fitted size.
 */
#include "printing/dialogs/DlgSelectPrinter.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "printing/dialogs/DialogWidgets.h"
#include "printing/dialogs/DlgPropertiesPrinter.h"
#include "printing/dialogs/Modality.h"
#include "printing/dialogs/PrintDialogTexts.h"
#include "printing/printers/OSPrinters.h"

namespace pellion {

using namespace printer4lazstrconst;

// printer_ refers to the same printer the model was built on; the properties form is opened on it.
TdlgSelectPrinter::TdlgSelectPrinter(TCUPSPrinter& printer, TPrintDialogOptions options,
                                     QWidget* parent)
    : QDialog(parent), Model(printer, std::move(options)), printer_(printer) {
  setObjectName("dlgSelectPrinter");
  ModalToItsOwnerOnly(this);
  setWindowTitle("Printing");

  gbPrinter = Named(new QGroupBox(" Printer "), "gbPrinter");
  cbPrinters = Named(new QComboBox, "cbPrinters");
  // Filtered so that typed characters never select a printer; see eventFilter.
  cbPrinters->installEventFilter(this);
  // The open list is a view of its own: typing there would pick a printer just the same.
  cbPrinters->view()->installEventFilter(this);
  labState = Named(new QLabel, "labState");
  labLocation = Named(new QLabel, "labLocation");
  labComment = Named(new QLabel, "labComment");
  // A printer's location and description are as long as its administrator wrote them.
  for (QLabel* label : {labLocation, labComment})
    label->setWordWrap(true);
  ImgPrn = Named(new QLabel, "ImgPrn");
  btnProp = Named(new QPushButton("Properties ..."), "btnProp");
  cbPrintToFile = Named(new QCheckBox("Print to file"), "cbPrintToFile");
  auto* printerGrid = new QGridLayout(gbPrinter);
  printerGrid->addWidget(new QLabel("Name"), 0, 0);
  printerGrid->addWidget(cbPrinters, 0, 1);
  printerGrid->addWidget(btnProp, 0, 2);
  printerGrid->addWidget(new QLabel("State"), 1, 0);
  printerGrid->addWidget(labState, 1, 1);
  printerGrid->addWidget(ImgPrn, 1, 2, 3, 1);
  printerGrid->addWidget(new QLabel("Location"), 2, 0);
  printerGrid->addWidget(labLocation, 2, 1);
  printerGrid->addWidget(new QLabel("Description"), 3, 0);
  printerGrid->addWidget(labComment, 3, 1);
  printerGrid->addWidget(cbPrintToFile, 4, 1);

  NbOpts = Named(new QTabWidget, "NbOpts");
  auto* copiesPage = new QWidget;
  auto* pagesGroup = Named(new QGroupBox(" Select pages "), "gbPages");
  rbAllPage = Named(new QRadioButton("All "), "rbAllPage");
  rbCurrentPage = Named(new QRadioButton("Current page"), "rbCurrentPage");
  rbSelection = Named(new QRadioButton("Selection"), "rbSelection");
  rbRange = Named(new QRadioButton("Range"), "rbRange");
  edRange = Named(new QLineEdit, "edRange");
  edPageSet = Named(new QComboBox, "edPageSet");
  auto* pagesGrid = new QGridLayout(pagesGroup);
  pagesGrid->addWidget(rbAllPage, 0, 0);
  pagesGrid->addWidget(rbCurrentPage, 1, 0);
  pagesGrid->addWidget(rbSelection, 2, 0);
  pagesGrid->addWidget(rbRange, 3, 0);
  pagesGrid->addWidget(edRange, 3, 1);
  pagesGrid->addWidget(edPageSet, 4, 0, 1, 2);
  auto* copiesGroup = Named(new QGroupBox(" Copies "), "gbCopies");
  edCopies = Named(new QSpinBox, "edCopies");
  // At least one copy, with no practical upper limit.
  edCopies->setRange(1, std::numeric_limits<int>::max());
  cbCollate = Named(new QCheckBox("Collate"), "cbCollate");
  cbReverse = Named(new QCheckBox("Reverse"), "cbReverse");
  imgCollate = Named(new QLabel, "imgCollate");
  auto* copiesGrid = new QGridLayout(copiesGroup);
  copiesGrid->addWidget(edCopies, 0, 0);
  copiesGrid->addWidget(cbCollate, 1, 0);
  copiesGrid->addWidget(cbReverse, 2, 0);
  copiesGrid->addWidget(imgCollate, 0, 1, 3, 1);
  auto* copiesLayout = new QHBoxLayout(copiesPage);
  copiesLayout->addWidget(pagesGroup);
  copiesLayout->addWidget(copiesGroup);
  NbOpts->addTab(copiesPage, "Copies");

  auto* advancedPage = new QWidget;
  cbTasktime = Named(new QComboBox, "cbTasktime");
  // The items' order is the index used in both directions with Model.Task.
  for (const std::string& item : kTaskTimeItems)
    cbTasktime->addItem(Q(item));
  edTimeTask = Named(new QLineEdit("23:00:00"), "edTimeTask");
  edPriority = Named(new QSpinBox, "edPriority");
  tkbPriority = Named(new QSlider(Qt::Horizontal), "tkbPriority");
  auto* advancedGrid = new QGridLayout(advancedPage);
  advancedGrid->addWidget(new QLabel("Delayed task"), 0, 0);
  advancedGrid->addWidget(cbTasktime, 0, 1);
  advancedGrid->addWidget(edTimeTask, 0, 2);
  advancedGrid->addWidget(new QLabel("Priority"), 1, 0);
  advancedGrid->addWidget(tkbPriority, 1, 1);
  advancedGrid->addWidget(edPriority, 1, 2);
  NbOpts->addTab(advancedPage, "Advanced");

  btnCancel = Named(new QPushButton("Cancel"), "btnCancel");
  btnPrint = Named(new QPushButton("Print"), "btnPrint");
  btnPrint->setDefault(true);
  btnReduc = Named(new QPushButton, "btnReduc");
  btnPreview = Named(new QPushButton("Preview"), "btnPreview");
  labCUPSServer = Named(new QLabel, "labCUPSServer");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnReduc);
  buttons->addWidget(btnPreview);
  buttons->addStretch();
  buttons->addWidget(btnCancel);
  buttons->addWidget(btnPrint);

  // The scheduler on one line: the expanded form still fits a small screen.
  auto* server = new QHBoxLayout;
  server->addWidget(new QLabel("CUPS (Common Unix Printing System)"));
  server->addWidget(labCUPSServer);
  server->addStretch();

  // The printer and its options scroll where the screen is too small for them; the buttons
  // below always stay in view.
  content_ = new QWidget;
  auto* contentLayout = new QVBoxLayout(content_);
  contentLayout->setContentsMargins(0, 0, 0, 0);
  contentLayout->addWidget(gbPrinter);
  contentLayout->addWidget(NbOpts);
  contentLayout->addLayout(server);
  auto* layout = new QVBoxLayout(this);
  area_ = ScrollingWhenTooLarge(content_);
  layout->addWidget(area_);
  layout->addLayout(buttons);

  // Connected before dlgSelectPrinterCREATE runs, so its collapse step finds every handler in
  // place; the list handlers ignore changes made while filling_ is set.
  connect(cbPrinters, &QComboBox::currentIndexChanged, this, [this] { cbPrintersCHANGE(); });
  connect(btnProp, &QPushButton::clicked, this, [this] { btnPropCLICK(); });
  connect(btnPrint, &QPushButton::clicked, this, [this] { btnPrintCLICK(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnReduc, &QPushButton::clicked, this, [this] { btnReducCLICK(); });
  connect(cbReverse, &QCheckBox::toggled, this, [this] { cbReverseCLICK(); });
  connect(cbCollate, &QCheckBox::toggled, this, [this] { cbReverseCLICK(); });
  connect(cbTasktime, &QComboBox::currentIndexChanged, this, [this] { cbTasktimeCHANGE(); });
  connect(tkbPriority, &QSlider::valueChanged, this, [this] { tkbPriorityCHANGE(); });

  dlgSelectPrinterCREATE();
  // No explicit fit is needed here: btnReducCLICK in dlgSelectPrinterCREATE has already fitted the
  // form.
  RefitWhenFramed(this, [this] { FitToScreen(); });
}

void TdlgSelectPrinter::dlgSelectPrinterCREATE() {
  NbOpts->setCurrentIndex(0);
  // Their order is the PageSet index ReadChoices stores: all, odd, even.
  edPageSet->addItems({p4lrsallpages, p4lrspageodd, p4lrspageeven});
  rbAllPage->setChecked(true);
  rbCurrentPage->setEnabled(false);
  rbSelection->setEnabled(false);
  // Going through btnReducCLICK sets the tab set's visibility, the button's arrow text and the
  // form's size together.
  btnReducCLICK(); // starts collapsed
}

void TdlgSelectPrinter::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only shows triggered by the application reload the printer list; a spontaneous show from the
  // window system keeps what the user has set.
  if (!event->spontaneous())
    dlgSelectPrinterSHOW();
}

bool TdlgSelectPrinter::eventFilter(QObject* watched, QEvent* event) {
  // Typing into the printer list, open or closed, picks nothing. Only typed characters are
  // dropped: Enter (Print), Escape (Cancel), Tab, Space (opens the list), the arrow keys and the
  // shortcuts keep working.
  if ((watched == cbPrinters || watched == cbPrinters->view()) &&
      event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // Only the first character of the text is tested. Example: "a" with no modifier is dropped,
    // while Ctrl+P, Space and Enter pass through.
    bool typed = !text.isEmpty() && text.at(0).isPrint() && !text.at(0).isSpace() &&
                 !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (typed)
      return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TdlgSelectPrinter::dlgSelectPrinterSHOW() {
  Model.Show();
  // filling_ keeps cbPrintersCHANGE from treating the clear and refill as a user pick, which would
  // read the widgets into the model and select again.
  filling_ = true;
  cbPrinters->clear();
  for (const std::string& name : Model.PrinterNames)
    cbPrinters->addItem(Q(name));
  cbPrinters->setCurrentIndex(Model.PrinterIndex);
  filling_ = false;
  // Called directly because the change handler was held back while the list was filled.
  ShowDetails();
}

void TdlgSelectPrinter::ShowDetails() {
  // Set for the whole copy so that the list and priority handlers ignore the values set here.
  // cbReverseCLICK has no filling_ check, and calling it afterwards draws the collate picture even
  // when Collate did not change.
  filling_ = true;
  cbPrintToFile->setVisible(Model.PrintToFileVisible);
  cbPrintToFile->setEnabled(Model.PrintToFileEnabled);
  rbSelection->setEnabled(Model.SelectionEnabled);
  rbCurrentPage->setEnabled(Model.CurrentPageEnabled);

  ShowDialogImage(ImgPrn, Model.ImageName);
  labState->setText(Q(Model.StateText));
  btnPrint->setEnabled(Model.PrintEnabled);
  labCUPSServer->setText(Q(Model.CUPSServer));
  labLocation->setText(Q(Model.Location));
  labComment->setText(Q(Model.Comment));

  edCopies->setValue(Model.Copies);
  cbCollate->setChecked(Model.Collate);
  edRange->setEnabled(Model.RangeEnabled);
  rbRange->setEnabled(Model.RangeEnabled);

  // The maximums are set before the values, so a priority above the previous maximum is not
  // clamped.
  edPriority->setMaximum(Model.PriorityMaximum);
  tkbPriority->setMaximum(Model.PriorityMaximum);
  edPriority->setValue(Model.Priority);
  tkbPriority->setValue(Model.Priority);

  cbTasktime->setCurrentIndex(Model.Task);
  edTimeTask->setText(Q(Model.TimeText));
  edTimeTask->setEnabled(Model.TimeEnabled);
  filling_ = false;
  cbReverseCLICK();
  // The printer's texts decide how much room the form needs.
  FitToScreen();
}

// cbPrintersCHANGE calls this before switching printer, so the user's values survive into the new
// printer's ShowDetails; btnPrintCLICK calls it before the job options are written.
void TdlgSelectPrinter::ReadChoices() {
  Model.Copies = edCopies->value();
  Model.Collate = cbCollate->isChecked();
  Model.Reverse = cbReverse->isChecked();
  Model.RangeChecked = rbRange->isChecked();
  Model.RangeText = edRange->text().toStdString();
  Model.PageSet = edPageSet->currentIndex();
  Model.Priority = edPriority->value();
  Model.Task = cbTasktime->currentIndex();
  Model.TimeText = edTimeTask->text().toStdString();
}

void TdlgSelectPrinter::cbPrintersCHANGE() {
  // The index becomes -1 while the list is cleared.
  if (filling_ || cbPrinters->currentIndex() < 0)
    return;
  ReadChoices();
  Model.SelectPrinter(cbPrinters->currentText().toStdString());
  ShowDetails();
}

void TdlgSelectPrinter::btnPropCLICK() {
  // The printer object is pointed at the current or default printer before the properties form
  // reads it.
  printer_.SelectCurrentPrinterOrDefault();
  Tdlgpropertiesprinter properties(printer_, this);
  // Cancel applies nothing; on OK the form's choices go into the printer first, and then the model
  // is told.
  if (properties.exec() == QDialog::Accepted) {
    properties.Apply();
    Model.PropertiesConfirmed();
  }
}

void TdlgSelectPrinter::btnPrintCLICK() {
  ReadChoices();
  Model.WriteJobOptions();
  accept();
}

void TdlgSelectPrinter::btnReducCLICK() {
  // Each click flips between the collapsed and the expanded form.
  expanded_ = !expanded_;
  NbOpts->setVisible(expanded_);
  btnReduc->setText(expanded_ ? p4lrsbuttonlessarrow : p4lrsbuttonmorearrow);
  FitToScreen();
}

void TdlgSelectPrinter::FitToScreen() {
  // The previous fixed height is lifted first, or the new size would stay pinned to it; fixing it
  // again afterwards lets the user change only the width.
  setMinimumHeight(0);
  setMaximumHeight(QWIDGETSIZE_MAX);
  const QSize size = SizeForContent(this, area_);
  resize(size);
  setFixedHeight(size.height());
  KeepOnScreen(this);
}

void TdlgSelectPrinter::cbReverseCLICK() {
  // The model's collate and reverse flags are kept in step with the boxes, so the picture name
  // matches what they show.
  Model.Collate = cbCollate->isChecked();
  Model.Reverse = cbReverse->isChecked();
  ShowDialogImage(imgCollate, Model.CollateImageName());
}

void TdlgSelectPrinter::cbTasktimeCHANGE() {
  // Held back during ShowDetails, where the time text already comes from the model.
  if (filling_)
    return;
  // SetTask updates TimeEnabled and TimeText, which the next two lines read back.
  Model.SetTask(cbTasktime->currentIndex());
  edTimeTask->setEnabled(Model.TimeEnabled);
  edTimeTask->setText(Q(Model.TimeText));
}

void TdlgSelectPrinter::tkbPriorityCHANGE() {
  // Slider moves are copied to the spin box. The spin box has no connection back, so the slider
  // follows it only in ShowDetails, and ReadChoices takes the spin box's value.
  if (!filling_)
    edPriority->setValue(tkbPriority->value());
}

} // namespace pellion
