/*
 * Fetches chosen attributes of every printer with one CUPS-Get-Printers request and indexes the
 * answer by printer name. Fetch builds and sends the request, drops failed answers and passes
 * ownership of the response to the private constructor. The constructor walks the response's
 * attributes and groups them per printer. Find returns pointers into that response, so they stay
 * valid only while the snapshot lives; the destructor frees the response.
 */
#include "printing/printers/PrinterAttributes.h"

namespace pellion {

std::unique_ptr<TPrinterAttributeSnapshot>
TPrinterAttributeSnapshot::Fetch(http_t* connection, const std::vector<std::string>& names) {
  if (!connection || names.empty())
    return nullptr;
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  // The printer groups are told apart by their names.
  std::vector<const char*> requested{"printer-name"};
  for (const std::string& name : names)
    requested.push_back(name.c_str());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(requested.size()), nullptr, requested.data());
  // cupsDoFileRequest frees the request whether or not it succeeds, so it is not deleted here.
  ipp_t* response = cupsDoFileRequest(connection, request, "/", nullptr);
  if (!response)
    return nullptr;
  // Status codes up to IPP_STATUS_OK_CONFLICTING are success codes; anything above is an error,
  // and the response is freed because no snapshot will own it.
  if (ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
    ippDelete(response);
    return nullptr;
  }
  return std::unique_ptr<TPrinterAttributeSnapshot>(new TPrinterAttributeSnapshot(response, names));
}

TPrinterAttributeSnapshot::TPrinterAttributeSnapshot(ipp_t* response,
                                                     const std::vector<std::string>& names)
    : response_(response), names_(names.begin(), names.end()) {
  std::unordered_map<std::string, ipp_attribute_t*> group;
  // Closes the printer group gathered so far. A group without printer-name is dropped, and emplace
  // keeps the first group when two printers share a name.
  auto endGroup = [&] {
    auto name = group.find("printer-name");
    if (name != group.end()) {
      const char* text = ippGetString(name->second, 0, nullptr);
      if (text)
        printers_.emplace(text, std::move(group));
    }
    group.clear();
  };
  for (ipp_attribute_t* attribute = ippFirstAttribute(response); attribute;
       attribute = ippNextAttribute(response)) {
    const char* name = ippGetName(attribute);
    // IPP separates groups with unnamed separator attributes or a change of group tag, so either
    // one ends the current printer.
    if (!name || ippGetGroupTag(attribute) != IPP_TAG_PRINTER) {
      endGroup();
      continue;
    }
    // emplace does not overwrite, so a repeated attribute name keeps its first attribute in the
    // group.
    group.emplace(name, attribute);
  }
  // The last group has no separator after it and must be closed here.
  endGroup();
}

TPrinterAttributeSnapshot::~TPrinterAttributeSnapshot() {
  // Every pointer returned by Find becomes invalid here.
  ippDelete(response_);
}

bool TPrinterAttributeSnapshot::Answers(const std::string& printer, const std::string& name) const {
  // A printer that lacks an asked-for attribute still answers: Find then returns null, meaning the
  // printer has none.
  return names_.count(name) && printers_.count(printer);
}

ipp_attribute_t* TPrinterAttributeSnapshot::Find(const std::string& printer,
                                                 const std::string& name) const {
  auto found = printers_.find(printer);
  if (found == printers_.end())
    return nullptr;
  auto attribute = found->second.find(name);
  return attribute == found->second.end() ? nullptr : attribute->second;
}

} // namespace pellion
