/*
 * Points HOME and USER at a temporary home, derives the configuration folder only after those
 * setenv calls, creates it and writes both site lists there.
 */
#include "support/PrivateHome.h"

#include <cstdlib>
#include <filesystem>

#include "core/Branding.h"
#include "core/Utils.h"

namespace pellion::test {

PrivateHome::PrivateHome(const std::string& allowList, const std::string& blockList) {
  InitBrandingValues();
  setenv("USER", "pellion-test", 1);
  setenv("HOME", home_.Path().c_str(), 1);
  configFolder_ = GetHomeFolder() + GetConfigFolder();
  std::filesystem::create_directories(configFolder_);
  WriteFile(configFolder_ + "allow_list", allowList);
  WriteFile(configFolder_ + "block_list", blockList);
}

} // namespace pellion::test
