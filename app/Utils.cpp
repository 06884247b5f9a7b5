#include "app/Utils.h"

#include "app/BrandingBuild.h"

namespace pellion {

std::string GetAppVersion() {
  return std::to_string(PELLION_BUILD_VERSION_MAJOR) + "." +
         std::to_string(PELLION_BUILD_VERSION_MINOR) + "." +
         std::to_string(PELLION_BUILD_VERSION_RELEASE) + "." +
         std::to_string(PELLION_BUILD_VERSION_BUILD);
}

std::string GetAppVersionShort() {
  return std::to_string(PELLION_BUILD_VERSION_MAJOR) + "." +
         std::to_string(PELLION_BUILD_VERSION_MINOR);
}

} // namespace pellion
