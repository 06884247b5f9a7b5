#pragma once
// What the menu and the settings form do when the user asks for the certificates anew.

namespace pellion {

// Installs the certificates and tells the user how it went in a message box.
void InstallCertificatesAndTell();

} // namespace pellion
