/*
 * Runs the certificate installation and shows a message box above the owner with the success text
 * or the error text followed by the exception's message.
 */
#include "app/CertificateCommands.h"

#include <exception>

#include "core/Branding.h"
#include "app/LanguageStrings.h"
#include "platform/qt/QtMessageBox.h"
#include "server/CertificateInstaller.h"

namespace pellion {

void InstallCertificatesAndTell(QWidget* owner) {
  try {
    InstallCertificates();
    ShowMessageBox(owner, ProductName, UITexts.main.msgWSSInstalledCertsOK);
  } catch (const std::exception& error) {
    ShowMessageBox(owner, ProductName + "- Error",
                   UITexts.main.msgWSSInstalledCertsError + " " + error.what(), MessageIcon::Error);
  }
}

} // namespace pellion
