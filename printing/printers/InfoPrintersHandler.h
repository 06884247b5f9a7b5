#pragma once
// The handler of the printer listings ("printers_list", "printers_complete_list"), the refresh
// ("refresh_printers") and the printer events ("on_printer_creation", "on_printer_modification",
// "on_printer_deletion"), which are not implemented and stay open until the page closes them.

#include <memory>
#include <string>

#include "server/Subscriber.h"

namespace pellion {

class TPrintersWatcher;

class TInfoPrintersHandler : public TSubscriber {
public:
  using TSubscriber::TSubscriber;
  void Execute() override;

  // The shared printers watcher, handed over by the printing capability; none when it did not
  // start.
  std::shared_ptr<TPrintersWatcher> PrintersWatcher;

  // Every CUPS destination, the default first ("locals only" filters nothing).
  static Json GetPrinterNames(bool localsOnly);
  // One object per printer (all of them when `printerName` is empty); a printer that cannot be
  // selected is {"name", "error"}, a detail that cannot be read is left out.
  static Json GetPrintersInfo(const std::string& printerName);

private:
  void MessageReceived(const TMessageObject& message, TMessageKind kind);
};

} // namespace pellion
