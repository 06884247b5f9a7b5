#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "GuiTestSupport.h"
#include "app/SiteManager.h"
#include "platform/net/CipherSuites.h"
#include "core/ConfigManager.h"
#include "support/TestSupport.h"

using namespace pellion;
using namespace pellion::test;

namespace {

class SettingsFormTest : public ::testing::Test {
protected:
  void SetUp() override { TConfigManager::Initialize(); }
  static std::string Value(const char* key) { return TConfigManager::GetValue(key, "<none>"); }
  // Returns the suite names from column 1 of the rows checked in column 0, in the order the tree
  // currently shows them.
  static std::vector<std::string> CheckedSuites(TSettingsForm& form) {
    std::vector<std::string> names;
    for (int i = 0; i < form.lvCiphers->topLevelItemCount(); ++i)
      if (form.lvCiphers->topLevelItem(i)->checkState(0) == Qt::Checked)
        names.push_back(form.lvCiphers->topLevelItem(i)->text(1).toStdString());
    return names;
  }
  // Whether every cipher row is enabled (false when none is; mixed fails the test).
  static bool RowsEnabled(TSettingsForm& form) {
    int enabled = 0, count = form.lvCiphers->topLevelItemCount();
    for (int i = 0; i < count; ++i)
      if (form.lvCiphers->topLevelItem(i)->flags() & Qt::ItemIsEnabled)
        ++enabled;
    EXPECT_TRUE(enabled == 0 || enabled == count) << enabled << " of " << count;
    // count > 0 makes an empty tree report false. For example, 3 of 5 rows enabled fails the
    // EXPECT above and returns false, and 5 of 5 returns true.
    return enabled == count && count > 0;
  }
  // Parses column 3 with toInt, which gives 0 for text that is not a number, so a malformed level
  // would break the 1..6 range checks.
  static std::vector<int> Levels(TSettingsForm& form) {
    std::vector<int> levels;
    for (int i = 0; i < form.lvCiphers->topLevelItemCount(); ++i)
      levels.push_back(form.lvCiphers->topLevelItem(i)->text(3).toInt());
    return levels;
  }
  ScopedHome home;
};

// Building the form is expected to create all three list files when they are missing, as the loop
// at the end of this test checks.
TEST_F(SettingsFormTest, OpensOnFirstTabsAndCreatesListFiles) {
  TSettingsForm form;
  EXPECT_EQ(form.windowTitle().toStdString(), "Pellion - Settings");
  EXPECT_EQ(form.size(), QSize(615, 447));
  ASSERT_EQ(form.pageControl->count(), 4);
  EXPECT_EQ(form.pageControl->tabText(0).toStdString(), "Sites Manager");
  EXPECT_EQ(form.pageControl->tabText(1).toStdString(), "Proxy");
  EXPECT_EQ(form.pageControl->tabText(2).toStdString(), "Security Certificate");
  EXPECT_EQ(form.pageControl->tabText(3).toStdString(), "Advanced Options");
  EXPECT_EQ(form.pageControl->currentIndex(), 0);
  EXPECT_EQ(form.pageControl1->currentIndex(), 0);
  EXPECT_EQ(form.lblSitesManagerTitle->text().toStdString(),
            "Authorized Sites with permanent access");
  // The title label follows the inner tab: index 0 shows the allowed-sites title and index 1 the
  // banned one.
  form.pageControl1->setCurrentIndex(1);
  EXPECT_EQ(form.lblSitesManagerTitle->text().toStdString(), "Banned Sites");
  for (const char* name : {"allow_list", "block_list", "san"})
    EXPECT_TRUE(std::filesystem::exists(home.ConfigFile(name))) << name;
  EXPECT_FALSE(form.chkProxyAutoDetect->isVisibleTo(&form));
  EXPECT_EQ(form.edtProxyPass->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form.edtPFXPassword->echoMode(), QLineEdit::Password);
  EXPECT_EQ(form.cmbProxyAuth->count(), 4);
  // The flag stays false until a server Apply, as the ServerApplyStoresAndAsksForRestart test
  // below shows.
  EXPECT_FALSE(form.ServerSettingsChanged);
}

// The CRLF line in the block list must load without its carriage return, and the allowed list
// keeps file order rather than sorting.
TEST_F(SettingsFormTest, ListsLoadInFileOrder) {
  WriteFile(home.ConfigFile("allow_list"), "b.example\na.example\n");
  WriteFile(home.ConfigFile("block_list"), "bad.example\r\n");
  WriteFile(home.ConfigFile("san"), "intranet.local\n");
  TSettingsForm form;
  ASSERT_EQ(form.lstAllowed->count(), 2);
  EXPECT_EQ(form.lstAllowed->item(0)->text().toStdString(), "b.example");
  EXPECT_EQ(form.lstAllowed->item(1)->text().toStdString(), "a.example");
  ASSERT_EQ(form.lstBlocked->count(), 1);
  EXPECT_EQ(form.lstBlocked->item(0)->text().toStdString(), "bad.example");
  ASSERT_EQ(form.lstSAN->count(), 1);
}

// One Add case: the text typed, the inner tab (0 for allowed, 1 for blocked), and the exact
// contents each list file must have after Add.
struct AddCase {
  const char* typed;
  int innerTab;
  const char* allowList;
  const char* blockList;
};

// A URL is reduced to host:port with the scheme and path dropped, letter case and the
// colon-separated form are kept as typed, "intranet:abc" writes nothing, and tab 1 sends the site
// to the block list.
TEST_F(SettingsFormTest, AddSiteTable) {
  const AddCase cases[] = {
      {"https://192.0.2.10:8443/some/path", 0, "192.0.2.10:8443\n", ""},
      {"intranet", 0, "intranet\n", ""},
      {"Intranet.Example.COM", 0, "Intranet.Example.COM\n", ""},
      {"AA:BB:CC:DD:EE:FF", 0, "AA:BB:CC:DD:EE:FF\n", ""},
      {"intranet:abc", 0, "", ""},
      {"shop.example.com:8080", 1, "", "shop.example.com:8080\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Both files are emptied before each case, so the expected contents are exactly the one line
    // that case adds, or nothing.
    WriteFile(home.ConfigFile("allow_list"), "");
    WriteFile(home.ConfigFile("block_list"), "");
    TSettingsForm form;
    form.pageControl1->setCurrentIndex(c.innerTab);
    form.edtSite->setText(c.typed);
    QTest::mouseClick(form.btnSitesManagerAdd, Qt::LeftButton);
    EXPECT_EQ(ReadFile(home.ConfigFile("allow_list")), c.allowList);
    EXPECT_EQ(ReadFile(home.ConfigFile("block_list")), c.blockList);
    // A case counts as added when either expected file content is non-empty, and only then must
    // the field be cleared.
    bool added = std::string(c.allowList).size() + std::string(c.blockList).size() > 0;
    EXPECT_EQ(form.edtSite->text().isEmpty(), added) << "the field is emptied only when added";
  }
}

// Deleting row 1 of a, b, c rewrites the file as a, c. Clear All on inner tab 1 then empties only
// the block list and leaves the allowed list as it was.
TEST_F(SettingsFormTest, DeleteAndClearRewriteTheActiveList) {
  WriteFile(home.ConfigFile("allow_list"), "a\nb\nc\n");
  WriteFile(home.ConfigFile("block_list"), "x\ny\n");
  TSettingsForm form;
  form.lstAllowed->setCurrentRow(1);
  QTest::mouseClick(form.btnSitesManagerDelete, Qt::LeftButton);
  EXPECT_EQ(ReadFile(home.ConfigFile("allow_list")), "a\nc\n");
  form.pageControl1->setCurrentIndex(1);
  QTest::mouseClick(form.btnSitesManagerClearAll, Qt::LeftButton);
  EXPECT_EQ(ReadFile(home.ConfigFile("block_list")), "");
  EXPECT_EQ(ReadFile(home.ConfigFile("allow_list")), "a\nc\n");
}

// The stored "ntlm" selects the combo entry "NTLM", and Apply writes back the combo's text, so the
// key becomes "NTLM". ProxyAutoDetect is not written, because its checkbox is hidden.
TEST_F(SettingsFormTest, ProxyApplyWritesAndDeletesKeys) {
  TConfigManager::SetValue("ProxyAuth", "ntlm");
  TConfigManager::SetValue("ProxyHost", "proxy.example");
  {
    TSettingsForm form;
    EXPECT_EQ(form.edtProxyHost->text().toStdString(), "proxy.example");
    EXPECT_EQ(form.cmbProxyAuth->currentText().toStdString(), "NTLM");
    form.edtProxyPort->setText("3128");
    form.edtProxyUser->setText("user");
    form.edtProxyPass->setText("secret");
    QTest::mouseClick(form.btnProxyApply, Qt::LeftButton);
  }
  EXPECT_EQ(Value("ProxyHost"), "proxy.example");
  EXPECT_EQ(Value("ProxyPort"), "3128");
  EXPECT_EQ(Value("ProxyUser"), "user");
  EXPECT_EQ(Value("ProxyPass"), "secret");
  EXPECT_EQ(Value("ProxyAuth"), "NTLM");
  EXPECT_EQ(Value("ProxyAutoDetect"), "<none>");

  // "Negotiate" matches no combo entry, so the index is -1, and Apply then deletes ProxyAuth
  // instead of writing an empty value.
  TConfigManager::SetValue("ProxyAuth", "Negotiate");
  {
    TSettingsForm form;
    EXPECT_EQ(form.cmbProxyAuth->currentIndex(), -1);
    QTest::mouseClick(form.btnProxyApply, Qt::LeftButton);
  }
  EXPECT_EQ(Value("ProxyAuth"), "<none>");

  // Clear All deletes all six proxy keys, ProxyAutoDetect included, without a separate Apply.
  TConfigManager::SetValue("ProxyAutoDetect", "true");
  {
    TSettingsForm form;
    EXPECT_TRUE(form.chkProxyAutoDetect->isChecked());
    QTest::mouseClick(form.btnProxyClearAll, Qt::LeftButton);
  }
  for (const char* key :
       {"ProxyHost", "ProxyPort", "ProxyUser", "ProxyPass", "ProxyAuth", "ProxyAutoDetect"})
    EXPECT_EQ(Value(key), "<none>") << key;
}

TEST_F(SettingsFormTest, ProxyPortTakesDigitsOnly) {
  TSettingsForm form;
  // Of the typed "31a2" only the digits remain, giving "312".
  QTest::keyClicks(form.edtProxyPort, "31a2");
  EXPECT_EQ(form.edtProxyPort->text().toStdString(), "312");
}

// The stored password is never loaded into the field. Apply with the field empty keeps the stored
// value, a typed password replaces it, and Clear All followed by Apply deletes both the password
// and the vault path.
TEST_F(SettingsFormTest, VaultPasswordIsNeverShownAndOnlyATypedOneIsWritten) {
  TConfigManager::SetValue("VaultPassword", "stored-secret");
  {
    TSettingsForm form;
    EXPECT_TRUE(form.edtPFXPassword->text().isEmpty());
    QTest::mouseClick(form.btnSecCertCAApply, Qt::LeftButton);
  }
  EXPECT_EQ(Value("VaultPassword"), "stored-secret");
  {
    TSettingsForm form;
    QTest::keyClicks(form.edtPFXPassword, "typed");
    QTest::mouseClick(form.btnSecCertCAApply, Qt::LeftButton);
  }
  EXPECT_EQ(Value("VaultPassword"), "typed");
  {
    TSettingsForm form;
    QTest::mouseClick(form.btnSecCertCAClearAll, Qt::LeftButton);
    EXPECT_TRUE(form.edtPFXFilePath->text().isEmpty());
    QTest::mouseClick(form.btnSecCertCAApply, Qt::LeftButton);
  }
  EXPECT_EQ(Value("VaultPassword"), "<none>");
  EXPECT_EQ(Value("VaultFilePath"), "<none>");
}

// Every Add and Delete rewrites the san file at once in list order: adding two names gives two
// lines, and deleting row 0 leaves the second one.
TEST_F(SettingsFormTest, ExtraNamesRewriteTheSanFile) {
  TSettingsForm form;
  form.edtSAN->setText("printer.local");
  QTest::mouseClick(form.btnSecCertSANAdd, Qt::LeftButton);
  form.edtSAN->setText("10.1.2.3");
  QTest::mouseClick(form.btnSecCertSANAdd, Qt::LeftButton);
  EXPECT_EQ(ReadFile(home.ConfigFile("san")), "printer.local\n10.1.2.3\n");
  form.lstSAN->setCurrentRow(0);
  QTest::mouseClick(form.btnSecCertSANDelete, Qt::LeftButton);
  EXPECT_EQ(ReadFile(home.ConfigFile("san")), "10.1.2.3\n");
  QTest::mouseClick(form.btnSecCertSANClearAll, Qt::LeftButton);
  EXPECT_EQ(ReadFile(home.ConfigFile("san")), "");
}

TEST_F(SettingsFormTest, CipherRowsAreGradedAndDefaultsChecked) {
  TSettingsForm form;
  ASSERT_GT(form.lvCiphers->topLevelItemCount(), 0);
  EXPECT_EQ(form.lvCiphers->columnCount(), 4);
  EXPECT_EQ(form.lvCiphers->headerItem()->text(1).toStdString(), "Cipher Suite");
  EXPECT_EQ(form.lvCiphers->headerItem()->text(2).toStdString(), "Security Level");
  EXPECT_EQ(form.lvCiphers->headerItem()->text(3).toStdString(), "Level #");
  // Every row's level must lie in 1..6, the same range as the six entries of the minimum-level
  // combo checked below.
  for (int i = 0; i < form.lvCiphers->topLevelItemCount(); ++i) {
    auto* row = form.lvCiphers->topLevelItem(i);
    int level = row->text(3).toInt();
    EXPECT_GE(level, 1) << row->text(1).toStdString();
    EXPECT_LE(level, 6) << row->text(1).toStdString();
  }
  EXPECT_FALSE(CheckedSuites(form).empty()) << "the server's default suites are checked";
  // Those are forward-secret AEAD suites (TLS 1.3 or ECDHE with GCM or ChaCha20) only.
  for (const std::string& name : CheckedSuites(form)) {
    auto suite = FindCipherSuite(name);
    ASSERT_TRUE(suite) << name;
    // A checked default is accepted only when it is a TLS 1.3 suite, or an ECDHE suite with AEAD.
    EXPECT_TRUE(suite->tls13 || (suite->keyExchange == "ECDHE" && suite->aead)) << name;
  }
  EXPECT_EQ(form.cmbMinLevel->count(), 6);
  EXPECT_EQ(form.cmbMinLevel->currentIndex(), 0);
  EXPECT_EQ(form.lstSslTlsVersions->count(), 6);
}

TEST_F(SettingsFormTest, MinimumLevelAndSorting) {
  TSettingsForm form;
  form.cmbMinLevel->setCurrentIndex(4); // High (5)
  form.cmbMinLevelChange();
  for (int i = 0; i < form.lvCiphers->topLevelItemCount(); ++i) {
    auto* row = form.lvCiphers->topLevelItem(i);
    // After the minimum level is raised, a row is checked exactly when its level is at least 5: a
    // level 6 row checked, a level 4 row unchecked.
    EXPECT_EQ(row->checkState(0) == Qt::Checked, row->text(3).toInt() >= 5)
        << row->text(1).toStdString();
  }
  // The first click on the level column sorts it ascending, and a second click on the same column
  // reverses it.
  form.lvCiphersColumnClick(3);
  auto ascending = Levels(form);
  EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end()));
  form.lvCiphersColumnClick(3);
  auto descending = Levels(form);
  EXPECT_TRUE(std::is_sorted(descending.rbegin(), descending.rend()));
  // Guards against a tree whose levels are all equal, where both sort checks would pass without
  // any sorting.
  EXPECT_NE(ascending, descending);
  // Clicking the name column sorts the rows by name ascending, ignoring case, as the loop below
  // checks pair by pair.
  form.lvCiphersColumnClick(1);
  for (int i = 1; i < form.lvCiphers->topLevelItemCount(); ++i)
    EXPECT_LE(form.lvCiphers->topLevelItem(i - 1)->text(1).compare(
                  form.lvCiphers->topLevelItem(i)->text(1), Qt::CaseInsensitive),
              0);
}

// With SSL off, all suites unchecked and only TLS12 ticked, Apply closes the dialog as Accepted,
// sets ServerSettingsChanged, stores "TLS12" and stores CipherSuites as an empty string.
TEST_F(SettingsFormTest, ServerApplyStoresAndAsksForRestart) {
  TConfigManager::SetValue("UseSSL", "false");
  TSettingsForm form;
  EXPECT_FALSE(form.chkUseSSL->isChecked());
  EXPECT_FALSE(RowsEnabled(form));
  for (int i = 0; i < form.lvCiphers->topLevelItemCount(); ++i)
    form.lvCiphers->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
  for (int i = 0; i < form.lstSslTlsVersions->count(); ++i)
    form.lstSslTlsVersions->item(i)->setCheckState(
        form.lstSslTlsVersions->item(i)->text() == "TLS12" ? Qt::Checked : Qt::Unchecked);
  QTest::mouseClick(form.btnAdvOptionsServerApply, Qt::LeftButton);
  EXPECT_TRUE(form.ServerSettingsChanged);
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(Value("UseSSL"), "false");
  EXPECT_EQ(Value("SslTlsVersions"), "TLS12");
  EXPECT_EQ(Value("CipherSuites"), "") << "written empty, not deleted";

  // A fresh form reads the empty CipherSuites and shows the default suites checked, and turning
  // SSL on enables every row.
  TSettingsForm reopened;
  EXPECT_FALSE(CheckedSuites(reopened).empty()) << "an empty list shows the defaults";
  reopened.chkUseSSL->setChecked(true);
  EXPECT_TRUE(RowsEnabled(reopened));
}

TEST_F(SettingsFormTest, CipherColumnsFitTheirTextsAndASwitchedOffListStillScrolls) {
  TConfigManager::SetValue("UseSSL", "false");
  TSettingsForm form;
  form.show();
  QApplication::processEvents();
  QTreeWidget& list = *form.lvCiphers;
  // Header and row texts are measured with their own fonts, since the header font can differ from
  // the rows' font.
  const QFontMetrics header(list.header()->font()), rows(list.font());
  for (int column = 1; column <= 3; ++column) {
    SCOPED_TRACE(column);
    EXPECT_GE(list.columnWidth(column), header.horizontalAdvance(list.headerItem()->text(column)));
    for (int i = 0; i < list.topLevelItemCount(); ++i)
      EXPECT_GE(list.columnWidth(column),
                rows.horizontalAdvance(list.topLevelItem(i)->text(column)))
          << list.topLevelItem(i)->text(column).toStdString();
  }
  // ... and all of them within the list: nothing hides to the right of the scroll bar.
  int total = 0;
  // Column 0 is included in the sum, so the check also covers the check-box column, and the total
  // must fit the viewport with no horizontal scroll range.
  for (int column = 0; column <= 3; ++column)
    total += list.columnWidth(column);
  EXPECT_LE(total, list.viewport()->width());
  EXPECT_EQ(list.horizontalScrollBar()->maximum(), 0);
  // Switched off: the rows look disabled, the list still scrolls.
  EXPECT_FALSE(RowsEnabled(form));
  // The rows look disabled while the tree itself stays enabled, which is what lets the scroll bar
  // move below.
  EXPECT_TRUE(list.isEnabled());
  QScrollBar* bar = list.verticalScrollBar();
  // Needs more rows than fit in the viewport; otherwise the scroll check below would prove
  // nothing.
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum());
  EXPECT_EQ(bar->value(), bar->maximum());
  form.chkUseSSL->setChecked(true);
  EXPECT_TRUE(RowsEnabled(form));
}

// The pixels of `area` of the list that stand out from its most frequent colour: the text.
int InkIn(QTreeWidget& list, const QRect& area) {
  // The background is taken as the most frequent colour in the grabbed area. A pixel counts as ink
  // when the sum of its red, green and blue differences from that colour exceeds 96: on white
  // (255,255,255), black text differs by 765 and counts, while a light grey of (230,230,230)
  // differs by 75 and does not.
  QImage image = list.viewport()->grab(area).toImage();
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      ++counts[image.pixel(x, y)];
  // On a tie, max_element keeps the first maximum, which in this map is the colour with the lowest
  // QRgb value.
  QRgb background = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                      return a.second < b.second;
                    })->first;
  int ink = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      QRgb pixel = image.pixel(x, y);
      int distance = std::abs(qRed(pixel) - qRed(background)) +
                     std::abs(qGreen(pixel) - qGreen(background)) +
                     std::abs(qBlue(pixel) - qBlue(background));
      ink += distance > 96;
    }
  return ink;
}

// A row picked by mouse or keyboard shows its text, also after the form's tabs were changed.
TEST_F(SettingsFormTest, ASelectedCipherRowShowsItsText) {
  TSettingsForm form;
  form.show();
  QTreeWidget& list = *form.lvCiphers;
  // The page holding the list is found by ancestry instead of by a fixed tab index.
  QWidget* advanced = nullptr;
  for (int i = 0; i < form.pageControl->count(); ++i)
    if (form.pageControl->widget(i)->isAncestorOf(&list))
      advanced = form.pageControl->widget(i);
  ASSERT_NE(advanced, nullptr);
  form.pageControl->setCurrentWidget(advanced);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ASSERT_GT(list.topLevelItemCount(), 2);
  // The suite's name without the row's grid lines.
  auto nameArea = [&](int row) {
    return list.visualItemRect(list.topLevelItem(row))
        .intersected(QRect(list.header()->sectionPosition(TSettingsForm::colSuite), 0,
                           list.header()->sectionSize(TSettingsForm::colSuite), 1 << 20))
        .adjusted(2, 2, -2, -2);
  };
  const int unselected = InkIn(list, nameArea(0));
  // An unselected row must show more than 20 ink pixels, so that a blank row cannot pass the later
  // checks.
  ASSERT_GT(unselected, 20) << "an unselected row shows no text";

  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, nameArea(0).center());
  ASSERT_TRUE(list.topLevelItem(0)->isSelected());
  // Half of the unselected ink is the bar, so a change of colours on selection passes while a row
  // with no text fails.
  EXPECT_GT(InkIn(list, nameArea(0)), unselected / 2) << "the row picked by mouse is blank";

  list.setFocus();
  QTest::keyClick(&list, Qt::Key_Down);
  ASSERT_TRUE(list.topLevelItem(1)->isSelected());
  EXPECT_GT(InkIn(list, nameArea(1)), unselected / 2) << "the row picked by keyboard is blank";

  // Switching to the first tab and back re-shows the list, and the selected row must still show
  // its text.
  form.pageControl->setCurrentIndex(0);
  QApplication::processEvents();
  form.pageControl->setCurrentWidget(advanced);
  QApplication::processEvents();
  EXPECT_GT(InkIn(list, nameArea(1)), unselected / 2) << "the row is blank after a tab change";
}

} // namespace
