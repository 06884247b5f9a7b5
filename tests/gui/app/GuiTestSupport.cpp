/*
 * ScopedHome points HOME at its own temporary folder and creates the per-user configuration folder
 * there. The destructor puts back the value HOME had before, and ConfigFile builds paths inside
 * that folder.
 */
#include "GuiTestSupport.h"

#include <cstdlib>
#include <filesystem>

#include "core/Utils.h"

namespace pellion::test {

ScopedHome::ScopedHome() {
  const char* old = std::getenv("HOME");
  oldHome_ = old ? old : "";
  setenv("HOME", home_.Path().c_str(), 1);
  std::filesystem::create_directories(home_.Path() + GetConfigFolder());
}

ScopedHome::~ScopedHome() {
  setenv("HOME", oldHome_.c_str(), 1);
}

std::string ScopedHome::ConfigFile(const std::string& name) const {
  return home_.Path() + GetConfigFolder() + name;
}

} // namespace pellion::test
