/*
 * Answers the page's printer requests by driving a TCUPSPrinter. Execute dispatches on the message
 * type, reads optional request members with their defaults, and sends each successful reply as
 * {"result": ...}. For the complete list, one printer object is selected in turn for every name.
 * Its details are gathered one at a time, so a failing detail costs only its own key. The event
 * types install a message callback that finishes the handler when a text message carries "close":
 * true.
 */
#include "printing/printers/InfoPrintersHandler.h"

#include <functional>

#include "printing/printers/OSPrinters.h"
#include "printing/printers/PrinterQueries.h"
#include "printing/printers/PrintersWatcher.h"
#include "server/MessageTypes.h"

namespace pellion {

namespace {

// The member's value when it has the JSON type the request defines, else the default.
template <typename T>
T Member(const Json& data, const char* key, T defaultValue, bool (Json::*isType)() const) {
  // A member of the wrong type, such as "locals_only": "yes", gives the default rather than an
  // error. A request that is not an object also gives the default.
  if (data.is_object() && data.contains(key) && (data[key].*isType)())
    return data[key].get<T>();
  return defaultValue;
}

Json Names(const TStringList& list) {
  Json names = Json::array();
  for (const std::string& name : list)
    names.push_back(name);
  return names;
}

Json DescribePrinter(TCUPSPrinter& printer, const std::string& name,
                     const std::string& defaultName) {
  Json entry = Json::object();
  try {
    // Selection errors, such as an unknown name, become the entry's "error" text instead of ending
    // the whole listing.
    printer.SetPrinter(name);
    // An empty printer list selects nothing and raises nothing.
    if (printer.GetPrinterName().empty())
      throw EPrinter("Printer \"" + name + "\" doesn't exist.");
  } catch (const std::exception& error) {
    entry["name"] = name;
    entry["error"] = error.what();
    return entry;
  }
  // The name reported after selection is used both for the entry and for the comparison with the
  // default name.
  const std::string selected = printer.GetPrinterName();
  entry["name"] = selected;
  // A detail that cannot be read is left out; the next one follows.
  auto add = [&](const char* key, const std::function<Json()>& value) {
    // Any std::exception from one detail leaves its key absent, and the following details are
    // still read.
    try {
      entry[key] = value();
    } catch (const std::exception&) {
    }
  };
  add("default", [&] { return Json(selected == defaultName); });
  add("XDPI", [&] { return Json(printer.GetXDPI()); });
  add("YDPI", [&] { return Json(printer.GetYDPI()); });
  // isLocal and isNetwork each read printer-type on their own, so they are opposites whenever both
  // reads succeed.
  add("isLocal", [&] { return Json(printer.GetPrinterType() == ptLocal); });
  add("isNetwork", [&] { return Json(printer.GetPrinterType() != ptLocal); });
  // Only a stopped printer counts as disconnected; an unknown state counts as connected.
  add("connected", [&] { return Json(printer.DoGetPrinterState() != psStopped); });
  add("BIDIEnabled", [] { return Json(false); });
  add("trays", [&] { return Names(printer.GetSupportedBins()); });
  add("papers", [&] { return Names(printer.GetPaperSize().GetSupportedPapers()); });
  add("isShared", [&] { return Json(printer.GetIsShared()); });
  add("port", [&] { return Json(printer.DoGetPrinterPort()); });
  add("duplex", [&] {
    // TCUPSPrinter::DoGetDuplex returns only 1 or 2, so for this printer only a duplex-capable PPD
    // makes the value true.
    int32_t duplex = printer.DoGetDuplex();
    return Json(duplex == 2 || duplex == 3);
  });
  // Custom paper counts as supported only when the returned count is positive.
  add("customPaperSupport", [&] { return Json(PrinterHasCustomPaper(printer) > 0); });
  add("mediaTypes", [&] { return Names(printer.GetSupportedMediaTypes()); });
  add("manufacturer", [&] { return Json(printer.GetManufacturer()); });
  return entry;
}

Json Result(Json value) {
  Json reply = Json::object();
  reply["result"] = std::move(value);
  return reply;
}

} // namespace

Json TInfoPrintersHandler::GetPrinterNames(bool localsOnly) {
  TCUPSPrinter printer;
  printer.LocalsOnly = localsOnly;
  return Names(printer.GetPrinters());
}

Json TInfoPrintersHandler::GetPrintersInfo(const std::string& printerName) {
  try {
    TCUPSPrinter printer;
    // The name read after SetPrinterIndex(-1) is kept as the default name, which the entries
    // compare against.
    printer.SetPrinterIndex(-1);
    const std::string defaultName = printer.GetPrinterName();
    // A named request always yields a one-entry list, even for a printer that does not exist;
    // DescribePrinter then puts the error into that entry.
    TStringList names = printerName.empty() ? printer.GetPrinters() : TStringList{printerName};
    // What the entries ask the server: one request for all printers, not four per printer.
    printer.PreloadAttributes({"printer-type", "printer-state", "device-uri"});
    Json printers = Json::array();
    for (const std::string& name : names)
      printers.push_back(DescribePrinter(printer, name, defaultName));
    return printers;
  } catch (const std::exception& error) {
    // Failures outside the per-printer entries, such as listing the destinations, fail the whole
    // reply with this prefix.
    throw EPrinter(std::string("Could not get the printers info. Error: ") + error.what());
  }
}

void TInfoPrintersHandler::Execute() {
  using namespace MessageType;
  const Json& data = Data();
  try {
    switch (TypeCode()) {
    case PrintersList:
      // A missing or non-boolean "locals_only" means false.
      SendJSON(Result(GetPrinterNames(Member(data, "locals_only", false, &Json::is_boolean))),
               true);
      return;
    case PrintersCompleteList: {
      // "detail_level", "printer_icon" and "extended_attributes" change nothing in the reply.
      std::string name = Member<std::string>(data, "printer_name", "", &Json::is_string);
      SendJSON(Result(GetPrintersInfo(name)), true);
      return;
    }
    case OnPrinterCreation:
    case OnPrinterModification:
    case OnPrinterDeletion:
      // The callback is installed before the reply, so that a later "close" message reaches
      // MessageReceived. Unlike the other replies these are sent with false, and only
      // MessageReceived finishes the handler.
      OnMessage = [this](const TMessageObject& message, TMessageKind kind) {
        MessageReceived(message, kind);
      };
      SendJSON(Result(TypeCode() == OnPrinterCreation ? "Not implemented"
                                                      : "Not implemented for UNIX systems"),
               false);
      return;
    case RefreshPrinters:
      // Without a watcher the request fails and the error reaches the page through the catch
      // below.
      if (!PrintersWatcher)
        throw EPrinter("Failed to refresh printers.");
      PrintersWatcher->Refresh();
      SendJSON(Result("OK"), true);
      return;
    }
  } catch (const std::exception& error) {
    // Each std::exception from the cases above becomes a query error reply. A type code that is
    // not listed falls out of the switch and sends nothing.
    SendError(error.what(), ekQuery, true);
  }
}

void TInfoPrintersHandler::MessageReceived(const TMessageObject& message, TMessageKind kind) {
  // Binary messages, missing data and non-object JSON are ignored. Only "close": true finishes the
  // handler; "close": false or "close": "yes" do nothing.
  if (kind != mkText || !message.Data || !message.Data->is_object())
    return;
  auto close = message.Data->find("close");
  if (close != message.Data->end() && close->is_boolean() && close->get<bool>())
    Finish();
}

} // namespace pellion
