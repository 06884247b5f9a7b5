#include "app/AppImages.h"

#include <QFile>

#include <algorithm>
#include <cctype>

#include "platform/AgentException.h"

// Resources compiled into a static library need a reference to be linked in.
static void InitImageResources() {
  Q_INIT_RESOURCE(pellion_images);
}

namespace pellion {

PELLION_EXCEPTION(EImageResource, EAgent);

QPixmap LoadImageResource(const std::string& name) {
  static const bool initialised = (InitImageResources(), true);
  (void)initialised;
  std::string file = name;
  std::transform(file.begin(), file.end(), file.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  QPixmap pixmap;
  if (!pixmap.load(QString::fromStdString(":/images/" + file + ".png")))
    throw EImageResource("Image resource not found: " + name);
  return pixmap;
}

QIcon ProgramIcon() {
  return QIcon(LoadImageResource("ORVA_ICO"));
}

} // namespace pellion
