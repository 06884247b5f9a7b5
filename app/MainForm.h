#pragma once
// The tray main form: the agent's one window (shown only as the About box), the tray icon with
// its menu, and the owner of the server and everything else long-lived.

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/SitePrompts.h"
#include "platform/crypto/Certificate.h"
#include "server/HandlerRouter.h"

class QAction;
class QLabel;
class QMenu;
class QSystemTrayIcon;

namespace pellion {

class IWebSocketConnection;
class TEventLog;
class THTTPSServerListeningThread;
class TQuitSignals;

// Reported by the listener: waiting for its port, listening, a binary message arriving.
enum TServerStatusCode : int { ssWaiting = 0, ssListening = 1, ssDownloading = 2 };

// The exit code of a run that ended through the tray menu's Quit.
constexpr int kQuitExitCode = 200;

class TMainForm : public QDialog {
  Q_OBJECT
public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // The rest of the start-up. Returns an exit code when the process is to end now.
  std::optional<int> FormCreate();

  // Stops and starts the server with the current settings (also the restart).
  void StartServer();
  // Stops the listener and its connections, the watchers, and frees the certificates. Serves
  // main-thread hand-overs while it waits, so a thread waiting on the main thread can end.
  void CloseThreads();

  // Listener callbacks; the listener calls them on the main thread. A site on neither list is
  // answered later, by the one prompt open for that site.
  TConnectAnswer ServerConnect(const std::string& origin,
                               const std::shared_ptr<IWebSocketConnection>& connection,
                               std::string& firstText);
  void ServerStatus(int status);
  void ServerInstanceType(bool isMaster);
  void ServerLog(const std::string& text);
  // The master port is held by a program that is not an agent (empty: no longer): the status
  // item, the tray image and the tooltip show it while it lasts.
  void ServerMasterPortProblem(const std::string& problem);

  // Menu actions.
  void AboutClick();
  void sitesMgrMenuItmClick();
  void viewLogsMenuClick();
  void ReconfigCertsItemClick();
  void AutoRestartItemClick();
  void ExitItemClick();

  // Quit, also on SIGTERM and SIGHUP: every open form closes as cancelled (its page gets the
  // cancel reply or error), the pages are given a moment to receive those answers, then the
  // server stops, the job folders go and the process ends with kQuitExitCode. The rest runs once
  // the forms' own loops have ended.
  void Quit();
  // The same when the GUI cannot be used any more (the display has gone): no form is touched.
  // Does not return.
  [[noreturn]] void QuitWithoutDisplay();

  // Images, icons and the captions that follow the UI language.
  void LoadImagesAndCaptions();
  // The tray menu from the settings and UI texts; shows the tray icon when a tray is there.
  void SetUpTrayMenu();

  uint16_t Port() const { return port_; }
  bool ServerRunning() const { return listener_ != nullptr; }
  // The capabilities every accepted page's dispatcher routes to; started with the server.
  const THandlerRouter& Handlers() const { return *router_; }
  const std::shared_ptr<TEventLog>& FLogger() const { return logger_; }
  // The master port from the setting "Port"; values outside 1..65535 give the default port.
  static uint16_t PortFromSetting(uint16_t current);

  // Controls, named as the menu items and form controls they are.
  QLabel* Image1 = nullptr;
  QLabel* lblAbout = nullptr;
  QSystemTrayIcon* TrayIcon1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* InstanceTypeMenu = nullptr;
  QAction* VersionMenu = nullptr;
  QAction* srvStatusMenu = nullptr;
  QAction* About = nullptr;
  QAction* sitesMgrMenuItm = nullptr;
  QAction* viewLogsMenu = nullptr;
  QAction* ReconfigCertsItem = nullptr;
  QAction* AutoRestartItem = nullptr;
  QAction* ExitItem = nullptr;

protected:
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void BuildForm();
  void BuildTrayMenu();
  void SetTrayImage(int index);
  void ShowTray();
  void EndAboutBox();
  void FitAboutBox();
  void LogError(const std::string& text);
  TCapabilityHost CapabilityHost();
  // Runs one step of CloseThreads; a failure is logged with the prefix and the next step runs.
  void CloseStep(const char* prefix, const std::function<void()>& step);
  void HandleAppException(const std::exception* exception);
  // A start-up or server start error: the message box, then the application ends.
  void ReportFatal(const std::string& text);
  std::optional<int> ActOnCommandLine();
  // An accepted page: its first frame and its dispatcher.
  void AcceptPage(const std::shared_ptr<IWebSocketConnection>& connection, std::string& firstText);
  // A site that nobody can be asked about (no display) is refused; the log says so once.
  void NoteUnaskableSite(const std::string& origin);
  // Quit's first step: no more hand-overs to the GUI, every question answered no.
  void BeginQuit(bool closeForms);
  void CloseOpenForms();
  // The answers of the forms closed at Quit have left for their pages (or nobody waits).
  bool AnswersGone();
  [[noreturn]] void EndProcess();
  // Runs `stop` (which waits for threads) while the GUI thread keeps serving hand-overs, or
  // plainly once the display has gone.
  void WaitForStop(const std::function<void()>& stop);

  uint16_t port_;
  std::shared_ptr<TEventLog> logger_;
  std::string logPath_;
  std::shared_ptr<THTTPSServerListeningThread> listener_;
  std::shared_ptr<THandlerRouter> router_;
  std::optional<TCertificateStorage> CAStorage;
  std::optional<TCertificateStorage> FCertStorage;
  bool trayAbsentNoted_ = false;
  bool unaskableSiteNoted_ = false;
  std::unique_ptr<TSitePrompts> sitePrompts_;
  int lastStatus_ = ssWaiting;
  std::string masterPortProblem_;
  // The connections of accepted pages, to see that their last replies have left.
  std::vector<std::weak_ptr<IWebSocketConnection>> pages_;
  std::unique_ptr<TQuitSignals> quitSignals_;
  bool quitting_ = false;
  bool displayGone_ = false;
  int answersGoneChecks_ = 0;
};

} // namespace pellion
