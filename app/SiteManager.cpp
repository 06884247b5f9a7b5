/*
 * Builds the settings dialog's four pages in code, at designed coordinates, inside a fixed-size
 * content widget that scrolls when the screen is too small. It loads their values from the
 * configuration, the list files and the server settings, and stores them again when a page's
 * buttons are pressed. The constructor's order matters: the Build steps create the widgets,
 * FormCreate fills them and sets the captions, FitTexts widens the content for those captions, and
 * FitToScreen then bounds the dialog by the screen. Site and name lists are written on every add,
 * delete or clear. Proxy, vault and server settings are written only by their Apply buttons, and
 * the server Apply also sets ServerSettingsChanged and accepts the dialog.
 */
#include "app/SiteManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QShortcut>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/AppImages.h"
#include "app/CertificateCommands.h"
#include "app/LanguageStrings.h"
#include "app/SiteEntryDelegate.h"
#include "app/TlsChoices.h"
#include "core/BoolText.h"
#include "core/Branding.h"
#include "core/ConfigManager.h"
#include "core/ServerSettings.h"
#include "core/Utils.h"
#include "platform/AtomicFile.h"
#include "platform/Text.h"
#include "platform/qt/QtMessageBox.h"
#include "printing/dialogs/DialogWidgets.h"
#include "printing/dialogs/Modality.h"
#include "server/CertificateInstaller.h"
#include "server/SiteLists.h"
#include "server/TlsSettings.h"
#include "server/Vault.h"

namespace pellion {

namespace {

// toStdString gives UTF-8, which is the form in which every value here goes to the configuration
// and list files.
std::string S(const QString& text) {
  return text.toStdString();
}

// True when any item equals name ignoring case; an empty list gives false.
bool ContainsIgnoreCase(const std::vector<std::string>& items, const std::string& name) {
  return std::any_of(items.begin(), items.end(),
                     [&](const auto& item) { return SameTextIgnoringCase(item, name); });
}

// Writes the key, or deletes it when the text is empty.
void StoreOrDelete(const std::string& key, const std::string& value) {
  if (value.empty())
    TConfigManager::DeleteValue(key);
  else
    TConfigManager::SetValue(key, value);
}

// Auto-default is off so that Enter in a field does not press whichever button last had the focus.
// The site field presses Add through its own connection instead.
QPushButton* NewButton(QWidget* parent, const char* name, QRect geometry) {
  auto* button = new QPushButton(parent);
  button->setObjectName(name);
  button->setGeometry(geometry);
  button->setAutoDefault(false);
  return button;
}

QLineEdit* NewEdit(QWidget* parent, const char* name, QRect geometry) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setGeometry(geometry);
  return edit;
}

// Only moved, not sized: SetCaptions gives the label its text and then calls adjustSize, and
// FitTexts measures that size.
QLabel* NewLabel(QWidget* parent, const char* name, QPoint at) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->move(at);
  return label;
}

QListWidget* NewList(QWidget* parent, const char* name, QRect geometry) {
  auto* list = new QListWidget(parent);
  list->setObjectName(name);
  list->setGeometry(geometry);
  return list;
}

// An entry of a list, whole in its tooltip should the list be too narrow for it.
void AddEntry(QListWidget* list, const QString& text) {
  // Giving the list as parent appends the item and hands its ownership to the list.
  auto* item = new QListWidgetItem(text, list);
  item->setToolTip(text);
}

// Colours each cipher row's text by its level.
class LevelColourDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    // The base class runs first, so the model's text, font and palette are in place before the
    // text colour is replaced.
    QStyledItemDelegate::initStyleOption(option, index);
    // A row that is switched off keeps the style's disabled look.
    if (!(index.flags() & Qt::ItemIsEnabled))
      return;
    // The level is read from the same row's level column whichever column is being drawn, so the
    // whole row shares one colour. Text that is not a number gives 0.
    int level = index.sibling(index.row(), TSettingsForm::colLevel).data().toInt();
    static const QColor kColours[] = {QColor(192, 0, 0),  QColor(255, 85, 0),  QColor(176, 128, 0),
                                      QColor(96, 96, 96), QColor(64, 176, 64), QColor(32, 128, 32)};
    // Levels 1 to 6 take the colours in order; level 3, for example, takes kColours[2]. Any other
    // level keeps the palette's own text colour.
    if (level >= 1 && level <= 6)
      option->palette.setColor(QPalette::Text, kColours[level - 1]);
  }
};

} // namespace

TSettingsForm::TSettingsForm(QWidget* owner) : QDialog(owner) {
  setObjectName("SettingsForm");
  ModalToItsOwnerOnly(this);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                 Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint);
  // The pages keep their designed layout and scroll where the screen has too little room.
  auto* content = new QWidget;
  content->setObjectName("settingsContent");
  // Fixed at the designed size here; FitTexts may later widen it by the width the captions need.
  content->setFixedSize(kDesignedSize);
  content_ = content;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(ScrollingWhenTooLarge(content));
  // Called before the pages exist, so the dialog is within the screen from the start. It is called
  // again after FitTexts has widened the content.
  FitToScreen();
  pageControl = new QTabWidget(content);
  pageControl->setObjectName("pageControl");
  // Designed geometry; FitTexts widens the page control along with the form.
  pageControl->setGeometry(8, 8, 599, 431);
  BuildSitesTab();
  BuildProxyTab();
  BuildCertificateTab();
  BuildAdvancedTab();
  // Must follow every Build step, because FormCreate fills the widgets they create. It must also
  // precede FitTexts, which measures the captions that FormCreate sets.
  FormCreate();
  FitTexts();
  FitToScreen();
  // Typing goes to the page's first field from the start, and on every page the keyboard opens.
  connect(pageControl, &QTabWidget::currentChanged, this, [this] { FocusFirstField(); });
  // The pages change by keyboard from any field, also from one that keeps such keys for itself.
  auto* next = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown), this);
  connect(next, &QShortcut::activated, this, [this] { StepPage(1); });
  auto* previous = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp), this);
  connect(previous, &QShortcut::activated, this, [this] { StepPage(-1); });
}

void TSettingsForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Runs after the base class on every show, not only the first one, so each opening starts in the
  // current page's first field.
  FocusFirstField();
}

// Before it is shown the form leaves room for a guessed frame; once the window manager has framed
// it the real one is known, and the form takes the designed size if that now fits.
void TSettingsForm::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  // A move before the first show would refit with only a guessed frame, so the refit waits until
  // the window is visible.
  if (!isVisible())
    return;
  const QSize before = size();
  FitToScreen();
  // KeepOnScreen runs only when the size changed, so a plain move by the user is left where the
  // user put it.
  if (size() != before)
    KeepOnScreen(this);
}

void TSettingsForm::FitToScreen() {
  // Worked case: content 600x440 in room 800x400 with a 16-pixel bar. The height is too large, so
  // the width becomes 616; 616 still fits 800, and bounding gives a dialog of 616x400.
  const QSize room = RoomOnScreen(this);
  QSize size = content_->size();
  // A scroll bar takes room across the other way.
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  if (size.height() > room.height())
    size.rwidth() += bar;
  // Checked after the width has grown by the vertical bar, so that bar alone can make a horizontal
  // one necessary as well.
  if (size.width() > room.width())
    size.rheight() += bar;
  setFixedSize(size.boundedTo(room));
}

void TSettingsForm::StepPage(int step) {
  const int count = pageControl->count();
  // Adding count keeps the value non-negative before the modulo. With four pages, a step of -1
  // from page 0 gives (0 - 1 + 4) % 4 = 3, the last page, and a step of +1 from page 3 wraps to 0.
  pageControl->setCurrentIndex((pageControl->currentIndex() + step + count) % count);
}

void TSettingsForm::FocusFirstField() {
  QWidget* page = pageControl->currentWidget();
  // One candidate per page, in page order; the first one on the current page that can take the
  // focus wins. The certificate page has two: when its vault group is disabled or its password
  // field hidden, edtSAN takes the focus instead.
  const QList<QWidget*> fields = {edtSite, edtProxyHost, edtPFXPassword, edtSAN, chkUseSSL};
  for (QWidget* field : fields)
    if (page->isAncestorOf(field) && field->isEnabled() && !field->isHidden() &&
        field->isVisibleTo(page)) {
      // Tab focus reason, as if the field had been reached by Tab, so a line edit selects its
      // existing text.
      field->setFocus(Qt::TabFocusReason);
      return;
    }
}

TSettingsForm::~TSettingsForm() = default;

void TSettingsForm::BuildSitesTab() {
  auto* tab = new QWidget;
  tab->setObjectName("tabSitesManager");
  pageControl->addTab(tab, QString());
  lblSitesManagerTitle = NewLabel(tab, "lblSitesManagerTitle", {12, 10});
  // Keeps the title no narrower than the designed row; FitTexts widens it further when either
  // title text needs more room.
  lblSitesManagerTitle->setMinimumWidth(560);
  pageControl1 = new QTabWidget(tab);
  pageControl1->setObjectName("pageControl1");
  pageControl1->setGeometry(10, 34, 450, 300);
  // Created without a parent; addTab below reparents both lists into pageControl1.
  lstAllowed = new QListWidget;
  lstAllowed->setObjectName("lstAllowed");
  lstBlocked = new QListWidget;
  lstBlocked->setObjectName("lstBlocked");
  for (QListWidget* list : {lstAllowed, lstBlocked})
    ShowSitesWhole(list);
  // Tab 0 is the allowed list and tab 1 the blocked list. ActiveSiteList and pageControl1Change
  // both rely on this order.
  pageControl1->addTab(lstAllowed, style()->standardIcon(QStyle::SP_DialogApplyButton), QString());
  pageControl1->addTab(lstBlocked, style()->standardIcon(QStyle::SP_DialogCancelButton), QString());
  connect(pageControl1, &QTabWidget::currentChanged, this, [this] { pageControl1Change(); });
  btnSitesManagerDelete = NewButton(tab, "btnSitesManagerDelete", {470, 60, 110, 30});
  btnSitesManagerClearAll = NewButton(tab, "btnSitesManagerClearAll", {470, 96, 110, 30});
  edtSite = NewEdit(tab, "edtSite", {10, 344, 450, 28});
  btnSitesManagerAdd = NewButton(tab, "btnSitesManagerAdd", {470, 343, 110, 30});
  connect(btnSitesManagerAdd, &QPushButton::clicked, this, [this] { btnAddClick(); });
  // Enter in the site field presses Add, as a click would (the user sees it pressed).
  connect(edtSite, &QLineEdit::returnPressed, btnSitesManagerAdd,
          [this] { btnSitesManagerAdd->animateClick(); });
  connect(btnSitesManagerDelete, &QPushButton::clicked, this, [this] { deleteBtnClick(); });
  connect(btnSitesManagerClearAll, &QPushButton::clicked, this, [this] { clearBtnClick(); });
}

void TSettingsForm::BuildProxyTab() {
  auto* tab = new QWidget;
  tab->setObjectName("tabProxy");
  pageControl->addTab(tab, QString());
  const char* labels[] = {"lblProxyHost", "lblProxyPort", "lblProxyUser", "lblProxyPwd",
                          "lblProxyAuth"};
  // The labels are 44 pixels apart from y 24, each 4 pixels below its field: the host label sits
  // at 24 beside the host field at 20, the port label at 68 beside the port field at 64.
  for (int i = 0; i < 5; ++i)
    NewLabel(tab, labels[i], {20, 24 + i * 44});
  edtProxyHost = NewEdit(tab, "edtProxyHost", {170, 20, 300, 28});
  edtProxyPort = NewEdit(tab, "edtProxyPort", {170, 64, 100, 28});
  // Digits only. An empty port is still accepted, and Apply then deletes the key.
  edtProxyPort->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this));
  edtProxyUser = NewEdit(tab, "edtProxyUser", {170, 108, 300, 28});
  edtProxyPass = NewEdit(tab, "edtProxyPass", {170, 152, 300, 28});
  edtProxyPass->setEchoMode(QLineEdit::Password);
  cmbProxyAuth = new QComboBox(tab);
  cmbProxyAuth->setObjectName("cmbProxyAuth");
  cmbProxyAuth->setGeometry(170, 196, 160, 28);
  // The first, empty entry means no scheme. Apply stores ProxyAuth only for an index above 0.
  cmbProxyAuth->addItems({"", "NTLM", "DIGEST", "BASIC"});
  chkProxyAutoDetect = new QCheckBox(tab);
  chkProxyAutoDetect->setObjectName("chkProxyAutoDetect");
  // Only moved: FormCreate hides it, and FitTexts lines it up with the host field's x.
  chkProxyAutoDetect->move(170, 240);
  btnProxyClearAll = NewButton(tab, "btnProxyClearAll", {340, 340, 110, 30});
  btnProxyApply = NewButton(tab, "btnProxyApply", {460, 340, 110, 30});
  connect(btnProxyApply, &QPushButton::clicked, this, [this] { btnProxyApply2Click(); });
  connect(btnProxyClearAll, &QPushButton::clicked, this, [this] { btnProxyClearAll2Click(); });
}

void TSettingsForm::BuildCertificateTab() {
  auto* tab = new QWidget;
  tab->setObjectName("tabSecCert");
  pageControl->addTab(tab, QString());
  grpSecCertCA = new QGroupBox(tab);
  grpSecCertCA->setObjectName("grpSecCertCA");
  grpSecCertCA->setGeometry(10, 8, 575, 130);
  NewLabel(grpSecCertCA, "lblSecCertCAPFXFilePath", {12, 32});
  edtPFXFilePath = NewEdit(grpSecCertCA, "edtPFXFilePath", {130, 28, 320, 28});
  // Read-only, so the path comes only from the stored value or the file dialog.
  edtPFXFilePath->setReadOnly(true);
  btnSecCertCAOpen = NewButton(grpSecCertCA, "btnSecCertCAOpen", {460, 27, 100, 30});
  lblSecCertCAPFXPwd = NewLabel(grpSecCertCA, "lblSecCertCAPFXPwd", {12, 68});
  edtPFXPassword = NewEdit(grpSecCertCA, "edtPFXPassword", {130, 64, 320, 28});
  edtPFXPassword->setEchoMode(QLineEdit::Password);
  // textEdited is emitted only for the user's own edits, not for setText or clear. Loading the
  // form therefore never marks the password as changed.
  connect(edtPFXPassword, &QLineEdit::textEdited, this, [this] { vaultPasswordEdited_ = true; });
  btnSecCertCAClearAll = NewButton(grpSecCertCA, "btnSecCertCAClearAll", {340, 96, 110, 28});
  btnSecCertCAApply = NewButton(grpSecCertCA, "btnSecCertCAApply", {460, 96, 100, 28});
  connect(btnSecCertCAOpen, &QPushButton::clicked, this, [this] { btnPFXOpenClick(); });
  connect(btnSecCertCAClearAll, &QPushButton::clicked, this, [this] { btnPFXClearAllClick(); });
  connect(btnSecCertCAApply, &QPushButton::clicked, this, [this] { btnPFXApplyClick(); });

  auto* grpSan = new QGroupBox(tab);
  grpSan->setObjectName("grpSecCertSAN");
  grpSan->setGeometry(10, 146, 575, 200);
  lstSAN = NewList(grpSan, "lstSAN", {12, 26, 430, 130});
  // The names list gets the same middle-elided entries and wrapped tooltips as the two site lists.
  ShowSitesWhole(lstSAN);
  edtSAN = NewEdit(grpSan, "edtSAN", {12, 164, 430, 28});
  btnSecCertSANDelete = NewButton(grpSan, "btnSecCertSANDelete", {452, 26, 110, 30});
  btnSecCertSANClearAll = NewButton(grpSan, "btnSecCertSANClearAll", {452, 62, 110, 30});
  btnSecCertSANAdd = NewButton(grpSan, "btnSecCertSANAdd", {452, 163, 110, 30});
  connect(btnSecCertSANAdd, &QPushButton::clicked, this, [this] { btnAddSANClick(); });
  connect(btnSecCertSANDelete, &QPushButton::clicked, this, [this] { btnDeleteSANClick(); });
  connect(btnSecCertSANClearAll, &QPushButton::clicked, this, [this] { btnClearAllSANClick(); });

  btnSecCertOpenCert = NewButton(tab, "btnSecCertOpenCert", {10, 356, 280, 32});
  btnSecCertGenCert = NewButton(tab, "btnSecCertGenCert", {305, 356, 280, 32});
  connect(btnSecCertOpenCert, &QPushButton::clicked, this, [this] { btnOpenCurServerCertClick(); });
  connect(btnSecCertGenCert, &QPushButton::clicked, this, [this] { btnGenServerCertClick(); });
}

void TSettingsForm::BuildAdvancedTab() {
  auto* tab = new QWidget;
  tab->setObjectName("tabAdvOptions");
  pageControl->addTab(tab, QString());
  auto* group = new QGroupBox(tab);
  group->setObjectName("grpAdvOptionsServer");
  group->setGeometry(10, 8, 575, 385);
  chkUseSSL = new QCheckBox(group);
  chkUseSSL->setObjectName("chkUseSSL");
  chkUseSSL->move(12, 26);
  connect(chkUseSSL, &QCheckBox::toggled, this, [this] { chkUseSSLChange(); });
  // The versions in one row above the suites, so that the suite list has the group's width for
  // its three columns.
  NewLabel(group, "lblSslTlsVersions", {12, 56});
  lstSslTlsVersions = NewList(group, "lstSslTlsVersions", {12, 76, 551, 30});
  // All versions sit side by side in a single row 30 pixels high, with no vertical scroll bar.
  lstSslTlsVersions->setFlow(QListView::LeftToRight);
  lstSslTlsVersions->setSpacing(2);
  lstSslTlsVersions->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  NewLabel(group, "lblCipherSuites", {12, 118});
  cmbMinLevel = new QComboBox(group);
  cmbMinLevel->setObjectName("cmbMinLevel");
  cmbMinLevel->setGeometry(395, 112, 168, 26);
  // activated fires only when the user picks an entry. FillMinLevels setting index 0 therefore
  // does not recheck the suites.
  connect(cmbMinLevel, &QComboBox::activated, this, [this] { cmbMinLevelChange(); });
  lvCiphers = new QTreeWidget(group);
  lvCiphers->setObjectName("lvCiphers");
  lvCiphers->setGeometry(12, 144, 551, 193);
  lvCiphers->setRootIsDecorated(false);
  lvCiphers->setAllColumnsShowFocus(true);
  lvCiphers->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Columns colCheck, colSuite, colLevelName and colLevel. The colour delegate, the minimum-level
  // combo and the sort all read the level back from colLevel.
  lvCiphers->setColumnCount(4);
  lvCiphers->setTextElideMode(Qt::ElideMiddle);
  // The levels as wide as their captions and grades need, the name in the rest of the list:
  // the columns always fit, and the list never scrolls sideways.
  QHeaderView* header = lvCiphers->header();
  header->setMinimumSectionSize(20);
  header->setStretchLastSection(false);
  header->setSectionResizeMode(colCheck, QHeaderView::Fixed);
  // The check column is fixed at 20, the same as the minimum section size set above.
  header->resizeSection(colCheck, 20);
  // The suite name takes whatever width the check column and the two level columns leave.
  header->setSectionResizeMode(colSuite, QHeaderView::Stretch);
  header->setSectionResizeMode(colLevelName, QHeaderView::ResizeToContents);
  header->setSectionResizeMode(colLevel, QHeaderView::ResizeToContents);
  lvCiphers->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  lvCiphers->setItemDelegate(new LevelColourDelegate(lvCiphers));
  // Clickable so that sectionClicked reaches lvCiphersColumnClick. The order itself comes from
  // SortCiphers, not from sorting in the view.
  lvCiphers->header()->setSectionsClickable(true);
  // Grid lines. A style sheet that draws the rows draws their selection too: without its own
  // rule a selected row would get the selection's text colour on the plain background.
  lvCiphers->setStyleSheet("QTreeView::item { border: 1px solid #e0e0e0; }"
                           "QTreeView::item:selected { background: palette(highlight);"
                           " color: palette(highlighted-text); }");
  connect(lvCiphers->header(), &QHeaderView::sectionClicked, this,
          [this](int column) { lvCiphersColumnClick(column); });
  btnAdvOptionsServerApply = NewButton(group, "btnAdvOptionsServerApply", {453, 345, 110, 30});
  connect(btnAdvOptionsServerApply, &QPushButton::clicked, this, [this] { btnServerApplyClick(); });
}

void TSettingsForm::FormCreate() {
  // Mirrors the whole dialog, the designed coordinates included.
  if (IsRightToLeft)
    setLayoutDirection(Qt::RightToLeft);
  // Always hidden, yet its value is still loaded here and stored by the proxy page's Apply.
  chkProxyAutoDetect->setVisible(false);
  setWindowIcon(ProgramIcon());
  // The menu text with every "..." removed; "Settings...", for example, becomes "Settings".
  setWindowTitle(Q(ProductName) + " - " + Q(UITexts.main.sysMenuSettings).remove("..."));

  // sanListPath_ must be set before LoadList(lstSAN), because ReadList reads that path.
  std::string folder = GetHomeFolder() + GetConfigFolder();
  sanListPath_ = folder + "san";
  LoadList(lstAllowed);
  LoadList(lstBlocked);

  // A missing key loads as an empty field.
  edtProxyHost->setText(Q(TConfigManager::GetValue("ProxyHost", "")));
  edtProxyPort->setText(Q(TConfigManager::GetValue("ProxyPort", "")));
  edtProxyUser->setText(Q(TConfigManager::GetValue("ProxyUser", "")));
  edtProxyPass->setText(Q(TConfigManager::GetValue("ProxyPass", "")));
  std::string auth = TConfigManager::GetValue("ProxyAuth", "");
  // Starts at -1, so a stored scheme that no entry matches leaves the combo with nothing selected.
  // When several entries match, the last one is selected.
  cmbProxyAuth->setCurrentIndex(-1);
  for (int i = 0; i < cmbProxyAuth->count(); ++i)
    if (SameTextIgnoringCase(S(cmbProxyAuth->itemText(i)), auth))
      cmbProxyAuth->setCurrentIndex(i);
  // A stored value that TextToBool cannot read counts as false.
  chkProxyAutoDetect->setChecked(
      TextToBool(TConfigManager::GetValue("ProxyAutoDetect", "false")).value_or(false));

  LoadList(lstSAN);

  // For these products the whole vault group is disabled and its password hidden.
  if (IsOrvaneProduct() || IsDaventiProduct()) {
    grpSecCertCA->setEnabled(false);
    lblSecCertCAPFXPwd->setVisible(false);
    edtPFXPassword->setVisible(false);
  }
  edtPFXFilePath->setText(Q(GetVaultFilePath()));
  // The stored vault password is a secret: the field starts empty and stays masked.
  edtPFXPassword->clear();
  // Reset after the clear, so Apply keeps the stored vault password unless the user types in the
  // field or presses Clear All.
  vaultPasswordEdited_ = false;

  // Stays false unless the server page's Apply runs.
  ServerSettingsChanged = false;
  bool useSSL = true;
  try {
    useSSL = ReadUseSSL();
  } catch (const std::exception& error) {
    // Shown with the default: Apply then stores a valid value.
    ShowMessageBox(this, ProductName, error.what(), MessageIcon::Warning);
  }
  chkUseSSL->setChecked(useSSL);

  // Index i holds the name for level i + 1, as LevelName expects: level 1 is the insecure name and
  // level 6 the highest.
  levelNames_ = {Q(UITexts.settings.tabAdvOptions.lblLevelInsecure),
                 Q(UITexts.settings.tabAdvOptions.lblLevelLow),
                 Q(UITexts.settings.tabAdvOptions.lblLevelAcceptable),
                 Q(UITexts.settings.tabAdvOptions.lblLevelNormal),
                 Q(UITexts.settings.tabAdvOptions.lblLevelHigh),
                 Q(UITexts.settings.tabAdvOptions.lblLevelHighest)};
  // Sort state only: the rows stay in AvailableCipherSuites order until a header is clicked, and a
  // first click on the level column then sorts them ascending.
  sortColumn_ = colLevel;
  sortDescending_ = true;

  // The suites must exist before chkUseSSLChange runs, because it switches their rows on or off.
  FillCipherSuites();
  FillMinLevels();
  FillVersions();
  // Called directly because setChecked above emits toggled only on a change, and when it ran the
  // cipher rows did not exist yet.
  chkUseSSLChange();
  pageControl->setCurrentIndex(0);
  pageControl1->setCurrentIndex(0);
  // The captions come after the fills; pageControl1Change runs last so that the title matches tab
  // 0.
  SetCaptions();
  pageControl1Change();
}

void TSettingsForm::SetCaptions() {
  pageControl->setTabText(0, Q(UITexts.settings.tabSitesManager.lblSitesManagerCaption));
  pageControl->setTabText(1, Q(UITexts.settings.tabProxy.lblProxyCaption));
  pageControl->setTabText(2, Q(UITexts.settings.tabSecCert.lblSecCertCaption));
  pageControl->setTabText(3, Q(UITexts.settings.tabAdvOptions.lblAdvOptionsCaption));
  pageControl1->setTabText(0, Q(UITexts.settings.tabSitesManager.tabSitesManagerAllowed));
  pageControl1->setTabText(1, Q(UITexts.settings.tabSitesManager.tabSitesManagerBlocked));
  btnSitesManagerAdd->setText(Q(UITexts.settings.tabSitesManager.btnSitesManagerAdd));
  btnSitesManagerDelete->setText(Q(UITexts.settings.tabSitesManager.btnSitesManagerDelete));
  btnSitesManagerClearAll->setText(Q(UITexts.settings.tabSitesManager.btnSitesManagerClearAll));

  auto setLabel = [this](const char* name, const QString& text) {
    // These labels are found by object name because the form keeps no member for them; a name that
    // is not found is skipped.
    if (auto* label = findChild<QLabel*>(name)) {
      label->setText(text);
      // adjustSize makes the label as large as its new text, and FitTexts measures those sizes.
      label->adjustSize();
    }
  };
  const auto& proxy = UITexts.settings.tabProxy;
  setLabel("lblProxyHost", Q(proxy.lblProxyHost));
  setLabel("lblProxyPort", Q(proxy.lblProxyPort));
  setLabel("lblProxyUser", Q(proxy.lblProxyUser));
  setLabel("lblProxyPwd", Q(proxy.lblProxyPwd));
  setLabel("lblProxyAuth", Q(proxy.lblProxyAuth));
  chkProxyAutoDetect->setText(Q(UITexts.settings.tabProxy.chkProxyAutoDetect));
  btnProxyClearAll->setText(Q(UITexts.settings.tabProxy.btnProxyClearAll));
  btnProxyApply->setText(Q(UITexts.settings.tabProxy.btnProxyApply));

  grpSecCertCA->setTitle(Q(UITexts.settings.tabSecCert.grpSecCertCACaption));
  setLabel("lblSecCertCAPFXFilePath", Q(UITexts.settings.tabSecCert.lblSecCertCAPFXFilePath));
  setLabel("lblSecCertCAPFXPwd", Q(UITexts.settings.tabSecCert.lblSecCertCAPFXPwd));
  btnSecCertCAOpen->setText(Q(UITexts.settings.tabSecCert.btnSecCertCAOpen));
  btnSecCertCAClearAll->setText(Q(UITexts.settings.tabSecCert.btnSecCertCAClearAll));
  btnSecCertCAApply->setText(Q(UITexts.settings.tabSecCert.btnSecCertCAApply));
  findChild<QGroupBox*>("grpSecCertSAN")
      ->setTitle(Q(UITexts.settings.tabSecCert.grpSecCertSANCaption));
  btnSecCertSANDelete->setText(Q(UITexts.settings.tabSecCert.btnSecCertSANDelete));
  btnSecCertSANClearAll->setText(Q(UITexts.settings.tabSecCert.btnSecCertSANClearAll));
  btnSecCertSANAdd->setText(Q(UITexts.settings.tabSecCert.btnSecCertSANAdd));
  btnSecCertOpenCert->setText(Q(UITexts.settings.tabSecCert.btnSecCertOpenCert));
  btnSecCertGenCert->setText(Q(UITexts.settings.tabSecCert.btnSecCertGenCert));

  findChild<QGroupBox*>("grpAdvOptionsServer")
      ->setTitle(Q(UITexts.settings.tabAdvOptions.grpAdvOptionsServerCaption));
  chkUseSSL->setText(Q(UITexts.settings.tabAdvOptions.chkUseSSLCaption));
  chkUseSSL->adjustSize();
  setLabel("lblSslTlsVersions", Q(UITexts.settings.tabAdvOptions.lblSslTlsVersions));
  setLabel("lblCipherSuites", Q(UITexts.settings.tabAdvOptions.lblCipherSuites));
  // The empty header stands over the check column.
  lvCiphers->setHeaderLabels({"", Q(UITexts.settings.tabAdvOptions.lvCiphersHeaderCipherSuite),
                              Q(UITexts.settings.tabAdvOptions.lvCiphersHeaderSecurityLevel),
                              Q(UITexts.settings.tabAdvOptions.lvCiphersHeaderLevel)});
  btnAdvOptionsServerApply->setText(Q(UITexts.settings.tabAdvOptions.btnAdvOptionsServerApply));
}

QString TSettingsForm::LevelName(int level) const {
  // Any level outside 1 to 6 reads as "Unknown"; a level of 0, for example.
  if (level >= 1 && level <= static_cast<int>(levelNames_.size()))
    return levelNames_[level - 1];
  return "Unknown";
}

void TSettingsForm::FillCipherSuites() {
  std::string value = ReadCipherSuites();
  // With nothing stored, the default suites are checked; otherwise the stored comma-separated list
  // decides.
  std::vector<std::string> enabled =
      value.empty() ? DefaultCipherSuiteNames() : SplitCommaList(value);
  // Clearing first means a refill never doubles the rows.
  lvCiphers->clear();
  for (const auto& suite : AvailableCipherSuites()) {
    const std::string& name = suite.name;
    auto* row = new QTreeWidgetItem(lvCiphers);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    // A stored OpenSSL short name checks its row as well.
    bool checked =
        ContainsIgnoreCase(enabled, name) || ContainsIgnoreCase(enabled, suite.opensslName);
    row->setCheckState(colCheck, checked ? Qt::Checked : Qt::Unchecked);
    int level = CipherSuiteLevel(suite);
    row->setText(colSuite, Q(name));
    row->setToolTip(colSuite, Q(name)); // whole, should the list be too narrow for it
    row->setText(colLevelName, LevelName(level));
    // The level is kept as text. Sorting, the minimum-level combo and the colour delegate all
    // parse it back from here.
    row->setText(colLevel, QString::number(level));
  }
}

void TSettingsForm::FillMinLevels() {
  cmbMinLevel->clear();
  const auto& texts = UITexts.settings.tabAdvOptions;
  for (const auto* text :
       {&texts.cmbMinLevelAll, &texts.cmbMinLevelLow, &texts.cmbMinLevelAcceptable,
        &texts.cmbMinLevelNormal, &texts.cmbMinLevelHigh, &texts.cmbMinLevelHighest})
    cmbMinLevel->addItem(Q(*text));
  // Index 0 is the "all" entry; cmbMinLevelChange reads index i as minimum level i + 1.
  cmbMinLevel->setCurrentIndex(0);
}

void TSettingsForm::FillVersions() {
  std::string value = ReadSslTlsVersions();
  // With nothing stored, the default versions are checked; otherwise the stored list decides,
  // ignoring case.
  std::vector<std::string> checked =
      value.empty() ? DefaultTlsVersionNames() : SplitCommaList(value);
  lstSslTlsVersions->clear();
  for (const auto& name : TlsVersionNames()) {
    auto* item = new QListWidgetItem(Q(name), lstSslTlsVersions);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(ContainsIgnoreCase(checked, name) ? Qt::Checked : Qt::Unchecked);
  }
}

// Sites Manager

QListWidget* TSettingsForm::ActiveSiteList() const {
  // Index 1 is the blocked tab; every other index gives the allowed list.
  return pageControl1->currentIndex() == 1 ? lstBlocked : lstAllowed;
}

// The site lists go through the site-list lock; the extra names file is ours alone.
std::vector<std::string> TSettingsForm::ReadList(QListWidget* list) {
  if (list == lstAllowed || list == lstBlocked) {
    // Runs before every read of either site list.
    MigrateOldSiteLists();
    return LoadSiteList(list == lstAllowed);
  }
  // A missing names file is first created empty, readable and writable by its owner only (0600),
  // and then read.
  if (!std::filesystem::exists(sanListPath_))
    WriteFileAtomically(sanListPath_, "", 0600);
  return LoadLinesFile(sanListPath_);
}

void TSettingsForm::WriteList(QListWidget* list, const std::vector<std::string>& lines) {
  if (list == lstAllowed || list == lstBlocked) {
    // true selects the allowed list and false the blocked one.
    SaveSiteList(list == lstAllowed, lines);
    return;
  }
  // One name per line, each ending in a newline; an empty list writes an empty file.
  std::string text;
  for (const auto& line : lines)
    text += line + "\n";
  WriteFileAtomically(sanListPath_, text, 0600);
}

void TSettingsForm::LoadList(QListWidget* list) {
  // Cleared first, so loading a list again does not double its entries.
  list->clear();
  try {
    for (const auto& line : ReadList(list))
      AddEntry(list, Q(line));
  } catch (const std::exception& error) {
    // The form opens all the same; the list shows what could be read.
    ShowMessageBox(this, ProductName, error.what(), MessageIcon::Warning);
  }
}

void TSettingsForm::SaveList(QListWidget* list) {
  std::vector<std::string> lines;
  // The rows in their shown order make up the whole saved list.
  for (int i = 0; i < list->count(); ++i)
    lines.push_back(S(list->item(i)->text()));
  try {
    // If the write throws, the list on screen keeps the change that the file lacks, and an error
    // box says why.
    WriteList(list, lines);
  } catch (const std::exception& error) {
    ShowMessageBox(this, ProductName, error.what(), MessageIcon::Error);
  }
}

void TSettingsForm::btnAddClick() {
  std::string text = S(edtSite->text());
  std::string entry;
  // A MAC address is stored as typed; anything else must parse as a site address.
  if (IsMACAddress(text)) {
    entry = text;
  } else {
    auto address = ParseSiteAddress(text);
    if (!address) {
      ShowMessageBox(this, ProductName,
                     UITexts.settings.msgInvalidURL + " \"" + text + "\": the port is not a number",
                     MessageIcon::Warning);
      return;
    }
    // A port of 0 means none. A host h with port 8080 is stored as "h:8080", and the same host
    // with port 0 as "h" alone.
    entry =
        address->port != 0 ? address->host + ":" + std::to_string(address->port) : address->host;
  }
  // Appended to the list of the tab now shown, and then that whole list is written.
  AddEntry(ActiveSiteList(), Q(entry));
  SaveList(ActiveSiteList());
  edtSite->clear();
}

void TSettingsForm::deleteBtnClick() {
  QListWidget* list = ActiveSiteList();
  int row = list->currentRow();
  // No row is selected, so there is nothing to delete or save.
  if (row < 0)
    return;
  // takeItem gives up the list's ownership of the item, hence the delete.
  delete list->takeItem(row);
  SaveList(list);
}

void TSettingsForm::clearBtnClick() {
  // Both calls name the same list, since the tab cannot change in between.
  ActiveSiteList()->clear();
  SaveList(ActiveSiteList());
}

void TSettingsForm::pageControl1Change() {
  lblSitesManagerTitle->setText(
      pageControl1->currentIndex() == 1
          ? Q(UITexts.settings.tabSitesManager.lblSitesManagerBlockedTitle)
          : Q(UITexts.settings.tabSitesManager.lblSitesManagerAllowedTitle));
}

// Proxy

void TSettingsForm::btnProxyApply2Click() {
  StoreOrDelete("ProxyHost", S(edtProxyHost->text()));
  StoreOrDelete("ProxyPort", S(edtProxyPort->text()));
  StoreOrDelete("ProxyUser", S(edtProxyUser->text()));
  StoreOrDelete("ProxyPass", S(edtProxyPass->text()));
  // Index 0 is the empty entry, which deletes the key.
  StoreOrDelete("ProxyAuth",
                cmbProxyAuth->currentIndex() > 0 ? S(cmbProxyAuth->currentText()) : "");
  // Only true is ever written; an unchecked box removes the key, which then loads as false.
  if (chkProxyAutoDetect->isChecked())
    TConfigManager::SetValue("ProxyAutoDetect", "true");
  else
    TConfigManager::DeleteValue("ProxyAutoDetect");
  ShowMessageBox(this, ProductName, UITexts.settings.msgProxySettingsSaved);
}

void TSettingsForm::btnProxyClearAll2Click() {
  edtProxyHost->clear();
  edtProxyPort->clear();
  edtProxyUser->clear();
  edtProxyPass->clear();
  cmbProxyAuth->setCurrentIndex(0);
  chkProxyAutoDetect->setChecked(false);
  // Clearing saves at once, through the same Apply path and the same confirmation message.
  btnProxyApply2Click();
}

// Security Certificate

void TSettingsForm::btnPFXOpenClick() {
  // In the user's home, not in whatever folder the agent was started from.
  QFileDialog dialog(this, QString(), Q(GetHomeFolder()), "PFX (*.pfx)");
  // Only a file that already exists can be chosen.
  dialog.setFileMode(QFileDialog::ExistingFile);
  ModalToItsOwnerOnly(&dialog);
  // Cancel, or no file selected, leaves the field as it was.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return;
  const QString path = dialog.selectedFiles().first();
  if (!path.isEmpty() && QFileInfo::exists(path))
    edtPFXFilePath->setText(path);
}

void TSettingsForm::btnPFXClearAllClick() {
  edtPFXFilePath->clear();
  edtPFXPassword->clear();
  // Marked as edited, so that Apply deletes the stored vault password as well as the path.
  vaultPasswordEdited_ = true;
}

void TSettingsForm::btnPFXApplyClick() {
  StoreOrDelete("VaultFilePath", S(edtPFXFilePath->text()));
  // Only a password typed or cleared here is written; otherwise the stored one stays.
  if (vaultPasswordEdited_)
    StoreOrDelete("VaultPassword", S(edtPFXPassword->text()));
  ShowMessageBox(this, ProductName, UITexts.settings.msgCASettingsSaved);
}

void TSettingsForm::btnAddSANClick() {
  // Added as typed, without the address parsing that btnAddClick does for sites.
  AddEntry(lstSAN, edtSAN->text());
  SaveList(lstSAN);
  edtSAN->clear();
}

void TSettingsForm::btnDeleteSANClick() {
  int row = lstSAN->currentRow();
  if (row < 0)
    return;
  delete lstSAN->takeItem(row);
  SaveList(lstSAN);
}

void TSettingsForm::btnClearAllSANClick() {
  lstSAN->clear();
  SaveList(lstSAN);
}

void TSettingsForm::btnGenServerCertClick() {
  InstallCertificatesAndTell(this);
}

void TSettingsForm::btnOpenCurServerCertClick() {
  // Opens the server certificate's copy with the desktop's handler for that file type.
  QDesktopServices::openUrl(QUrl::fromLocalFile(Q(GetServerCertificateCopyPath())));
}

// Advanced Options

void TSettingsForm::chkUseSSLChange() {
  bool on = chkUseSSL->isChecked();
  lstSslTlsVersions->setEnabled(on);
  // With SSL off, the versions list and the minimum-level combo are disabled along with the
  // suites.
  cmbMinLevel->setEnabled(on);
  // The rows are switched off, not the list: it still scrolls, so every suite can be read.
  for (int i = 0; i < lvCiphers->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = lvCiphers->topLevelItem(i);
    // Only the enabled flag changes; the checkable flag and the check states stay.
    row->setFlags(on ? row->flags() | Qt::ItemIsEnabled : row->flags() & ~Qt::ItemIsEnabled);
  }
  // Repaints at once, so the rows' colours and their disabled look follow the check box.
  lvCiphers->viewport()->update();
  // With every row switched off no row could show the focus: the list is no Tab stop then.
  lvCiphers->setFocusPolicy(on ? Qt::StrongFocus : Qt::NoFocus);
}

void TSettingsForm::cmbMinLevelChange() {
  // Index i means minimum level i + 1. The "all" entry (index 0) checks every row of level 1 or
  // more; the entry at index 3 checks levels 4 to 6 and unchecks the rest. A row with an
  // unreadable level counts as 0 and is unchecked.
  int minimum = cmbMinLevel->currentIndex() + 1;
  for (int i = 0; i < lvCiphers->topLevelItemCount(); ++i) {
    auto* row = lvCiphers->topLevelItem(i);
    bool ok = false;
    int level = row->text(colLevel).toInt(&ok);
    row->setCheckState(colCheck, (ok ? level : 0) >= minimum ? Qt::Checked : Qt::Unchecked);
  }
}

void TSettingsForm::lvCiphersColumnClick(int column) {
  // Clicking the same column flips the direction; a new column starts ascending.
  if (column == sortColumn_) {
    sortDescending_ = !sortDescending_;
  } else {
    sortColumn_ = column;
    sortDescending_ = false;
  }
  SortCiphers();
}

void TSettingsForm::SortCiphers() {
  std::vector<QTreeWidgetItem*> rows;
  // Takes every row out, always from index 0, and puts the same items back in the new order, so
  // their check states and flags survive.
  while (lvCiphers->topLevelItemCount() > 0)
    rows.push_back(lvCiphers->takeTopLevelItem(0));
  // A level that cannot be read sorts as 0.
  auto key = [](QTreeWidgetItem* row) -> int {
    bool ok = false;
    int level = row->text(colLevel).toInt(&ok);
    return ok ? level : 0;
  };
  auto less = [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    switch (sortColumn_) {
    case colSuite:
      return a->text(colSuite).compare(b->text(colSuite), Qt::CaseInsensitive) < 0;
    case colLevelName:
    case colLevel:
      // Both level columns sort by the number, because the level name follows from it.
      return key(a) < key(b);
    default:
      // The check column gives no order, so the stable sort keeps the rows as they were.
      return false;
    }
  };
  // Stable, so equal rows keep their order; descending reverses the comparison only.
  std::stable_sort(rows.begin(), rows.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    // Swapping the arguments keeps the sort stable in both directions: two rows of level 4 stay in
    // their previous order whether the list is ascending or descending.
    return sortDescending_ ? less(b, a) : less(a, b);
  });
  for (auto* row : rows)
    lvCiphers->addTopLevelItem(row);
}

void TSettingsForm::btnServerApplyClick() {
  std::vector<std::string> versions;
  // The checked versions, in the list's order.
  for (int i = 0; i < lstSslTlsVersions->count(); ++i)
    if (lstSslTlsVersions->item(i)->checkState() == Qt::Checked)
      versions.push_back(S(lstSslTlsVersions->item(i)->text()));
  std::vector<std::string> suites;
  for (int i = 0; i < lvCiphers->topLevelItemCount(); ++i)
    if (lvCiphers->topLevelItem(i)->checkState(colCheck) == Qt::Checked)
      suites.push_back(S(lvCiphers->topLevelItem(i)->text(colSuite)));
  WriteServerSettings(chkUseSSL->isChecked(), versions, suites);
  ShowMessageBox(this, ProductName, UITexts.settings.msgServerSettingsSaved);
  // Set only after the write, so that it can be read once the dialog has closed.
  ServerSettingsChanged = true;
  // Unlike the other pages' Apply buttons, this one closes the dialog, as Accepted.
  accept();
}

} // namespace pellion
