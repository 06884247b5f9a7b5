#pragma once
// The printer queries of the small-query handler, answered from CUPS.

namespace pellion {

// Installs the CUPS answers in place of the "no printers" ones (start-up; tests).
void InstallPrinterQueries();

} // namespace pellion
