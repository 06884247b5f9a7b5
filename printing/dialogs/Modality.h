#pragma once
// How the agent's forms are modal: to the window that owns them only (to nothing for a form
// without owner), never to the whole application, so that the tray icon's menu, and with it
// Quit, stays reachable while any form is open.

#include <QWidget>

namespace pellion {

// Before the form is shown.
inline void ModalToItsOwnerOnly(QWidget* form) {
  form->setWindowModality(Qt::WindowModal);
}

} // namespace pellion
