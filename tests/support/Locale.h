#pragma once
// A decimal-comma C locale for tests of locale-free number handling: de_DE.UTF-8 is compiled
// with localedef into a private folder (the machine may have no such locale installed).

#include <memory>
#include <string>

#include "support/TestSupport.h"

namespace pellion::test {

// While alive, LC_NUMERIC (of the C library, as Qt's setlocale would leave it) uses "," as the
// decimal separator; the previous LC_NUMERIC comes back at destruction. Available() is false
// when the locale could not be built (the test should then skip).
class DecimalCommaLocale {
public:
  DecimalCommaLocale();
  ~DecimalCommaLocale();
  DecimalCommaLocale(const DecimalCommaLocale&) = delete;
  DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;
  bool Available() const { return available_; }

private:
  std::unique_ptr<TempDir> folder_;
  std::string previous_;
  bool available_ = false;
};

} // namespace pellion::test
