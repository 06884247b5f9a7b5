#pragma once
// The small printer queries of the small-query handler: each takes the request's data object,
// makes its own CUPS printer object, selects the printer named by "printer_name" ("default" or
// an empty name: the default printer) and answers. Without "printer_name" nothing is asked.

#include <cstdint>
#include <string>

#include "platform/JsonWriter.h"

namespace pellion {

class TCUPSPrinter;

std::string GetDefaultPaperName(const Json& data); // "get_default_paper_name"
std::string GetDefaultTrayName(const Json& data);  // "get_default_tray_name"
Json GetPaperInfo(const Json& data);               // "get_paper_info"
Json GetPapers(const Json& data);                  // "get_papers": {"papers": [...]}
Json GetTrays(const Json& data);                   // "get_trays": {"trays": [...]}
Json GetMediaTypes(const Json& data);              // "get_media_types": {"mediaTypes": [...]}
// "printer_delete_jobs": cancels every job of the selected printer with the cancel command.
void DeletePrinterJobs(const Json& data);

// 1 when one of the printer's papers begins with "Custom", else 0 (also on any failure).
int32_t PrinterHasCustomPaper(TCUPSPrinter& printer);

} // namespace pellion
