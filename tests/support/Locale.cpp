/*
 * Builds a decimal-comma LC_NUMERIC: localedef compiles de_DE.UTF-8 into a temporary folder,
 * LOCPATH points the C library there, and setlocale switches to it. The destructor restores the
 * LC_NUMERIC saved first and removes LOCPATH.
 */
#include "support/Locale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "platform/Process.h"

namespace pellion::test {

DecimalCommaLocale::DecimalCommaLocale() {
  const char* current = std::setlocale(LC_NUMERIC, nullptr);
  // A null locale argument only queries; "C" stands in when nothing is reported.
  previous_ = current ? current : "C";
  std::string localedef = FindSystemProgram("localedef");
  if (localedef.empty())
    return;
  folder_ = std::make_unique<TempDir>("locale");
  ProcessOptions options;
  options.timeoutMs = 120000;
  // localedef exits 1 for mere warnings; the result is checked by setlocale below.
  RunProcess(localedef, {"-i", "de_DE", "-f", "UTF-8", *folder_ / "de_DE.UTF-8"}, options);
  setenv("LOCPATH", folder_->Path().c_str(), 1);
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
    return;
  char text[16];
  std::snprintf(text, sizeof text, "%.1f", 1.5);
  // Available only when printf really writes 1.5 as "1,5", so a locale that loaded but kept "."
  // counts as missing.
  available_ = std::string(text) == "1,5";
}

DecimalCommaLocale::~DecimalCommaLocale() {
  std::setlocale(LC_NUMERIC, previous_.c_str());
  unsetenv("LOCPATH");
}

} // namespace pellion::test
