#include "app/AppImages.h"

#include <QFile>

#include <algorithm>
#include <cctype>

#include "platform/Text.h"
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
  std::string file = AsciiLowerCase(name);
  QPixmap pixmap;
  if (!pixmap.load(QString::fromStdString(":/images/" + file + ".png")))
    throw EImageResource("Image resource not found: " + name);
  return pixmap;
}

QIcon ProgramIcon() {
  return QIcon(LoadImageResource("ORVA_ICO"));
}

} // namespace pellion
