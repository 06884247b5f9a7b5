#pragma once
// The settings form: site lists, proxy, certificate vault and extra certificate names, and the
// server's TLS settings. Every Apply writes at once; only the server group asks for a restart.

#include <QDialog>
#include <QSize>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace pellion {

class TSettingsForm : public QDialog {
  Q_OBJECT
public:
  explicit TSettingsForm(QWidget* owner = nullptr);
  ~TSettingsForm() override;

  // True once the server group was applied: the caller restarts the server.
  bool ServerSettingsChanged = false;

  // Column indexes of the cipher suite list.
  enum { colCheck = 0, colSuite = 1, colLevelName = 2, colLevel = 3 };

  // Sites Manager
  void btnAddClick();
  void deleteBtnClick();
  void clearBtnClick();
  void pageControl1Change();
  // Proxy
  void btnProxyApply2Click();
  void btnProxyClearAll2Click();
  // Security Certificate
  void btnPFXOpenClick();
  void btnPFXClearAllClick();
  void btnPFXApplyClick();
  void btnAddSANClick();
  void btnDeleteSANClick();
  void btnClearAllSANClick();
  void btnGenServerCertClick();
  void btnOpenCurServerCertClick();
  // Advanced Options
  void chkUseSSLChange();
  void cmbMinLevelChange();
  void lvCiphersColumnClick(int column);
  void btnServerApplyClick();

  QTabWidget* pageControl = nullptr;
  // Sites Manager
  QLabel* lblSitesManagerTitle = nullptr;
  QTabWidget* pageControl1 = nullptr;
  QListWidget* lstAllowed = nullptr;
  QListWidget* lstBlocked = nullptr;
  QLineEdit* edtSite = nullptr;
  QPushButton* btnSitesManagerAdd = nullptr;
  QPushButton* btnSitesManagerDelete = nullptr;
  QPushButton* btnSitesManagerClearAll = nullptr;
  // Proxy
  QLineEdit* edtProxyHost = nullptr;
  QLineEdit* edtProxyPort = nullptr;
  QLineEdit* edtProxyUser = nullptr;
  QLineEdit* edtProxyPass = nullptr;
  QComboBox* cmbProxyAuth = nullptr;
  QCheckBox* chkProxyAutoDetect = nullptr;
  QPushButton* btnProxyClearAll = nullptr;
  QPushButton* btnProxyApply = nullptr;
  // Security Certificate
  QGroupBox* grpSecCertCA = nullptr;
  QLineEdit* edtPFXFilePath = nullptr;
  QPushButton* btnSecCertCAOpen = nullptr;
  QLabel* lblSecCertCAPFXPwd = nullptr;
  QLineEdit* edtPFXPassword = nullptr;
  QPushButton* btnSecCertCAClearAll = nullptr;
  QPushButton* btnSecCertCAApply = nullptr;
  QListWidget* lstSAN = nullptr;
  QLineEdit* edtSAN = nullptr;
  QPushButton* btnSecCertSANDelete = nullptr;
  QPushButton* btnSecCertSANClearAll = nullptr;
  QPushButton* btnSecCertSANAdd = nullptr;
  QPushButton* btnSecCertOpenCert = nullptr;
  QPushButton* btnSecCertGenCert = nullptr;
  // Advanced Options
  QCheckBox* chkUseSSL = nullptr;
  QListWidget* lstSslTlsVersions = nullptr;
  QComboBox* cmbMinLevel = nullptr;
  QTreeWidget* lvCiphers = nullptr;
  QPushButton* btnAdvOptionsServerApply = nullptr;

  int SortColumn() const { return sortColumn_; }
  bool SortDescending() const { return sortDescending_; }

protected:
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

private:
  // The pages' layout for the default texts.
  static constexpr QSize kDesignedSize{615, 447};
  // The pages, at the designed size or wider where a text of the language in use needs it.
  QWidget* content_ = nullptr;
  // The pages' size where the screen has room for it, less (the pages scroll) where not.
  void FitToScreen();
  // Places the controls so that every caption is whole (SettingsFormFit.cpp).
  void FitTexts();
  int SitesTitleWidth() const;
  int CipherListWidth() const;
  // The first field of the page shown takes the focus.
  void FocusFirstField();
  void StepPage(int step);
  void BuildSitesTab();
  void BuildProxyTab();
  void BuildCertificateTab();
  void BuildAdvancedTab();
  void FormCreate();
  void SetCaptions();
  void FillCipherSuites();
  void FillMinLevels();
  void FillVersions();
  void SortCiphers();
  QString LevelName(int level) const;

  QListWidget* ActiveSiteList() const;
  std::vector<std::string> ReadList(QListWidget* list);
  void WriteList(QListWidget* list, const std::vector<std::string>& lines);
  void SaveList(QListWidget* list);
  void LoadList(QListWidget* list);

  std::string sanListPath_;
  std::vector<QString> levelNames_;
  int sortColumn_ = colLevel;
  bool sortDescending_ = true;
  // The vault password is never shown: only a value the user typed (or cleared) is written.
  bool vaultPasswordEdited_ = false;
};

} // namespace pellion
