/*
 * Serves the small printer queries. Each entry point checks for "printer_name", builds its own
 * TCUPSPrinter, selects the named printer through SelectRequestedPrinter and reads one value or
 * list from it. ListOf shares the list queries' shape: it wraps a filler lambda, swallows its
 * exceptions and files the names under one key. DeletePrinterJobs runs the system cancel command
 * and turns its exit into an error code.
 */
#include "printing/printers/PrinterQueries.h"

#include <functional>

#include "core/Utils.h"
#include "platform/Process.h"
#include "printing/printers/OSPrinters.h"

namespace pellion {

namespace {

bool HasPrinterName(const Json& data) {
  return data.is_object() && data.contains("printer_name");
}

// Selects the printer the request names in `printer`.
void SelectRequestedPrinter(TCUPSPrinter& printer, const Json& data) {
  const Json& name = data["printer_name"];
  // A non-string name is used as its JSON text, so 5 becomes "5".
  std::string text = name.is_string() ? name.get<std::string>() : name.dump();
  // Index -1 selects the default printer.
  if (text == "default")
    printer.SetPrinterIndex(-1);
  else
    printer.SetPrinter(text);
}

// {key: [names]} from one of the printer's lists; a failure while listing keeps what was found.
Json ListOf(const Json& data, const char* key,
            const std::function<void(TCUPSPrinter&, Json&)>& fill) {
  Json result = Json::object();
  if (!HasPrinterName(data))
    return result;
  TCUPSPrinter printer;
  SelectRequestedPrinter(printer, data);
  Json names = Json::array();
  // A throw from the filler is ignored; names pushed before it stay in the answer.
  try {
    fill(printer, names);
  } catch (const std::exception&) {
  }
  // The key is present even when no name was found, giving for example {"papers": []}.
  result[key] = std::move(names);
  return result;
}

void AddAll(Json& names, const TStringList& list) {
  for (const std::string& name : list)
    names.push_back(name);
}

} // namespace

std::string GetDefaultPaperName(const Json& data) {
  if (!HasPrinterName(data))
    return {};
  TCUPSPrinter printer;
  SelectRequestedPrinter(printer, data);
  return printer.DoGetDefaultPaperName();
}

std::string GetDefaultTrayName(const Json& data) {
  if (!HasPrinterName(data))
    return {};
  TCUPSPrinter printer;
  SelectRequestedPrinter(printer, data);
  return printer.GetDefaultBinName();
}

Json GetPaperInfo(const Json& data) {
  Json result = Json::object();
  if (!HasPrinterName(data) || !data.contains("paper_name"))
    return result;
  TCUPSPrinter printer;
  SelectRequestedPrinter(printer, data);
  const Json& paper = data["paper_name"];
  TPaperSize& paperSize = printer.GetPaperSize();
  // The paper is selected before the width, height and printable area below are read.
  paperSize.SetPaperName(paper.is_string() ? paper.get<std::string>() : paper.dump());
  result["dpi"] = printer.GetXDPI();
  result["width"] = paperSize.GetPaperWidth();
  result["height"] = paperSize.GetPaperHeight();
  TRect work = paperSize.GetPaperRect().WorkRect;
  result["printableArea"] = {
      {"left", work.Left}, {"top", work.Top}, {"right", work.Right}, {"bottom", work.Bottom}};
  return result;
}

Json GetPapers(const Json& data) {
  return ListOf(data, "papers", [](TCUPSPrinter& printer, Json& names) {
    AddAll(names, printer.GetPaperSize().GetSupportedPapers());
  });
}

Json GetTrays(const Json& data) {
  return ListOf(data, "trays", [](TCUPSPrinter& printer, Json& names) {
    AddAll(names, printer.GetSupportedBins());
  });
}

Json GetMediaTypes(const Json& data) {
  return ListOf(data, "mediaTypes", [](TCUPSPrinter& printer, Json& names) {
    AddAll(names, printer.GetSupportedMediaTypes());
  });
}

int32_t PrinterHasCustomPaper(TCUPSPrinter& printer) {
  try {
    // compare(0, 6, ...) matches names that begin with "Custom", such as "Custom.WxH"; names
    // shorter than six characters never match.
    for (const std::string& name : printer.GetPaperSize().GetSupportedPapers())
      if (name.compare(0, 6, "Custom") == 0)
        return 1;
  } catch (const std::exception&) {
  }
  return 0;
}

void DeletePrinterJobs(const Json& data) {
  if (!HasPrinterName(data))
    return;
  TCUPSPrinter printer;
  SelectRequestedPrinter(printer, data);
  std::string name = SpacesToUnderscores(printer.GetPrinterName());
  // "cancel -a" alone would cancel the jobs of every printer.
  if (name.empty())
    throw EPrinter("Could not delete print jobs: there is no printer.");
  std::string cancel = FindSystemProgram("cancel");
  // Starts as 127 shifted by 8, the code reported when cancel is not found or does not start. A
  // normal exit is shifted the same way, so exit 1 reports 256, while a signal reports its own
  // number.
  int status = 127 * 256;
  if (!cancel.empty()) {
    ProcessOptions options;
    options.capture = true;
    ProcessResult result = RunProcess(cancel, {"-a", name}, options);
    if (result.started)
      status = result.signal != 0 ? result.signal : result.exitCode * 256;
  }
  // Only a clean exit 0 counts as success.
  if (status != 0)
    throw EPrinter("Could not delete print jobs. Error code: " + std::to_string(status));
}

} // namespace pellion
