#pragma once
// A private home for tests of code that reads the per-user configuration folder (site lists,
// settings): HOME and USER point here and the folder exists, as start-up leaves it.

#include <string>

#include "support/TestSupport.h"

namespace pellion::test {

class PrivateHome {
public:
  // Writes the two site lists with the given contents.
  explicit PrivateHome(const std::string& allowList = "", const std::string& blockList = "");

  const std::string& Path() const { return home_.Path(); }
  // The per-user configuration folder, ending in "/".
  const std::string& ConfigFolder() const { return configFolder_; }

private:
  TempDir home_{"pellion-home"};
  std::string configFolder_;
};

} // namespace pellion::test
