#include "app/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <thread>

#include "app/AgentApplication.h"
#include "app/AppImages.h"
#include "app/AppLogViewer.h"
#include "app/CertificateCommands.h"
#include "app/CommandLine.h"
#include "app/CommandLineSettings.h"
#include "app/HandlerTable.h"
#include "app/LanguageStrings.h"
#include "app/Log.h"
#include "app/QuitSignals.h"
#include "app/SiteManager.h"
#include "app/WhiteListForm.h"
#include "core/Branding.h"
#include "core/ConfigManager.h"
#include "core/ServerSettings.h"
#include "core/Utils.h"
#include "platform/JsonWriter.h"
#include "platform/MainThread.h"
#include "platform/MessageBox.h"
#include "platform/TempFiles.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "printing/dialogs/DialogWidgets.h"
#include "printing/dialogs/Modality.h"
#include "printing/dialogs/PrintersDlgs.h"
#include "printing/jobs/JobFolderSweep.h"
#include "server/CertificateAuthority.h"
#include "server/CertificateInstaller.h"
#include "server/InfoPaths.h"
#include "server/MasterSatelliteThread.h"
#include "server/ServerThread.h"
#include "server/SiteLists.h"
#include "server/SubscriberManager.h"
#include "server/TlsSettings.h"
#include "server/Vault.h"

namespace pellion {

namespace {
// The About box as designed: its picture's size, the text's place on it and its font height.
constexpr QSize kAboutSize{500, 300};
constexpr QRect kAboutText{255, 88, 233, 104};
constexpr int kAboutFontPixels = 13;

const char* const kTrayImages[] = {"TRAYICON_ONLINE", "TRAYICON_DOWNLOAD", "TRAYICON_OFFLINE"};
constexpr int kTrayOnline = 0;
constexpr int kTrayDownload = 1;
constexpr int kTrayOffline = 2;

QAction* NewAction(QMenu* menu, const char* name) {
  auto* action = menu->addAction(QString());
  action->setObjectName(name);
  return action;
}

// How long Quit gives the pages of the forms it closed to receive their answers, and how often
// it looks whether they have.
constexpr std::chrono::milliseconds kAnswersWait{3000};
constexpr std::chrono::milliseconds kAnswersCheck{20};
// The answers count as gone once nothing is queued for any page at this many checks in a row
// (an answer is queued just after its form's caller has stopped waiting).
constexpr int kAnswersGoneChecks = 3;

// An exit() from inside a library while the server runs (the GUI toolkit's when the display has
// gone) ends the agent as Quit does.
TMainForm* formAtExit = nullptr;
void QuitAtExit() {
  if (formAtExit)
    formAtExit->QuitWithoutDisplay();
}

std::string ProgramFolder() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.parent_path().string() + "/";
}
} // namespace

TMainForm::TMainForm(QWidget* parent)
    : QDialog(parent), port_(static_cast<uint16_t>(DefaultPort)), router_(CreateHandlerRouter()) {
  setObjectName("MainForm");
  sitePrompts_ = std::make_unique<TSitePrompts>(
      [this](const std::shared_ptr<IWebSocketConnection>& connection, std::string& firstText) {
        AcceptPage(connection, firstText);
      });
  BuildForm();
  BuildTrayMenu();
  setToolTip(Q(ProductName));
  setWindowTitle(Q(ProductName));
  TrayIcon1->setToolTip(Q(ProductName + " " + GetAppVersionShort()));
}

TMainForm::~TMainForm() {
  formAtExit = nullptr;
  CloseThreads();
}

void TMainForm::BuildForm() {
  ModalToItsOwnerOnly(this);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint |
                 Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint);
  setAutoFillBackground(true);
  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  setPalette(white);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  // The picture follows the box's size (smaller only on a screen without room for it).
  Image1->setScaledContents(true);
  Image1->installEventFilter(this);

  lblAbout = new QLabel(this);
  lblAbout->setObjectName("lblAbout");
  lblAbout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lblAbout->setWordWrap(true);
  lblAbout->setTextFormat(Qt::PlainText);
  lblAbout->installEventFilter(this);
  FitAboutBox();
  RefitWhenFramed(this, [this] { FitAboutBox(); });
}

// The designed box where the screen has room for it; on a smaller screen (or at a larger scale)
// the whole box shrinks in proportion, picture, text and all.
void TMainForm::FitAboutBox() {
  const QSize room = RoomOnScreen(this);
  const double scale = std::min({1.0, double(room.width()) / kAboutSize.width(),
                                 double(room.height()) / kAboutSize.height()});
  auto scaled = [scale](int length) { return std::max(1, int(std::floor(length * scale))); };
  const QSize size(scaled(kAboutSize.width()), scaled(kAboutSize.height()));
  setFixedSize(size);
  Image1->setGeometry(QRect(QPoint(0, 0), size));
  lblAbout->setGeometry(scaled(kAboutText.left()), scaled(kAboutText.top()),
                        scaled(kAboutText.width()), scaled(kAboutText.height()));
  QFont aboutFont = lblAbout->font();
  aboutFont.setPixelSize(scaled(kAboutFontPixels));
  lblAbout->setFont(aboutFont);
  KeepOnScreen(this);
}

void TMainForm::BuildTrayMenu() {
  TrayIcon1 = new QSystemTrayIcon(this);
  TrayIcon1->setObjectName("TrayIcon1");
  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");

  InstanceTypeMenu = NewAction(PopupMenu1, "InstanceTypeMenu");
  InstanceTypeMenu->setText("Worker");
  InstanceTypeMenu->setEnabled(false);
  VersionMenu = NewAction(PopupMenu1, "VersionMenu");
  VersionMenu->setEnabled(false);
  srvStatusMenu = NewAction(PopupMenu1, "srvStatusMenu");
  srvStatusMenu->setEnabled(false);
  srvStatusMenu->setCheckable(true);
  PopupMenu1->addSeparator();
  About = NewAction(PopupMenu1, "About");
  sitesMgrMenuItm = NewAction(PopupMenu1, "sitesMgrMenuItm");
  viewLogsMenu = NewAction(PopupMenu1, "viewLogsMenu");
  ReconfigCertsItem = NewAction(PopupMenu1, "ReconfigCertsItem");
  ReconfigCertsItem->setText("Reconfigure SSL Certificates...");
  ReconfigCertsItem->setVisible(false);
  PopupMenu1->addSeparator();
  AutoRestartItem = NewAction(PopupMenu1, "AutoRestartItem");
  AutoRestartItem->setText("Autostart");
  AutoRestartItem->setCheckable(true);
  ExitItem = NewAction(PopupMenu1, "ExitItem");

  TrayIcon1->setContextMenu(PopupMenu1);
  // A plain click opens the menu as well: the tray icon has nothing else to offer.
  connect(TrayIcon1, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
              PopupMenu1->popup(QCursor::pos());
          });

  connect(About, &QAction::triggered, this, [this] { AboutClick(); });
  connect(sitesMgrMenuItm, &QAction::triggered, this, [this] { sitesMgrMenuItmClick(); });
  connect(viewLogsMenu, &QAction::triggered, this, [this] { viewLogsMenuClick(); });
  connect(ReconfigCertsItem, &QAction::triggered, this, [this] { ReconfigCertsItemClick(); });
  connect(AutoRestartItem, &QAction::triggered, this, [this] { AutoRestartItemClick(); });
  connect(ExitItem, &QAction::triggered, this, [this] { ExitItemClick(); });
}

std::optional<int> TMainForm::FormCreate() {
  TAgentApplication::SetExceptionHandler(
      [this](const std::exception* exception) { HandleAppException(exception); });
  try {
    TConfigManager::Initialize();
    LoadLanguage(GetSystemLanguage());
    if (IsRightToLeft)
      setLayoutDirection(Qt::RightToLeft);
    LoadImagesAndCaptions();
    logger_ = SetupLog(GetCommandLine().ProgramPath(), logPath_);
    SetAppLog(logger_);
    if (auto exitCode = ActOnCommandLine())
      return exitCode;
    SetUpTrayMenu();
    // Documents of jobs that an earlier run of this user left behind (it ended without
    // cleaning up); the single-instance guard is held, so none of them is in use.
    RemoveJobFoldersOfThisUser(SystemTempFolder());
    StartServer();
    quitSignals_ = std::make_unique<TQuitSignals>([this](int) { Quit(); });
    formAtExit = this;
    std::atexit(QuitAtExit);
  } catch (const std::exception& error) {
    ReportFatal(error.what());
    return 1;
  }
  return std::nullopt;
}

std::optional<int> TMainForm::ActOnCommandLine() {
  const auto& commandLine = GetCommandLine();
  if (commandLine.HasOption('v', "version")) {
    std::printf("%s\n", GetAppVersion().c_str());
    std::fflush(stdout);
    return 0;
  }
  if (commandLine.HasOption('c', "reinstall-certificates")) {
    InstallCertificates();
    return 0;
  }
  if (commandLine.HasOption('d', "debug") && logger_)
    logger_->Activate();
  if (!std::filesystem::exists(GetVaultFilePath()))
    InstallCertificates();
  auto edits = ApplyCommandLineSettings(commandLine);
  if (!edits.empty()) {
    if (commandLine.HasOption(0, "verbose"))
      std::fputs(CommandLineSettingsReport(edits).c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  try {
    port_ = PortFromSetting(port_);
  } catch (const std::exception& error) {
    LogError(std::string("Error trying to change server port: ") + error.what());
  }
  return std::nullopt;
}

uint16_t TMainForm::PortFromSetting(uint16_t current) {
  return ReadMasterPort(current);
}

void TMainForm::LoadImagesAndCaptions() {
  InstanceTypeMenu->setText("Worker");
  Image1->setPixmap(LoadImageResource("ABOUT_BACK"));
  SetTrayImage(kTrayOffline);
  setWindowIcon(ProgramIcon());
  About->setText(Q(UITexts.main.sysMenuAbout + " " + ProductName));
  QApplication::setApplicationName(Q(ProductName));
  lblAbout->setText(Q(ProductName + "\n" + UITexts.main.sysMenuVersion + " " + GetAppVersion() +
                      "\n\n" + CompanyName + "\n" + WebSite));
}

void TMainForm::SetUpTrayMenu() {
  AutoRestartItem->setChecked(TConfigManager::GetValue("AutoRestart", true));
  VersionMenu->setText(Q(UITexts.main.sysMenuVersion + ": " + GetAppVersion()));
  viewLogsMenu->setVisible(true);
  ReconfigCertsItem->setVisible(false);
  ExitItem->setText(Q(UITexts.main.sysMenuQuit));
  viewLogsMenu->setText(Q(UITexts.main.sysMenuLogs));
  sitesMgrMenuItm->setText(Q(UITexts.main.sysMenuSettings));
  ShowTray();
}

void TMainForm::ShowTray() {
  // Shown even with no notification area yet: the icon goes into the first one that appears
  // (a panel that starts after the agent, or one that is restarted), whenever that is.
  TrayIcon1->show();
  if (QSystemTrayIcon::isSystemTrayAvailable())
    return;
  // Pages need the server, not the icon: without a notification area it runs all the same.
  if (!trayAbsentNoted_) {
    trayAbsentNoted_ = true;
    if (logger_)
      logger_->Warning("No system tray is available yet: the tray icon appears once there is one");
  }
}

void TMainForm::SetTrayImage(int index) {
  TrayIcon1->setIcon(QIcon(LoadImageResource(kTrayImages[index])));
}

void TMainForm::StartServer() {
  CloseThreads();
  auto listener = std::make_shared<THTTPSServerListeningThread>(port_);

  FCertStorage = getCertificateStorage();
  CAStorage = getCertificateStorage();
  TCertificate serverCertificate = CreateServerCertificate(FCertStorage->Certificate(0));
  FCertStorage->Remove(0);
  FCertStorage->Add(std::move(serverCertificate));

  listener->Events.OnConnect =
      [this](const std::string& origin, const std::shared_ptr<IWebSocketConnection>& connection,
             std::string& firstText) { return ServerConnect(origin, connection, firstText); };
  listener->Events.OnStatus = [this](TServerStatus status) {
    ServerStatus(static_cast<int>(status));
  };
  listener->Events.OnInstanceType = [this](bool isMaster) { ServerInstanceType(isMaster); };
  listener->Events.OnMasterPortProblem = [this](const std::string& problem) {
    ServerMasterPortProblem(problem);
  };
  listener->Events.OnLog = [this](const std::string& text) { ServerLog(text); };
  listener->ApplicationFolder = ProgramFolder();
  listener->UseTLS = ReadUseSSL();
  std::string versions = ReadSslTlsVersions();
  if (!versions.empty())
    listener->SslTlsVersions = ParseSslTlsVersions(versions);
  listener->CipherSuites = ReadCipherSuites();
  listener->CertStorage = CredentialsOf(*FCertStorage);
  listener_ = listener;
  listener_->Start();
  router_->StartAll(CapabilityHost());
}

TCapabilityHost TMainForm::CapabilityHost() {
  TCapabilityHost host;
  host.LogError = [this](const std::string& text) { LogError(text); };
  host.RunStopStep = [this](const char* prefix, const std::function<void()>& step) {
    CloseStep(prefix, [&] { WaitForStop(step); });
  };
  return host;
}

void TMainForm::CloseStep(const char* prefix, const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& error) {
    LogError(prefix + std::string(error.what()));
  } catch (...) {
    LogError(prefix + std::string("unknown error"));
  }
}

// `stop` runs on a thread of its own while the caller keeps serving main-thread hand-overs: the
// thread waited for may itself be waiting on the main thread. Without a display there is nothing
// to serve (the hand-over is shut down) and the GUI's event loop must not run.
void TMainForm::WaitForStop(const std::function<void()>& stop) {
  std::exception_ptr failure;
  Thread stopper([&] {
    try {
      stop();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (displayGone_)
    stopper.Join();
  else
    JoinServingMainThread(stopper);
  if (failure)
    std::rethrow_exception(failure);
}

void TMainForm::CloseThreads() {
  CloseStep("CloseThreads ServerThread: ", [this] {
    auto listener = std::move(listener_);
    if (listener)
      WaitForStop([&] { listener->Stop(); });
  });
  router_->StopAll(CapabilityHost());
  FCertStorage.reset();
  CAStorage.reset();
}

TConnectAnswer TMainForm::ServerConnect(const std::string& origin,
                                        const std::shared_ptr<IWebSocketConnection>& connection,
                                        std::string& firstText) {
  switch (ClassifyInfoPath(connection->RequestPath())) {
  case TInfoPath::ClientAppInfo:
    firstText = WriteJson(GetAboutJSON());
    return true;
  case TInfoPath::Instances:
    firstText = listener_ ? WriteJson(listener_->GetInstancesJSON()) : "[]";
    return true;
  case TInfoPath::WorkerInstance:
    firstText = listener_ ? WriteJson(listener_->GetWorkerInstanceJSON(*connection)) : "{}";
    return true;
  case TInfoPath::None:
    break;
  }

  switch (CheckOrigin(origin)) {
  case sdAllowed:
    AcceptPage(connection, firstText);
    return true;
  case sdBlocked:
    return false;
  default:
    // Nobody could answer a prompt on the offscreen platform: the page would wait for ever.
    if (!HasScreen()) {
      NoteUnaskableSite(origin);
      return false;
    }
    return TConnectAnswer(sitePrompts_->Ask(origin, connection));
  }
}

void TMainForm::NoteUnaskableSite(const std::string& origin) {
  if (unaskableSiteNoted_ || !logger_)
    return;
  unaskableSiteNoted_ = true;
  logger_->Warning("There is no display to ask whether a site may connect: sites that are "
                   "neither allowed nor blocked are refused (the first: " +
                   LogSafeText(origin) +
                   "). Without a display, allow sites beforehand in the allow list file " +
                   AllowListPath() + ".");
}

void TMainForm::AcceptPage(const std::shared_ptr<IWebSocketConnection>& connection,
                           std::string& firstText) {
  Json first = Json::object();
  first["version"] = GetAppVersion();
  first["connection"] = "CONNECTED";
  firstText = WriteJson(first);
  auto dispatcher = TSubscriberManager::Create(this, logger_, connection, router_);
  std::erase_if(pages_, [](const auto& page) { return page.expired(); });
  pages_.push_back(connection);
  // The dispatcher may outlive a restart of the listener: it asks for the instances only while
  // that listener is still there.
  std::weak_ptr<THTTPSServerListeningThread> listener = listener_;
  dispatcher->Instances = [listener] {
    auto alive = listener.lock();
    return alive ? alive->GetInstancesJSON() : Json::array();
  };
}

void TMainForm::ServerStatus(int status) {
  switch (status) {
  case ssWaiting:
    // Reported before the listener has bound its own port: the configured master port is the
    // one the user knows.
    srvStatusMenu->setText(Q(InsertPort(UITexts.main.sysMenuWSSWaiting, std::to_string(port_))));
    SetTrayImage(kTrayOffline);
    break;
  case ssListening: {
    int ownPort = listener_ ? listener_->OwnPort() : 0;
    srvStatusMenu->setText(Q(InsertPort(UITexts.main.sysMenuWSSPort, std::to_string(ownPort)) +
                             " - " + GetHostName()));
    srvStatusMenu->setChecked(true);
    SetTrayImage(kTrayOnline);
    break;
  }
  case ssDownloading:
    srvStatusMenu->setText(Q(UITexts.main.sysMenuWSSDownloadingData));
    SetTrayImage(kTrayDownload);
    break;
  default:
    return;
  }
  lastStatus_ = status;
  std::string toolTip = ProductName + " " + GetAppVersionShort();
  if (!masterPortProblem_.empty()) {
    srvStatusMenu->setText(Q(masterPortProblem_));
    srvStatusMenu->setChecked(false);
    SetTrayImage(kTrayOffline);
    toolTip += "\n" + masterPortProblem_;
  }
  TrayIcon1->setToolTip(Q(toolTip));
}

void TMainForm::ServerMasterPortProblem(const std::string& problem) {
  masterPortProblem_ = problem;
  ServerStatus(lastStatus_);
}

void TMainForm::ServerInstanceType(bool isMaster) {
  InstanceTypeMenu->setText(isMaster ? "Master" : "Worker");
}

void TMainForm::ServerLog(const std::string& text) {
  if (logger_)
    logger_->Error("Main Server - " + text);
}

void TMainForm::LogError(const std::string& text) {
  if (logger_)
    logger_->Error(text);
}

void TMainForm::ReportFatal(const std::string& text) {
  ShowMessageBox(ProductName, text, MessageIcon::Error);
}

void TMainForm::HandleAppException(const std::exception* exception) {
  pellion::HandleAppException(exception);
  QCoreApplication::exit(1);
}

void TMainForm::AboutClick() {
  FitAboutBox();
  try {
    exec();
  } catch (...) {
    // A failure inside the About box's own loop must not take the agent down.
  }
}

void TMainForm::EndAboutBox() {
  if (isVisible())
    done(QDialog::Accepted);
}

void TMainForm::mousePressEvent(QMouseEvent* event) {
  EndAboutBox();
  event->accept();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == Image1 || watched == lblAbout) && event->type() == QEvent::MouseButtonPress) {
    EndAboutBox();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

void TMainForm::sitesMgrMenuItmClick() {
  bool restart = false;
  {
    TSettingsForm settings(this);
    settings.exec();
    restart = settings.ServerSettingsChanged;
  }
  if (!restart)
    return;
  try {
    StartServer();
  } catch (const std::exception& error) {
    ReportFatal(error.what());
    CloseThreads();
    QCoreApplication::exit(1);
  }
}

void TMainForm::viewLogsMenuClick() {
  TAppLogViewer viewer(LogBaseName(GetCommandLine().ProgramPath()), logPath_);
  viewer.Open();
}

void TMainForm::ReconfigCertsItemClick() {
  InstallCertificatesAndTell();
}

void TMainForm::AutoRestartItemClick() {
  // The menu has already toggled its check mark; the stored value decides.
  bool value = !TConfigManager::GetValue("AutoRestart", true);
  TConfigManager::SetValue("AutoRestart", value);
  AutoRestartItem->setChecked(value);
}

void TMainForm::ExitItemClick() {
  Quit();
}

void TMainForm::BeginQuit(bool closeForms) {
  quitting_ = true;
  // Callers waiting on the GUI thread are released and nothing new is handed to it: a print
  // dialog's caller then closes its dialog as cancelled.
  if (HasMainThread())
    GetMainThread().BeginShutdown();
  sitePrompts_->RefuseAll(closeForms);
}

void TMainForm::Quit() {
  if (quitting_)
    return;
  ExitItem->setEnabled(false);
  ExitItem->setText(Q(UITexts.main.sysMenuWSSClosing));
  BeginQuit(true);
  CloseOpenForms();
  // A form's loop ends only once this call has returned to it: the rest follows in the main
  // loop, after the answers have left.
  const auto deadline = std::chrono::steady_clock::now() + kAnswersWait;
  auto* finish = new QTimer(this);
  finish->setInterval(kAnswersCheck);
  connect(finish, &QTimer::timeout, this, [this, finish, deadline] {
    const bool late = std::chrono::steady_clock::now() >= deadline;
    if (!late && (QThread::currentThread()->loopLevel() > 1 || !AnswersGone()))
      return;
    finish->stop();
    EndProcess();
  });
  finish->start();
}

void TMainForm::CloseOpenForms() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* form = qobject_cast<QDialog*>(window);
    if (form && form->isVisible())
      form->reject();
  }
}

bool TMainForm::AnswersGone() {
  bool queued = TPrintDialogService::CallsWaiting() > 0;
  for (const auto& page : pages_) {
    auto connection = std::dynamic_pointer_cast<THTTPSServerThread>(page.lock());
    if (connection && connection->PendingCount() > 0)
      queued = true;
  }
  answersGoneChecks_ = queued ? 0 : answersGoneChecks_ + 1;
  return answersGoneChecks_ >= kAnswersGoneChecks;
}

void TMainForm::QuitWithoutDisplay() {
  formAtExit = nullptr;
  displayGone_ = true;
  if (logger_)
    logger_->Warning("The display has gone: the agent ends as on Quit");
  BeginQuit(false);
  TPrintDialogService::ForsakeAll();
  const auto deadline = std::chrono::steady_clock::now() + kAnswersWait;
  while (!AnswersGone() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(kAnswersCheck);
  EndProcess();
}

void TMainForm::EndProcess() {
  try {
    CloseThreads();
  } catch (...) {
    // Quitting goes on whatever failed on the way.
  }
  // What the stopped jobs kept on disk; no job of this user runs any more.
  RemoveJobFoldersOfThisUser(SystemTempFolder());
  std::fflush(nullptr);
  // Straight out: no static destructors while a connection thread that did not end in time
  // may still run.
  std::_Exit(kQuitExitCode);
}

} // namespace pellion
