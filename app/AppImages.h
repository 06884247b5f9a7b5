#pragma once
// The agent's own images by their resource names ("TRAYICON_ONLINE", "TRAYICON_DOWNLOAD",
// "TRAYICON_OFFLINE", "ORVA_ICO", "ABOUT_BACK"), drawn at build time.

#include <QIcon>
#include <QPixmap>

#include <string>

namespace pellion {

// Throws EAgent for a name that is not one of the agent's images.
QPixmap LoadImageResource(const std::string& name);
// The program icon ("ORVA_ICO") for window icons.
QIcon ProgramIcon();

} // namespace pellion
