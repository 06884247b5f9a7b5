/*
 * Builds the printer properties dialog as a two-tab form around a TPrinterPropertiesModel. The
 * constructor lays out the General page's combos, orientation and pages-per-sheet radios and
 * banner combos, then dlgpropertiesprinterCreate loads the model and fills them. The Advanced page
 * is built on the first show from the model's advanced groups, and its combos are remembered in
 * order so Apply can write each selection back to its option. Any orientation or pages-per-sheet
 * toggle redraws both pictures. FitToScreen sizes the dialog to its content within the screen, and
 * runs again after the Advanced page appears and whenever the window frame changes.
 */
#include "printing/dialogs/DlgPropertiesPrinter.h"
#include "printing/dialogs/Modality.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>

#include "printing/dialogs/DialogWidgets.h"
#include "printing/dialogs/PrintDialogTexts.h"

namespace pellion {

using namespace printer4lazstrconst;

namespace {

// Every choice combo in the form is made here and is not editable, so the user can only pick one
// of the model's entries, whose index Apply reads back.
QComboBox* NewChoiceCombo(const char* name) {
  auto* combo = Named(new QComboBox, name);
  combo->setEditable(false);
  // As wide as the longest choice from the start: the form takes its size before any combo has
  // been shown, when a combo that adjusts on its first show still asks for a narrow width.
  combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  return combo;
}

// The properties form's pictures by orientation (the order of TPrinterOrientation).
const char* const kOrientationImages[] = {"portrait", "landscape", "rev_landscape", "rev_portrait"};

} // namespace

// Widgets are created without parents and become children of the dialog once their layouts are
// installed. Filling from the model waits until every widget exists, and the first FitToScreen
// follows the filling so the combos' texts count in the size.
Tdlgpropertiesprinter::Tdlgpropertiesprinter(TCUPSPrinter& printer, QWidget* parent)
    : QDialog(parent), Model(printer) {
  setObjectName("dlgpropertiesprinter");
  ModalToItsOwnerOnly(this);
  pgMain = Named(new QTabWidget, "pgMain");

  auto* general = new QWidget;
  cbPaperSize = NewChoiceCombo("cbPaperSize");
  cbPaperType = NewChoiceCombo("cbPaperType");
  cbPaperSrc = NewChoiceCombo("cbPaperSrc");
  cbResolution = NewChoiceCombo("cbResolution");
  auto* lists = new QGridLayout;
  int row = 0;
  // One row per label and combo pair, label in column 0 and combo in column 1; the loop leaves row
  // at 4.
  for (auto [label, combo] :
       {std::pair{p4lrspapersize, cbPaperSize}, std::pair{p4lrspapertype, cbPaperType},
        std::pair{p4lrspapersource, cbPaperSrc}, std::pair{p4lrsresolution, cbResolution}}) {
    lists->addWidget(new QLabel(label), row, 0);
    lists->addWidget(combo, row++, 1);
  }

  gbOrientation = Named(new QGroupBox(GroupCaption(p4lrsorientation)), "gbOrientation");
  rbPortrait = Named(new QRadioButton(p4lrsportrait), "rbPortrait");
  rbLandscape = Named(new QRadioButton(p4lrslandscape), "rbLandscape");
  rbrev_Landscape = Named(new QRadioButton(p4lrsreverselandscape), "rbrev_Landscape");
  rbrev_portrait = Named(new QRadioButton(p4lrsreverseportrait), "rbrev_portrait");
  imgOrientation = Named(new QLabel, "imgOrientation");
  auto* orientationGrid = new QGridLayout(gbOrientation);
  orientationGrid->addWidget(rbPortrait, 0, 0);
  orientationGrid->addWidget(rbLandscape, 1, 0);
  orientationGrid->addWidget(rbrev_Landscape, 2, 0);
  orientationGrid->addWidget(rbrev_portrait, 3, 0);
  // The picture spans all four radio rows in the second column.
  orientationGrid->addWidget(imgOrientation, 0, 1, 4, 1);

  gbBanners = Named(new QGroupBox(GroupCaption(p4lrsbanners)), "gbBanners");
  cbBanStart = NewChoiceCombo("cbBanStart");
  cbBanEnd = NewChoiceCombo("cbBanEnd");
  auto* bannersGrid = new QGridLayout(gbBanners);
  bannersGrid->addWidget(new QLabel(p4lrsstart), 0, 0);
  bannersGrid->addWidget(cbBanStart, 0, 1);
  bannersGrid->addWidget(new QLabel(p4lrsend), 1, 0);
  bannersGrid->addWidget(cbBanEnd, 1, 1);

  gbPagesSheet = Named(new QGroupBox(GroupCaption(p4lrspagespersheet)), "gbPagesSheet");
  rbSheet1 = Named(new QRadioButton("1"), "rbSheet1");
  rbSheet2 = Named(new QRadioButton("2"), "rbSheet2");
  rbSheet4 = Named(new QRadioButton("4"), "rbSheet4");
  imgPageSheet = Named(new QLabel, "imgPageSheet");
  auto* sheetsLayout = new QHBoxLayout(gbPagesSheet);
  sheetsLayout->addWidget(rbSheet1);
  sheetsLayout->addWidget(rbSheet2);
  sheetsLayout->addWidget(rbSheet4);
  sheetsLayout->addWidget(imgPageSheet);

  auto* generalLayout = new QGridLayout(general);
  generalLayout->addLayout(lists, 0, 0);
  generalLayout->addWidget(gbOrientation, 0, 1);
  generalLayout->addWidget(gbBanners, 1, 0);
  generalLayout->addWidget(gbPagesSheet, 1, 1);
  pgMain->addTab(general, p4lrsgeneral);

  // The Advanced tab starts as an empty scroll area; its page is only put in by
  // dlgpropertiesprinterShow on the first show.
  sb = Named(new QScrollArea, "sb");
  sb->setWidgetResizable(true);
  pgMain->addTab(sb, p4lrsadvanced);

  btnOk = Named(new QPushButton(p4lrsok), "btnOk");
  btnOk->setDefault(true);
  btnCancel = Named(new QPushButton(p4lrscancel), "btnCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  // The pages scroll where the screen is too small for them; Ok and Cancel always stay in view.
  area_ = ScrollingWhenTooLarge(pgMain);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(area_);
  layout->addLayout(buttons);

  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // All seven radios share one handler, which redraws both pictures from whatever is checked now.
  // A click toggles both the newly checked and the unchecked button, so it may run twice.
  for (QRadioButton* button :
       {rbPortrait, rbLandscape, rbrev_Landscape, rbrev_portrait, rbSheet1, rbSheet2, rbSheet4})
    connect(button, &QRadioButton::toggled, this, [this] { rbPortraitClick(); });

  dlgpropertiesprinterCreate();
  FitToScreen();
  // The first fit has to guess the frame; once the window manager frames the dialog, the fit is
  // repeated with the real one.
  RefitWhenFramed(this, [this] { FitToScreen(); });
}

Tdlgpropertiesprinter::~Tdlgpropertiesprinter() {
  FormDestroy();
}

// Adds the list's texts, selects list.Selected and applies list.Enabled. A disabled list with a
// disabledText then shows only that one entry instead of the choices.
void Tdlgpropertiesprinter::ShowChoices(QComboBox* combo, const TChoiceList& list,
                                        const char* disabledText) {
  combo->clear();
  for (const std::string& text : list.Texts)
    combo->addItem(Q(text));
  combo->setCurrentIndex(list.Selected);
  combo->setEnabled(list.Enabled);
  if (!list.Enabled && disabledText) {
    combo->clear();
    combo->addItem(disabledText);
  }
}

void Tdlgpropertiesprinter::dlgpropertiesprinterCreate() {
  setWindowTitle(p4lrsprinterproperties);
  // Everything below reads what Load put into the model, so it must run first.
  Model.Load();
  ShowChoices(cbPaperSize, Model.PaperSize, nullptr);
  ShowChoices(cbPaperType, Model.PaperType, "Not Available");
  ShowChoices(cbPaperSrc, Model.PaperSource, nullptr);
  ShowChoices(cbResolution, Model.Resolution, nullptr);
  // Resolution gets no placeholder through ShowChoices; when disabled, its combo shows the model's
  // ResolutionText instead.
  if (!Model.Resolution.Enabled) {
    cbResolution->clear();
    cbResolution->addItem(Q(Model.ResolutionText));
  }

  // Both banner combos offer the same list; each then gets its own current index.
  for (QComboBox* combo : {cbBanStart, cbBanEnd}) {
    combo->clear();
    for (const std::string& banner : Model.Banners)
      combo->addItem(Q(banner));
  }
  cbBanStart->setCurrentIndex(Model.BannerStart);
  cbBanEnd->setCurrentIndex(Model.BannerEnd);
  gbBanners->setEnabled(Model.BannersEnabled);

  QRadioButton* orientations[] = {rbPortrait, rbLandscape, rbrev_Landscape, rbrev_portrait};
  // Model.Orientation indexes this array directly, so it must be 0 to 3, in the order of
  // TPrinterOrientation.
  orientations[Model.Orientation]->setChecked(true);
  gbOrientation->setEnabled(Model.OrientationEnabled);

  gbPagesSheet->setEnabled(Model.PagesPerSheetEnabled);
  // A value other than 1, 2 or 4 checks no radio: the picture then shows one page per sheet, and
  // Apply would write 0.
  if (Model.PagesPerSheet == 1)
    rbSheet1->setChecked(true);
  else if (Model.PagesPerSheet == 2)
    rbSheet2->setChecked(true);
  else if (Model.PagesPerSheet == 4)
    rbSheet4->setChecked(true);
  // Draws both pictures from the final state of all the radios.
  rbPortraitClick();
}

// The Advanced page is built on the first show only; later shows keep it and its combos.
void Tdlgpropertiesprinter::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!advancedBuilt_) {
    advancedBuilt_ = true;
    dlgpropertiesprinterShow();
  }
}

// LoadAdvanced runs here and not in dlgpropertiesprinterCreate, so the advanced options are read
// only once the form is actually shown.
void Tdlgpropertiesprinter::dlgpropertiesprinterShow() {
  Model.LoadAdvanced();
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  int row = 0;
  for (const TChoiceGroup& group : Model.Advanced) {
    // A title over the whole width, wrapped there: a long one neither widens the page past the
    // screen nor is cut off.
    auto* title = new QLabel(Q(group.Text));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setWordWrap(true);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    grid->addWidget(title, row++, 0, 1, 2);
    auto* bevel = new QFrame;
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    grid->addWidget(bevel, row++, 0, 1, 2);
    for (const TChoiceList& list : group.Options) {
      grid->addWidget(new QLabel(Q(list.Text)), row, 0);
      // Each combo is named after its option's keyword.
      auto* combo = NewChoiceCombo(list.Keyword.c_str());
      ShowChoices(combo, list, nullptr);
      grid->addWidget(combo, row++, 1);
      // Pushed in the same group-then-option order that Apply walks, which is how each combo is
      // matched to its option again.
      advancedCombos_.push_back(combo);
    }
  }
  // The stretch row after the last option keeps the rows packed at the top when the page is taller
  // than its content.
  grid->setRowStretch(row, 1);
  sb->setWidget(page);
  // The options as wide as they need, beside the vertical scroll bar rather than under it.
  sb->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With the horizontal bar off, this minimum is what keeps the widest option from being cut: page
  // width plus the vertical bar plus both frame edges.
  sb->setMinimumWidth(page->sizeHint().width() + sb->verticalScrollBar()->sizeHint().width() +
                      2 * sb->frameWidth());
  // The form took its size before this page and the combos' contents counted.
  FitToScreen();
}

void Tdlgpropertiesprinter::FitToScreen() {
  // Resizes to what SizeForContent computes, then moves the window back if the new size pushed its
  // frame past a screen edge.
  resize(SizeForContent(this, area_));
  KeepOnScreen(this);
}

void Tdlgpropertiesprinter::rbPortraitClick() {
  QRadioButton* orientations[] = {rbPortrait, rbLandscape, rbrev_Landscape, rbrev_portrait};
  // Only one of these radios can be checked, so at most one picture is drawn; with none checked
  // the old picture stays.
  for (int i = 0; i < 4; ++i)
    if (orientations[i]->isChecked())
      ShowDialogImage(imgOrientation, kOrientationImages[i]);
  // Four takes precedence over two, and two over one; with none checked the one-page picture is
  // shown.
  const char* sheet = rbSheet4->isChecked()   ? "pagesheet_4"
                      : rbSheet2->isChecked() ? "pagesheet_2"
                                              : "pagesheet_1";
  ShowDialogImage(imgPageSheet, sheet);
}

void Tdlgpropertiesprinter::Apply() {
  // Combo indices go straight into Selected; a combo with no current item gives -1.
  Model.PaperSize.Selected = cbPaperSize->currentIndex();
  Model.PaperType.Selected = cbPaperType->currentIndex();
  Model.PaperSource.Selected = cbPaperSrc->currentIndex();
  Model.Resolution.Selected = cbResolution->currentIndex();
  // next walks advancedCombos_ in step with the model's groups and options. If the Advanced page
  // was never built, the vector is empty and no advanced option changes.
  size_t next = 0;
  for (TChoiceGroup& group : Model.Advanced)
    for (TChoiceList& list : group.Options)
      if (next < advancedCombos_.size())
        list.Selected = advancedCombos_[next++]->currentIndex();

  // If no orientation radio is checked, Model.Orientation keeps the value it was loaded with.
  QRadioButton* orientations[] = {rbPortrait, rbLandscape, rbrev_Landscape, rbrev_portrait};
  for (int i = 0; i < 4; ++i)
    if (orientations[i]->isChecked())
      Model.Orientation = static_cast<TPrinterOrientation>(i);
  // 0 stands for no pages-per-sheet radio checked.
  Model.PagesPerSheet = rbSheet1->isChecked()   ? 1
                        : rbSheet2->isChecked() ? 2
                        : rbSheet4->isChecked() ? 4
                                                : 0;
  Model.BannerStart = cbBanStart->currentIndex();
  Model.BannerEnd = cbBanEnd->currentIndex();
  // Runs only after every model field above has been set from the form.
  Model.Apply();
}

} // namespace pellion
