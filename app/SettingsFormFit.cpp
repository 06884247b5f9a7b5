// The settings form's pages for the texts of the language in use: each caption whole, the
// designed places for the default texts, the form wider where a text needs more room.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

#include <algorithm>

#include "app/FittedRow.h"
#include "app/LanguageStrings.h"
#include "app/SiteManager.h"
#include "printing/dialogs/DialogWidgets.h"

namespace pellion {

namespace {

// Room beside a tab bar's tabs inside its page control.
constexpr int kTabBarSlack = 8;

// A page control as wide as designed or as all its tabs need side by side.
RowItem PageControl(QTabWidget* pages, int designed) {
  return RowItem{
      {pages}, std::max(designed, pages->tabBar()->sizeHint().width() + kTabBarSlack), true};
}

} // namespace

// The widest of the texts the title label shows in turn.
int TSettingsForm::SitesTitleWidth() const {
  const QString shown = lblSitesManagerTitle->text();
  int widest = 0;
  for (const std::string* title : {&UITexts.settings.tabSitesManager.lblSitesManagerAllowedTitle,
                                   &UITexts.settings.tabSitesManager.lblSitesManagerBlockedTitle}) {
    lblSitesManagerTitle->setText(Q(*title));
    widest = std::max(widest, lblSitesManagerTitle->sizeHint().width());
  }
  lblSitesManagerTitle->setText(shown);
  return widest;
}

// Every caption column of the cipher list as wide as its caption (and the levels as their
// entries), beside the check box column, within the list's frame and scroll bar.
int TSettingsForm::CipherListWidth() const {
  const QHeaderView* header = lvCiphers->header();
  const QAbstractItemView* view = lvCiphers; // where the entries' widths are public
  int width = 2 * lvCiphers->frameWidth() + lvCiphers->verticalScrollBar()->sizeHint().width() +
              header->sectionSize(colCheck) + header->sectionSizeHint(colSuite);
  for (int column : {colLevelName, colLevel})
    width += std::max(header->sectionSizeHint(column), view->sizeHintForColumn(column));
  return width;
}

void TSettingsForm::FitTexts() {
  auto label = [this](const char* name) { return findChild<QLabel*>(name); };
  auto group = [this](const char* name) { return findChild<QGroupBox*>(name); };
  lblSitesManagerTitle->resize(lblSitesManagerTitle->width(),
                               lblSitesManagerTitle->sizeHint().height());
  QWidget* proxyLabels[] = {label("lblProxyHost"), label("lblProxyPort"), label("lblProxyUser"),
                            label("lblProxyPwd"), label("lblProxyAuth")};
  QWidget* proxyFields[] = {edtProxyHost, edtProxyPort, edtProxyUser, edtProxyPass, cmbProxyAuth};
  const int proxyFieldWidths[] = {300, 100, 300, 300, 160};
  const RowItem proxyLabelColumn = Column({std::begin(proxyLabels), std::end(proxyLabels)}, 138);
  const RowItem vaultLabelColumn =
      Column({label("lblSecCertCAPFXFilePath"), lblSecCertCAPFXPwd}, 110);
  const RowItem openVault = Sized(btnSecCertCAOpen, 100);
  const RowItem siteButtons =
      Column({btnSitesManagerDelete, btnSitesManagerClearAll, btnSitesManagerAdd}, 110);
  const RowItem nameButtons =
      Column({btnSecCertSANDelete, btnSecCertSANClearAll, btnSecCertSANAdd}, 110);

  // In the designed coordinates of each control's parent; the right edges move with the form.
  std::vector<FittedRow> rows = {
      {8, 607, {PageControl(pageControl, 599)}},
      // Sites Manager
      {12, 572, {RowItem{{lblSitesManagerTitle}, std::max(560, SitesTitleWidth()), true}}},
      {10, 580, {PageControl(pageControl1, 450), Gap(10), siteButtons}},
      {10, 580, {Sized(edtSite, 450, true), Gap(10), siteButtons}},
      // Proxy
      {20, 570, {Gap(0, true), Sized(btnProxyClearAll, 110), Gap(10), Sized(btnProxyApply, 110)}},
      // Security Certificate
      {10, 585, {Sized(grpSecCertCA, 575, true)}},
      {12, 560, {vaultLabelColumn, Gap(8), Sized(edtPFXFilePath, 320, true), Gap(10), openVault}},
      {12,
       560,
       {vaultLabelColumn, Gap(8), Sized(edtPFXPassword, 320, true), Gap(10 + openVault.least)}},
      {12,
       560,
       {Gap(0, true), Sized(btnSecCertCAClearAll, 110), Gap(10), Sized(btnSecCertCAApply, 100)}},
      {10, 585, {Sized(group("grpSecCertSAN"), 575, true)}},
      {12, 562, {Sized(lstSAN, 430, true), Gap(10), nameButtons}},
      {12, 562, {Sized(edtSAN, 430, true), Gap(10), nameButtons}},
      {10, 585, {Sized(btnSecCertOpenCert, 280), Gap(15, true), Sized(btnSecCertGenCert, 280)}},
      // Advanced Options
      {10, 585, {Sized(group("grpAdvOptionsServer"), 575, true)}},
      {12, 563, {Sized(chkUseSSL, 0), Gap(0, true)}},
      {12, 563, {Sized(label("lblSslTlsVersions"), 0), Gap(0, true)}},
      {12, 563, {Sized(lstSslTlsVersions, 551, true)}},
      {12, 563, {Sized(label("lblCipherSuites"), 0), Gap(8, true), Sized(cmbMinLevel, 168)}},
      {12, 563, {RowItem{{lvCiphers}, std::max(551, CipherListWidth()), true}}},
      {12, 563, {Gap(0, true), Sized(btnAdvOptionsServerApply, 110)}},
  };
  // The proxy fields start after the longest label and keep their widths.
  for (int i = 0; i < 5; ++i)
    rows.push_back(FittedRow(20, 575,
                             {RowItem{{proxyLabels[i]}, proxyLabelColumn.least, false}, Gap(12),
                              Sized(proxyFields[i], proxyFieldWidths[i]), Gap(0, true)}));

  int extra = 0;
  for (const FittedRow& row : rows)
    extra = std::max(extra, row.Shortfall());
  for (const FittedRow& row : rows)
    row.Place(extra);
  chkProxyAutoDetect->move(edtProxyHost->x(), chkProxyAutoDetect->y());
  content_->setFixedSize(kDesignedSize + QSize(extra, 0));
}

} // namespace pellion
