/*
 * Shows message boxes through QMessageBox when a real screen exists, and otherwise writes the
 * caption and text to standard error. ChooseQtPlatform must run before the application object
 * exists, because Qt reads QT_QPA_PLATFORM then. It picks offscreen when neither a platform nor a
 * display is set, and HasScreen later reports that as no screen.
 */
#include "platform/qt/QtMessageBox.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

namespace pellion {

bool HasScreen() {
  return QApplication::instance() && QGuiApplication::platformName() != "offscreen" &&
         QGuiApplication::platformName() != "minimal";
}

void ChooseQtPlatform() {
  auto empty = [](const char* name) {
    const char* value = std::getenv(name);
    return !value || !*value;
  };
  // An empty value counts as unset, so a QT_QPA_PLATFORM set to an empty string is overwritten
  // too.
  if (empty("QT_QPA_PLATFORM") && empty("DISPLAY") && empty("WAYLAND_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

MessageResult ShowMessageBox(const std::string& caption, const std::string& text, MessageIcon icon,
                             MessageButtons buttons) {
  return ShowMessageBox(nullptr, caption, text, icon, buttons);
}

MessageResult ShowMessageBox(QWidget* owner, const std::string& caption, const std::string& text,
                             MessageIcon icon, MessageButtons buttons) {
  // Without a screen nobody can answer, so the call returns as if the user agreed: Yes for a
  // Yes/No box, Ok otherwise.
  MessageResult fallback =
      buttons == MessageButtons::YesNo ? MessageResult::Yes : MessageResult::Ok;
  if (!HasScreen()) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return fallback;
  }
  // A window that stays on top would hide a box that belongs to nobody.
  QMessageBox box(owner ? owner : QApplication::activeModalWidget());
  // Modal to its owner only: the tray menu (and Quit) and the other forms stay in reach.
  box.setWindowModality(Qt::WindowModal);
  box.setWindowTitle(QString::fromStdString(caption));
  box.setText(QString::fromStdString(text));
  switch (icon) {
  case MessageIcon::Information:
    box.setIcon(QMessageBox::Information);
    break;
  case MessageIcon::Warning:
    box.setIcon(QMessageBox::Warning);
    break;
  case MessageIcon::Error:
    box.setIcon(QMessageBox::Critical);
    break;
  case MessageIcon::Question:
    box.setIcon(QMessageBox::Question);
    break;
  }
  switch (buttons) {
  case MessageButtons::Ok:
    box.setStandardButtons(QMessageBox::Ok);
    break;
  case MessageButtons::YesNo:
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    break;
  case MessageButtons::OkCancel:
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    break;
  }
  // Any result other than Yes, No or Cancel counts as Ok.
  switch (box.exec()) {
  case QMessageBox::Yes:
    return MessageResult::Yes;
  case QMessageBox::No:
    return MessageResult::No;
  case QMessageBox::Cancel:
    return MessageResult::Cancel;
  default:
    return MessageResult::Ok;
  }
}

} // namespace pellion
