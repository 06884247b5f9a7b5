#pragma once
// Printer attributes for a listing of many printers: the few attributes the listing reads, for
// every printer, from one IPP request instead of a full Get-Printer-Attributes request per
// question and printer.

#include <cups/cups.h>

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace pellion {

class TPrinterAttributeSnapshot {
public:
  // Asks the server on `connection` once for the attributes `names` of every printer and class
  // (CUPS-Get-Printers). Null when the request fails or is refused: the caller then asks
  // printer by printer.
  static std::unique_ptr<TPrinterAttributeSnapshot> Fetch(http_t* connection,
                                                          const std::vector<std::string>& names);
  ~TPrinterAttributeSnapshot();
  TPrinterAttributeSnapshot(const TPrinterAttributeSnapshot&) = delete;
  TPrinterAttributeSnapshot& operator=(const TPrinterAttributeSnapshot&) = delete;

  // Whether the snapshot holds the answer for `name` of `printer`: the name was asked for and
  // the printer was in the answer.
  bool Answers(const std::string& printer, const std::string& name) const;
  // The first attribute `name` of `printer`; null when the printer has none.
  ipp_attribute_t* Find(const std::string& printer, const std::string& name) const;

private:
  TPrinterAttributeSnapshot(ipp_t* response, const std::vector<std::string>& names);

  ipp_t* response_;
  std::set<std::string> names_;
  // printer-name -> attribute name -> its first attribute in that printer's group
  std::unordered_map<std::string, std::unordered_map<std::string, ipp_attribute_t*>> printers_;
};

} // namespace pellion
