#include "app/CertificateCommands.h"

#include <exception>

#include "core/Branding.h"
#include "app/LanguageStrings.h"
#include "platform/MessageBox.h"
#include "server/CertificateInstaller.h"

namespace pellion {

void InstallCertificatesAndTell() {
  try {
    InstallCertificates();
    ShowMessageBox(ProductName, UITexts.main.msgWSSInstalledCertsOK);
  } catch (const std::exception& error) {
    ShowMessageBox(ProductName + "- Error",
                   UITexts.main.msgWSSInstalledCertsError + " " + error.what(), MessageIcon::Error);
  }
}

} // namespace pellion
