#pragma once
// What the menu and the settings form do when the user asks for the certificates anew.

class QWidget;

namespace pellion {

// Installs the certificates and tells the user how it went in a message box above `owner`
// (none: the tray menu).
void InstallCertificatesAndTell(QWidget* owner = nullptr);

} // namespace pellion
