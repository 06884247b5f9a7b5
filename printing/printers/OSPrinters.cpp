/*
 * Implements TCUPSPrinter on libcups. It lists the CUPS destinations, selects one and opens its
 * PPD, reads IPP attributes, keeps the job options, and spools a document to a file that it
 * submits with cupsPrintFile or copies to a target file. Shared state ties the steps together:
 * Dests and CurrentDest, the PPD with its temporary file, JobOptions, the Cached answers (copies,
 * orientation, paper name and rectangle, default paper, resolution), the attribute snapshot and
 * the server connection. A printer must be selected before the PPD and attribute questions mean
 * anything. Selecting another printer frees the options and every cached answer. A document runs
 * DoBeginDoc, then Write or canvas drawing, then DoEndDoc, which always removes the spool file.
 */
#include "printing/printers/OSPrinters.h"
#include "printing/canvas/CairoCanvas.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/Text.h"
#include "printing/printers/SpoolFile.h"

// The PPD interface of libcups is deprecated but it is the one that exposes trays, media types
// and page sizes with their display texts.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace pellion {

namespace {

// Starts true and is changed only by SetCUPSLibInstalledForTesting. The listing, selection and
// attribute methods check it first and then answer as if there were no printers.
std::atomic<bool> cupsLibInstalled{true};

// PPD texts may be in ISO-8859-1; JSON replies need UTF-8.
std::string ToUtf8(const char* text) {
  if (!text)
    return {};
  return IsValidUtf8(text) ? std::string(text) : Latin1ToUtf8(text);
}

// Trims spaces and tabs, then requires the whole remaining text to be one integer. Blank or partly
// numeric text such as "30a" gives 0, which ParseResolution treats as invalid.
int ParseDecimal(std::string text) {
  size_t first = text.find_first_not_of(" \t");
  size_t last = text.find_last_not_of(" \t");
  if (first == std::string::npos)
    return 0;
  text = text.substr(first, last - first + 1);
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return 0;
  return value;
}

int32_t Round(double value) {
  // Under the default rounding mode, halves round to even: 2.5 gives 2 and 3.5 gives 4.
  return static_cast<int32_t>(std::nearbyint(value));
}

std::string FormatTwoDecimals(double value) {
  char buffer[64];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  // Always uses fixed notation with two decimals and a "." whatever the locale, so 288 becomes
  // "288.00". A value too long for the buffer gives "0.00".
  return error == std::errc() ? std::string(buffer, end) : std::string("0.00");
}

} // namespace

std::string PPDTextToUtf8(const char* text) {
  return ToUtf8(text);
}

bool CUPSLibInstalled() {
  return cupsLibInstalled.load();
}
void SetCUPSLibInstalledForTesting(bool installed) {
  cupsLibInstalled = installed;
}

// Examples: "600dpi" gives 600 by 600, and "1200x600dpi" gives 1200 and 600. Everything from the
// first 'D' on is dropped, and letter case does not matter.
void ParseResolution(const std::string& text, int& xdpi, int& ydpi) {
  std::string upper(text);
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  size_t d = upper.find('D');
  std::string number = upper.substr(0, d);
  size_t x = number.find('X');
  if (x == std::string::npos) {
    xdpi = ydpi = ParseDecimal(number);
  } else {
    xdpi = ParseDecimal(number.substr(0, x));
    ydpi = ParseDecimal(number.substr(x + 1));
  }
  // A zero or negative part resets both axes to 300. For example, "300x" parses to 300 and 0, and
  // empty text parses to 0 and 0; both keep the two resolutions positive.
  if (xdpi <= 0 || ydpi <= 0)
    xdpi = ydpi = 300;
}

std::string CustomPageSizeName(double widthPoints, double heightPoints) {
  // Takes sizes in points: 288 by 432 gives "Custom.288.00x432.00".
  return "Custom." + FormatTwoDecimals(widthPoints) + "x" + FormatTwoDecimals(heightPoints);
}

TCUPSPrinter::TCUPSPrinter() = default;

TCUPSPrinter::~TCUPSPrinter() {
  Destroy();
}

// ---- options

void TCUPSPrinter::AddOption(const std::string& name, const std::string& value) {
  // cupsAddOption replaces a value of the same name and may reallocate the array, so both the
  // count and the pointer are written back. Setting PageSize drops the cached paper name and
  // rectangle, which derive from it.
  JobOptions.Count =
      cupsAddOption(name.c_str(), value.c_str(), JobOptions.Count, &JobOptions.Items);
  if (name == "PageSize") {
    Cached.PaperName.reset();
    Cached.PaperRect.reset();
  }
}

void TCUPSPrinter::RemoveOption(const std::string& name) {
  JobOptions.Count = cupsRemoveOption(name.c_str(), JobOptions.Count, &JobOptions.Items);
}

std::string TCUPSPrinter::GetCupsOption(const std::string& name) const {
  const char* value = cupsGetOption(name.c_str(), JobOptions.Count, JobOptions.Items);
  return value ? value : "";
}

void TCUPSPrinter::FreeOptions() {
  JobOptions.Reset();
  // Every cached answer is dropped together with the options, because copies, paper and resolution
  // may have been read from them.
  Cached = {};
}

// Builds a separate array that the caller owns and must free with cupsFreeOptions. With no options
// it returns 0 and leaves *options null.
int TCUPSPrinter::CopyOptions(cups_option_t** options) const {
  int count = 0;
  *options = nullptr;
  for (int i = 0; i < JobOptions.Count; ++i)
    count = cupsAddOption(JobOptions.Items[i].name, JobOptions.Items[i].value, count, options);
  return count;
}

// Takes ownership of `options` and frees them at the end. An option is kept only if it is
// "job-sheets" or its value is one of the choices of the PPD option of the same name. Without a
// PPD, only job-sheets is kept.
void TCUPSPrinter::MergeOptions(cups_option_t* options, int count) {
  for (int i = 0; i < count; ++i) {
    const char* name = options[i].name;
    const char* value = options[i].value ? options[i].value : "";
    if (std::strcmp(name, "job-sheets") == 0) {
      AddOption(name, value);
      continue;
    }
    ppd_option_t* option = FindPPDOption(name);
    if (!option)
      continue;
    for (int c = 0; c < option->num_choices; ++c) {
      if (std::strcmp(option->choices[c].choice, value) == 0) {
        AddOption(name, value);
        break;
      }
    }
  }
  if (options)
    cupsFreeOptions(count, options);
}

// ---- listing and selection

void TCUPSPrinter::DoEnumPrinters(TStringList& list) {
  if (!CUPSLibInstalled())
    return;
  // The previous destination array is freed before libcups fills a new one. The default
  // destination goes first and the rest keep libcups order, so A, B (default), C become B, A, C.
  Dests.Reset();
  Dests.Count = cupsGetDests2(CUPS_HTTP_DEFAULT, &Dests.Items);
  for (int i = 0; i < Dests.Count; ++i) {
    if (Dests.Items[i].is_default)
      list.insert(list.begin(), Dests.Items[i].name);
    else
      list.push_back(Dests.Items[i].name);
  }
}

void TCUPSPrinter::DoResetPrintersList() {
  // Frees the PPD and the options before clearing CurrentDest, which points into Dests; only then
  // is Dests itself freed.
  ClosePPD();
  FreeOptions();
  CurrentDest = nullptr;
  Dests.Reset();
  AttributeSnapshot.reset();
  TPrinter::DoResetPrintersList();
}

void TCUPSPrinter::ClosePPD() {
  PPD.reset();
  // The file named by cupsGetPPD is a temporary copy, so this object deletes it together with the
  // parsed PPD.
  if (!PPDFileName.empty())
    unlink(PPDFileName.c_str());
  PPDFileName.clear();
  // The paper count belongs to the PPD: a printer without papers must not inherit it.
  PPDPaperCount = -1;
}

int32_t TCUPSPrinter::DoSetPrinter(const std::string& name) {
  if (!CUPSLibInstalled() || !Printers)
    return -1;
  int index = IndexOfText(*Printers, name);
  // Selecting the current printer again keeps its PPD, options and caches. An empty name, or a
  // printer without a PPD, always goes through the full reset.
  if (!name.empty() && PPD && index == GetPrinterIndex())
    return index;
  FreeOptions();
  ClosePPD();
  // An unknown name still clears the options and PPD of the previous selection before returning
  // -1.
  if (index < 0)
    return -1;
  // Searches the array from the last enumeration. The instance argument is null, so only a
  // destination without an instance name matches.
  CurrentDest = cupsGetDest(name.c_str(), nullptr, Dests.Count, Dests.Items);
  if (!CurrentDest)
    throw EPrinter(ReplaceMarker("\"%s\" is not a valid printer.", name));
  // A queue without a PPD stays selected with PPD empty, and the PPD-based answers then fall back
  // to their defaults. If ppdOpenFile fails, the file name is still kept, so ClosePPD still
  // deletes the file.
  if (const char* file = cupsGetPPD(name.c_str())) {
    PPDFileName = file;
    PPD.reset(ppdOpenFile(file));
  }
  return index;
}

// ---- IPP attributes

http_t* TCUPSPrinter::Connection() {
  // The connection is opened on first use and reused for every later IPP request. It is blocking
  // with a 30000 ms timeout.
  if (!ServerConnection) {
    ServerConnection.reset(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                        cupsEncryption(), 1, 30000, nullptr));
    if (!ServerConnection) {
      // httpConnect2 leaves the IPP error alone; the socket error says what happened.
      int connectError = errno;
      std::string reason = cupsLastError() > IPP_STATUS_OK_CONFLICTING
                               ? ippErrorString(cupsLastError())
                               : std::strerror(connectError);
      throw EPrinter("Unable to contact server: " + reason);
    }
  }
  return ServerConnection.get();
}

void TCUPSPrinter::PreloadAttributes(const std::vector<std::string>& names) {
  // The old snapshot is dropped first. If the fetch fails, or there are no printers, each question
  // falls back to its own request.
  AttributeSnapshot.reset();
  if (!CUPSLibInstalled() || GetPrinters().empty())
    return;
  try {
    AttributeSnapshot = TPrinterAttributeSnapshot::Fetch(Connection(), names);
  } catch (const std::exception&) {
    // Each question then asks for itself and reports its own failure.
  }
}

ipp_t* TCUPSPrinter::RequestPrinterAttributes() {
  // A null result means no answer at all: no libcups, no printers, no selection, or an IPP error
  // status. Connection() can still throw when the server cannot be reached.
  if (!CUPSLibInstalled() || GetPrinters().empty() || !CurrentDest)
    return nullptr;
  http_t* connection = Connection();
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippSetRequestId(request, 1);
  // Names the queue by a localhost URI built from the destination name, and sends the request to
  // resource "/" on the connection's server.
  std::string uri = std::string("ipp://localhost/printers/") + CurrentDest->name;
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  // cupsDoFileRequest frees the request itself, so it is not deleted here.
  ipp_t* response = cupsDoFileRequest(connection, request, "/", nullptr);
  // Statuses up to ok-conflicting count as success; any higher status discards the response.
  if (response && ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
    ippDelete(response);
    response = nullptr;
  }
  return response;
}

// If the snapshot covers this printer and attribute, it answers, even when the attribute is absent
// (Attribute null, Answered true). Otherwise each call makes a full Get-Printer-Attributes
// request. The response is stored in the answer, so Attribute stays valid for as long as the
// answer lives.
TCUPSPrinter::TAttributeAnswer TCUPSPrinter::AskAttribute(const std::string& name) {
  TAttributeAnswer answer;
  if (AttributeSnapshot && CUPSLibInstalled() && CurrentDest &&
      AttributeSnapshot->Answers(CurrentDest->name, name)) {
    answer.Attribute = AttributeSnapshot->Find(CurrentDest->name, name);
    answer.Answered = true;
    return answer;
  }
  answer.Response.reset(RequestPrinterAttributes());
  answer.Answered = answer.Response != nullptr;
  if (answer.Response)
    answer.Attribute = ippFindAttribute(answer.Response.get(), name.c_str(), IPP_TAG_ZERO);
  return answer;
}

int32_t TCUPSPrinter::GetAttributeInteger(const std::string& name, int32_t defaultValue) {
  TAttributeAnswer answer = AskAttribute(name);
  // Only the first value is read. A missing attribute or a failed request gives the default.
  return answer.Attribute ? ippGetInteger(answer.Attribute, 0) : defaultValue;
}

std::string TCUPSPrinter::GetAttributeString(const std::string& name,
                                             const std::string& defaultValue) {
  TAttributeAnswer answer = AskAttribute(name);
  if (answer.Attribute) {
    const char* text = ippGetString(answer.Attribute, 0, nullptr);
    return text ? text : "";
  }
  // Logs only when the printer answered but lacked the attribute, not when there was no answer at
  // all.
  if (answer.Answered)
    PrinterDebugLn("TCUPSPrinter.GetAttributeString failed: aName=\"" + name + "\"");
  return defaultValue;
}

bool TCUPSPrinter::GetAttributeBoolean(const std::string& name, bool defaultValue) {
  TAttributeAnswer answer = AskAttribute(name);
  return answer.Attribute ? ippGetBoolean(answer.Attribute, 0) != 0 : defaultValue;
}

void TCUPSPrinter::GetEnumAttributeString(const std::string& name, TStringList* list) {
  if (!list)
    throw EPrinter("Lst must be assigned");
  list->clear();
  if (!CUPSLibInstalled()) {
    PrinterDebugLn("TCUPSPrinter.GetEnumAttributeString CUPSLibInstalled not installed");
    return;
  }
  TAttributeAnswer answer = AskAttribute(name);
  if (!answer.Answered) {
    PrinterDebugLn("TCUPSPrinter.GetEnumAttributeString no Response");
    return;
  }
  if (!answer.Attribute) {
    PrinterDebugLn("TCUPSPrinter.GetEnumAttributeString Attribute not found: " + name);
    return;
  }
  // Integer and enum values become decimal text. Every other tag is read as a string, and a value
  // without a string gives an empty entry, so the list keeps one entry per value.
  ipp_tag_t tag = ippGetValueTag(answer.Attribute);
  for (int i = 0; i < ippGetCount(answer.Attribute); ++i) {
    if (tag == IPP_TAG_INTEGER || tag == IPP_TAG_ENUM) {
      list->push_back(std::to_string(ippGetInteger(answer.Attribute, i)));
    } else {
      const char* text = ippGetString(answer.Attribute, i, nullptr);
      list->push_back(text ? text : "");
    }
  }
}

TPrinterState TCUPSPrinter::DoGetPrinterState() {
  // An unreadable state reads as 0, which matches no case and gives psUnknown.
  switch (GetAttributeInteger("printer-state", 0)) {
  case IPP_PSTATE_IDLE:
    return psReady;
  case IPP_PSTATE_PROCESSING:
    return psPrinting;
  case IPP_PSTATE_STOPPED:
    return psStopped;
  default:
    return psUnknown;
  }
}

TPrinterType TCUPSPrinter::GetPrinterType() {
  // Only the remote bit is tested, so a missing attribute counts as local.
  return (GetAttributeInteger("printer-type", 0) & CUPS_PRINTER_REMOTE) ? ptNetwork : ptLocal;
}

std::string TCUPSPrinter::DoGetPrinterPort() {
  return GetAttributeString("device-uri", "");
}

bool TCUPSPrinter::GetCanPrint() {
  // Defaults to true, so a printer that cannot be asked is still treated as accepting jobs.
  return GetAttributeBoolean("printer-is-accepting-jobs", true);
}

// ---- PPD

ppd_option_t* TCUPSPrinter::FindPPDOption(const char* name) const {
  return PPD ? ppdFindOption(PPD.get(), name) : nullptr;
}

// Maps a choice keyword to its UTF-8 display text. Without a PPD, the option or a matching
// keyword, it returns "".
std::string TCUPSPrinter::ChoiceText(const char* option, const std::string& keyword) const {
  if (ppd_option_t* found = FindPPDOption(option))
    for (int i = 0; i < found->num_choices; ++i)
      if (keyword == found->choices[i].choice)
        return ToUtf8(found->choices[i].text);
  return {};
}

// Compares against the display text after UTF-8 conversion, the same form ListChoiceTexts hands
// out, so a listed name maps back to its keyword. When texts repeat, the first match wins.
std::string TCUPSPrinter::ChoiceKeyword(const char* option, const std::string& text) const {
  if (ppd_option_t* found = FindPPDOption(option))
    for (int i = 0; i < found->num_choices; ++i)
      if (text == ToUtf8(found->choices[i].text))
        return found->choices[i].choice;
  return {};
}

void TCUPSPrinter::ListChoiceTexts(const char* option, TStringList& list) const {
  list.clear();
  if (ppd_option_t* found = FindPPDOption(option))
    for (int i = 0; i < found->num_choices; ++i)
      list.push_back(ToUtf8(found->choices[i].text));
}

// Returns the index of the first marked choice. Failing that, it returns the first choice whose
// display text equals the PPD default, then the first whose keyword does, and otherwise -1. A
// missing option also gives -1, with both lists left cleared.
int TCUPSPrinter::EnumPPDChoice(TStringList* texts, const std::string& optionName,
                                TStringList* keywords) {
  if (texts)
    texts->clear();
  if (keywords)
    keywords->clear();
  ppd_option_t* option = FindPPDOption(optionName.c_str());
  if (!option)
    return -1;
  int marked = -1, byText = -1, byKeyword = -1;
  for (int i = 0; i < option->num_choices; ++i) {
    const ppd_choice_t& choice = option->choices[i];
    if (texts)
      texts->push_back(ToUtf8(choice.text));
    if (keywords)
      keywords->push_back(choice.choice);
    if (choice.marked && marked < 0)
      marked = i;
    if (byText < 0 && std::strcmp(choice.text, option->defchoice) == 0)
      byText = i;
    if (byKeyword < 0 && std::strcmp(choice.choice, option->defchoice) == 0)
      byKeyword = i;
  }
  return marked >= 0 ? marked : byText >= 0 ? byText : byKeyword;
}

std::string TCUPSPrinter::GetPPDAttribute(const std::string& name) {
  // Needs a selected printer with a PPD; in every other case it returns "".
  if (!CUPSLibInstalled() || GetPrinters().empty() || !CurrentDest || !PPD)
    return {};
  ppd_attr_t* attribute = ppdFindAttr(PPD.get(), name.c_str(), nullptr);
  return attribute ? ToUtf8(attribute->value) : std::string();
}

std::string TCUPSPrinter::GetManufacturer() {
  return GetPPDAttribute("Manufacturer");
}

// ---- copies and orientation

int32_t TCUPSPrinter::DoGetCopies() {
  // The count stays cached until the options are freed or DoSetCopies changes it. A "copies" job
  // option that is a whole number overrides copies-default: a default of 1 with the option "3"
  // gives 3, while "3x" is ignored.
  if (Cached.Copies)
    return *Cached.Copies;
  int32_t copies = 1;
  if (CUPSLibInstalled() && !GetPrinters().empty()) {
    copies = GetAttributeInteger("copies-default", copies);
    std::string option = GetCupsOption("copies");
    int value = 0;
    auto [end, error] = std::from_chars(option.data(), option.data() + option.size(), value);
    if (!option.empty() && error == std::errc() && end == option.data() + option.size())
      copies = value;
  }
  Cached.Copies = copies;
  return copies;
}

int32_t TCUPSPrinter::GetMaxCopies() {
  // Without libcups, printers or the attribute, the scheduler's own limit applies. A range gives
  // its upper bound, so 1-9999 gives 9999.
  if (!CUPSLibInstalled() || GetPrinters().empty())
    return kSchedulerMaxCopies;
  TAttributeAnswer answer = AskAttribute("copies-supported");
  if (!answer.Attribute)
    return kSchedulerMaxCopies;
  if (ippGetValueTag(answer.Attribute) == IPP_TAG_RANGE) {
    int upper = 0;
    ippGetRange(answer.Attribute, 0, &upper);
    return upper;
  }
  return ippGetInteger(answer.Attribute, 0);
}

void TCUPSPrinter::DoSetCopies(int32_t copies) {
  // Drops the cached count and stores the value as a job option of at least 1, so 0 or -2 become
  // "1". With no printers nothing is stored, and the next read gives 1 again.
  if (copies == DoGetCopies())
    return;
  Cached.Copies.reset();
  if (CUPSLibInstalled() && !GetPrinters().empty())
    AddOption("copies", std::to_string(std::max(copies, 1)));
}

TPrinterOrientation TCUPSPrinter::DoGetOrientation() {
  if (Cached.Orientation)
    return *Cached.Orientation;
  TPrinterOrientation orientation = poPortrait;
  if (CUPSLibInstalled() && !GetPrinters().empty()) {
    // IPP orientation values 3 to 6 become the enum value minus 3, so 4 gives enum value 1. Any
    // other value keeps portrait.
    int32_t value = GetAttributeInteger("orientation-requested-default", 3);
    if (value >= 3 && value <= 6)
      orientation = static_cast<TPrinterOrientation>(value - 3);
  }
  Cached.Orientation = orientation;
  return orientation;
}

void TCUPSPrinter::DoSetOrientation(TPrinterOrientation value) {
  if (value == DoGetOrientation())
    return;
  // The orientation is only cached and never sent as a job option. The paper rectangle is dropped
  // because its axes depend on the orientation.
  Cached.PaperRect.reset();
  Cached.Orientation = value;
}

// ---- papers

void TCUPSPrinter::DoEnumPapers(TStringList& list) {
  list.clear();
  // Also records the PPD's default page size and the paper count. A printer without a PageSize
  // option gets the count 0.
  PPDDefaultPageSize.clear();
  if (ppd_option_t* option = FindPPDOption("PageSize")) {
    PPDDefaultPageSize = option->defchoice;
    for (int i = 0; i < option->num_choices; ++i)
      list.push_back(option->choices[i].choice);
  }
  PPDPaperCount = static_cast<int32_t>(list.size());
}

bool TCUPSPrinter::PPDHasPapers() {
  // A count of -1 or 0 triggers a new enumeration, so a printer without PPD papers reads the
  // option again on every call.
  if (PPDPaperCount <= 0) {
    TStringList papers;
    DoEnumPapers(papers);
  }
  return PPDPaperCount > 0;
}

std::string TCUPSPrinter::DoGetDefaultPaperName() {
  // Without PPD papers the generic paper model answers, and the cache is used only for PPD papers.
  if (!PPDHasPapers())
    return GetPaperSize().DefaultPaperName();
  if (Cached.DefaultPaper)
    return *Cached.DefaultPaper;
  std::string name = PPDDefaultPageSize;
  // Falls back to the IPP media-default when the PPD names no default page size.
  if (name.empty())
    name = GetAttributeString("media-default", "");
  Cached.DefaultPaper = name;
  return name;
}

std::string TCUPSPrinter::DoGetPaperName() {
  if (!PPDHasPapers())
    return GetPaperSize().PaperName();
  // An unset PageSize option gives "", and that empty name is cached as well.
  if (!Cached.PaperName)
    Cached.PaperName = GetCupsOption("PageSize");
  return *Cached.PaperName;
}

void TCUPSPrinter::DoSetPaperName(const std::string& name) {
  if (name == DoGetPaperName())
    return;
  Cached.PaperName.reset();
  // Choosing a named paper ends any custom size set by SetCustomPageSize.
  CustomWidth = CustomHeight = 0;
  if (PPDHasPapers())
    AddOption("PageSize", name);
  else
    GetPaperSize().SetPaperName(name);
}

void TCUPSPrinter::SetCustomPageSize(double widthPoints, double heightPoints) {
  CustomWidth = widthPoints;
  CustomHeight = heightPoints;
  Cached.PaperRect.reset();
}

int32_t TCUPSPrinter::DoGetPaperRect(const std::string& name, TPaperRect& rect) {
  // Converts points to device pixels. At 600 by 300 dpi, a 612 by 792 point sheet becomes 5100 by
  // 3300.
  const double sx = GetXDPI() / 72.0, sy = GetYDPI() / 72.0;
  // A custom size overrides `name` and has no margins, so the work and physical rectangles are the
  // same sheet.
  if (CustomWidth > 0 && CustomHeight > 0) {
    TRect sheet{0, 0, Round(CustomWidth * sx), Round(CustomHeight * sy)};
    rect = {sheet, sheet};
    return 1;
  }
  if (Cached.PaperRect && Cached.PaperRect->Name == name) {
    rect = Cached.PaperRect->Rect;
    return Cached.PaperRect->Result;
  }
  // Cached as "not known" first: the fall-back below asks the paper model, which asks back here
  // for a PPD paper and must then get the answer -1 instead of recursing.
  Cached.PaperRect = TRectAnswer{name, {}, -1};
  // PPD sizes are in points, and left, bottom, right and top are imageable-area edges measured
  // from the lower-left corner. So the top pixel row is length minus top: 792 - 770 = 22 at 72
  // dpi.
  ppd_size_t* size = PPD ? ppdPageSize(PPD.get(), name.c_str()) : nullptr;
  if (size) {
    const double w = size->width, l = size->length;
    // Landscape swaps the axes: the physical width comes from the length, and the margins rotate
    // with the sheet.
    if (DoGetOrientation() == poLandscape || DoGetOrientation() == poReverseLandscape) {
      rect.PhysicalRect = {0, 0, Round(l * sx), Round(w * sy)};
      rect.WorkRect = {Round((l - size->top) * sx), Round((w - size->right) * sy),
                       Round((l - size->bottom) * sx), Round((w - size->left) * sy)};
    } else {
      rect.PhysicalRect = {0, 0, Round(w * sx), Round(l * sy)};
      rect.WorkRect = {Round(size->left * sx), Round((l - size->top) * sy), Round(size->right * sx),
                       Round((l - size->bottom) * sy)};
    }
  } else {
    // The paper model may call back into this method for the same name, and the -1 cached above
    // ends that loop.
    rect = GetPaperSize().GetPaperRectOf(name);
  }
  // The result is cached under its name, also when it came from the paper model.
  Cached.PaperRect = TRectAnswer{name, rect, 1};
  return 1;
}

// ---- trays and media types

void TCUPSPrinter::DoEnumBins(TStringList& list) {
  ListChoiceTexts("InputSlot", list);
}

std::string TCUPSPrinter::DoGetDefaultBinName() {
  ppd_option_t* option = FindPPDOption("InputSlot");
  return option ? ChoiceText("InputSlot", option->defchoice) : std::string();
}

std::string TCUPSPrinter::DoGetBinName() {
  // The option holds a keyword that is turned back into display text. An unset or unknown keyword
  // gives the default tray.
  std::string name = ChoiceText("InputSlot", GetCupsOption("InputSlot"));
  return name.empty() ? DoGetDefaultBinName() : name;
}

void TCUPSPrinter::DoSetBinName(const std::string& name) {
  std::string keyword = ChoiceKeyword("InputSlot", name);
  // A name that is no PPD tray text goes to the base class instead of becoming a job option.
  if (keyword.empty())
    TPrinter::DoSetBinName(name);
  else
    AddOption("InputSlot", keyword);
}

void TCUPSPrinter::DoEnumMediaTypes(TStringList& list) {
  ListChoiceTexts("MediaType", list);
}

std::string TCUPSPrinter::DoGetMediaType() {
  // Unlike trays, an unset media type gives "" rather than the PPD default.
  return ChoiceText("MediaType", GetCupsOption("MediaType"));
}

void TCUPSPrinter::DoSetMediaType(const std::string& name) {
  std::string keyword = ChoiceKeyword("MediaType", name);
  if (keyword.empty())
    TPrinter::DoSetMediaType(name);
  else
    AddOption("MediaType", keyword);
}

// ---- resolution and duplex

void TCUPSPrinter::ComputeResolution() {
  // Tries the job option first, then the PPD DefaultResolution attribute, then the keyword of the
  // marked or default Resolution choice. If none is found, ParseResolution gives 300 by 300.
  std::string text = GetCupsOption("Resolution");
  if (text.empty())
    text = GetPPDAttribute("DefaultResolution");
  if (text.empty()) {
    TStringList keywords;
    int current = EnumPPDChoice(nullptr, "Resolution", &keywords);
    if (current >= 0)
      text = keywords[current];
  }
  TResolution resolution;
  ParseResolution(text, resolution.X, resolution.Y);
  // The result stays cached until FreeOptions, so setting a Resolution option later keeps the old
  // value until then.
  Cached.Resolution = resolution;
}

int TCUPSPrinter::GetXDPI() {
  if (!Cached.Resolution)
    ComputeResolution();
  return Cached.Resolution->X;
}

int TCUPSPrinter::GetYDPI() {
  if (!Cached.Resolution)
    ComputeResolution();
  return Cached.Resolution->Y;
}

int32_t TCUPSPrinter::DoGetDuplex() {
  // The selection fetched the printer's PPD already (none: the queue has none); fetching and
  // parsing it once more would double the cost of a printer in a listing.
  if (!CUPSLibInstalled() || !CurrentDest)
    return 1;
  // Any choice keyword containing "Duplex", such as DuplexNoTumble, reports 2. A PPD with only
  // None, or with no Duplex option, reports 1.
  if (ppd_option_t* option = FindPPDOption("Duplex"))
    for (int i = 0; i < option->num_choices; ++i)
      if (std::strstr(option->choices[i].choice, "Duplex"))
        return 2;
  return 1;
}

void TCUPSPrinter::DoSetDuplex(TDuplexOption option) {
  switch (option) {
  case doDefault:
    // doDefault adds nothing, so a Duplex option set earlier stays in the job options.
    return;
  case doSimplex:
    AddOption("Duplex", "None");
    return;
  case doDuplexLongEdge:
    AddOption("Duplex", "DuplexNoTumble");
    return;
  case doDuplexShortEdge:
    AddOption("Duplex", "DuplexTumble");
    return;
  }
}

// ---- documents

TPrinterCanvasClass TCUPSPrinter::GetDefaultCanvasClass() {
  // Documents are drawn with a Cairo PostScript canvas by default, which fits the ".ps" spool file
  // that DoBeginDoc creates when not in raw mode.
  return [](TPrinter* printer) { return std::make_unique<TCairoPsCanvas>(printer); };
}

void TCUPSPrinter::StopWhenCancelledOrFull() const {
  StopWhenCancelled();
  if (SpoolLimitReached())
    throw EPrinter(SpoolTooLargeText(SpoolLimit));
}

void TCUPSPrinter::DoBeginDoc() {
  // Only one document at a time is allowed per printer object.
  if (BeginDocCount > 0)
    throw EPrinter("TCUPSPrinter.DoBeginDoc already called. Maybe you forgot an EndDoc?");
  // In raw mode the spool receives the bytes passed to Write. Otherwise the file canvas is pointed
  // at the same file and renders into it.
  SpoolFileName = CreateSpoolFile(GetRawMode() ? ".raw" : ".ps");
  BeginSpoolCount(SpoolLimit);
  ++BeginDocCount;
  if (!GetRawMode())
    if (auto* canvas = dynamic_cast<TFilePrinterCanvas*>(Canvas.get()))
      canvas->OutputFileName = SpoolFileName;
}

bool TCUPSPrinter::Write(const void* data, size_t count, size_t& written) {
  CheckRawMode(true);
  written = 0;
  // The spool is opened on the first Write, truncated, and never through a symlink. A failed open
  // is remembered, so later writes fail at once and DoEndDoc can report the reason.
  if (SpoolFd < 0 && SpoolWriteError.empty() && !SpoolFileName.empty()) {
    SpoolFd = open(SpoolFileName.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (SpoolFd < 0)
      SpoolWriteError = std::strerror(errno);
  }
  if (SpoolFd < 0)
    return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Loops over partial writes and retries on EINTR. A zero-byte write is reported as ENOSPC.
  while (written < count) {
    ssize_t n = write(SpoolFd, bytes + written, count - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      SpoolWriteError = std::strerror(n < 0 ? errno : ENOSPC);
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

void TCUPSPrinter::CloseSpool() {
  // Keeps the first error: a close failure is recorded only when no write error came before it.
  if (SpoolFd >= 0 && close(SpoolFd) != 0 && SpoolWriteError.empty())
    SpoolWriteError = std::strerror(errno);
  SpoolFd = -1;
}

int32_t TCUPSPrinter::DoEndDoc(bool aborted) {
  if (BeginDocCount > 0)
    --BeginDocCount;
  Cached.PaperRect.reset();
  // The name is moved out first, so the RemoveSpool guard deletes the file on every exit,
  // including each throw below.
  const std::string spool = std::move(SpoolFileName);
  SpoolFileName.clear();
  struct RemoveSpool {
    const std::string& path;
    ~RemoveSpool() {
      if (!path.empty())
        unlink(path.c_str());
    }
  } removeSpool{spool};

  // The spool file goes in every case: bytes of an aborted document never reach the next one.
  CloseSpool();
  std::string writeError = std::move(SpoolWriteError);
  SpoolWriteError.clear();
  if (!GetRawMode()) {
    if (auto* canvas = dynamic_cast<TFilePrinterCanvas*>(Canvas.get())) {
      // In canvas mode, the canvas's own output error replaces any error from Write.
      writeError = canvas->OutputError();
      canvas->OutputFileName.clear();
    }
  }
  // An aborted document returns 0 after cleanup, without the cancel or size checks.
  if (aborted)
    return 0;
  // Also when the page went while the last page was drawn: nobody waits for this print.
  StopWhenCancelled();

  std::error_code error;
  // The checks run in order: the spool limit, then the write error, then an empty or unreadable
  // file.
  if (SpoolLimitReached())
    throw EPrinter(SpoolTooLargeText(SpoolLimit));
  if (!writeError.empty())
    throw EPrinter("Unable to write to \"" + spool + "\": " + writeError);
  if (spool.empty() || std::filesystem::file_size(spool, error) == 0 || error)
    throw EPrinter("Unable to write to \"" + spool + "\"");
  // Printing to a file copies the spool over the target and returns 0 without contacting CUPS.
  if (!PrintToFileName.empty()) {
    std::filesystem::copy_file(spool, PrintToFileName,
                               std::filesystem::copy_options::overwrite_existing, error);
    if (error)
      throw EPrinter("Unable to write to \"" + PrintToFileName + "\": " + error.message());
    return 0;
  }
  // PrintFile gives 0 when CUPS refused the job and -1 when there is no printer; both become
  // errors.
  int32_t jobId = PrintFile(spool);
  if (jobId == 0)
    throw EPrinter(std::string("CUPS printing: ") + ippErrorString(cupsLastError()));
  if (jobId < 0)
    throw EPrinter("No printers found.");
  return jobId;
}

int32_t TCUPSPrinter::PrintFile(const std::string& fileName) {
  if (fileName.empty())
    throw EPrinter("TCUPSPrinter.PrintFile missing Filename");
  if (!CUPSLibInstalled() || GetPrinters().empty())
    return -1;
  std::string path = std::filesystem::absolute(fileName).string();
  return SubmitWithPageSize([&] {
    // Without a selected destination, an empty name is passed to cupsPrintFile.
    return cupsPrintFile(CurrentDest ? CurrentDest->name : "", path.c_str(), Title.c_str(),
                         JobOptions.Count, JobOptions.Items);
  });
}

int32_t TCUPSPrinter::SubmitWithPageSize(const std::function<int32_t()>& submit) {
  // A custom size is set as both PageSize and media for this submission only. Afterwards both are
  // set to the paper model's default name, also when submit throws. For example, 288 by 432 points
  // is submitted as "Custom.288.00x432.00".
  const bool custom = CustomWidth > 0 && CustomHeight > 0;
  auto setSize = [&](const std::string& size) {
    AddOption("PageSize", size);
    AddOption("media", size);
  };
  if (custom)
    setSize(CustomPageSizeName(CustomWidth, CustomHeight));
  try {
    int32_t jobId = submit();
    if (custom)
      setSize(GetPaperSize().DefaultPaperName());
    return jobId;
  } catch (...) {
    if (custom)
      setSize(GetPaperSize().DefaultPaperName());
    throw;
  }
}

void TCUPSPrinter::DoDestroy() {
  // Closes the spool before the base class destroy runs. A spool file left by an unfinished
  // document is removed last.
  CloseSpool();
  FreeOptions();
  ServerConnection.reset();
  TPrinter::DoDestroy();
  if (!SpoolFileName.empty())
    unlink(SpoolFileName.c_str());
}

TCUPSPrinter& SharedPrinter() {
  // One printer for the whole process, created on first use and destroyed at exit.
  static TCUPSPrinter printer;
  return printer;
}

TCairoPrinterCanvas& CairoCanvasOf(TPrinter& printer) {
  // Only Cairo canvases allow drawing; any other canvas class raises EInvalidOperation.
  auto* canvas = dynamic_cast<TCairoPrinterCanvas*>(&printer.GetCanvas());
  if (!canvas)
    throw EInvalidOperation("Canvas does not allow drawing");
  return *canvas;
}

} // namespace pellion
