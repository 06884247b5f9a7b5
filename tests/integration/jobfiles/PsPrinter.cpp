#include "PsPrinter.h"

namespace pellion::test {

void SelectPpdQueue(TCUPSPrinter& printer, int dpi, const std::string& paper) {
  printer.SetPrinter(CupsdEnvironment::Get().PpdQueue());
  printer.AddOption("PageSize", paper);
  printer.AddOption("Resolution", std::to_string(dpi) + "dpi");
}

} // namespace pellion::test
