/*
 * Implements the dialog models and their helpers for page ranges and clock times. Show or
 * SelectPrinter loads the selection form's fields from the printer object. The form edits the
 * public fields, then WriteJobOptions turns them into job options. The properties model fills its
 * choice lists with Load and LoadAdvanced. Apply adds a job option only for a choice that moved
 * from the value it was filled with. propertiesConfirmed_ ties the two forms together: while it is
 * set, WriteJobOptions keeps the options the properties form added instead of clearing them.
 */
#include "printing/dialogs/PrintDialogModel.h"

#include <cups/cups.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/Utils.h"
#include "printing/dialogs/PrintDialogTexts.h"
#include "printing/printers/OSPrinters.h"

// The PPD interface of libcups is deprecated but it is the one with the groups and choices.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace pellion {

namespace {

using namespace printer4lazstrconst;

// The whole text as a decimal integer.
bool ReadInteger(const std::string& text, int32_t& value) {
  // from_chars rejects an empty text, a sign "+" and leading blanks; the end check also rejects
  // trailing text. For "12a" it stores 12 in `value` yet returns false, so callers read into a
  // scratch variable or overwrite it on false.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Zero-pads to two digits, so 5 gives "05".
std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

std::string ClockText(int hour, int minute, int second) {
  return TwoDigits(hour) + ":" + TwoDigits(minute) + ":" + TwoDigits(second);
}

// Moves the clock time `text` of the day of `now` from one zone to the other.
std::string ConvertClockTime(const std::string& text, std::time_t now, bool localToUtc) {
  // Builds the given clock time on the calendar day of `now` in the source zone, turns it into a
  // moment, and breaks that down in the target zone. In a UTC+2 zone, local "9:30" gives
  // "07:30:00". Only the clock part is returned, so a change of day is lost.
  int seconds = ParseClockTime(text);
  if (seconds < 0)
    return {};
  std::tm day{};
  if (localToUtc)
    localtime_r(&now, &day);
  else
    gmtime_r(&now, &day);
  day.tm_hour = seconds / 3600;
  day.tm_min = seconds / 60 % 60;
  day.tm_sec = seconds % 60;
  // Lets mktime decide daylight saving for that day instead of keeping the flag of `now`; timegm
  // ignores it.
  day.tm_isdst = -1;
  std::time_t moment = localToUtc ? mktime(&day) : timegm(&day);
  std::tm out{};
  if (localToUtc)
    gmtime_r(&moment, &out);
  else
    localtime_r(&moment, &out);
  return ClockText(out.tm_hour, out.tm_min, out.tm_sec);
}

// job-hold-until keywords by delayed-task item (1 to 7).
const char* const kHoldKeywords[] = {"indefinite", "day-time",     "evening",    "night",
                                     "weekend",    "second-shift", "third-shift"};

// Options kept off the Advanced page. Four of them have their own lists in Load; PageRegion is
// skipped without a list.
const char* const kOwnListKeywords[] = {"PageSize", "PageRegion", "MediaType", "Resolution",
                                        "InputSlot"};

bool IsOwnList(const char* keyword) {
  for (const char* own : kOwnListKeywords)
    if (std::strcmp(own, keyword) == 0)
      return true;
  return false;
}

// Nothing is trimmed and empty parts are kept: "a,b" gives {"a","b"}, "a," gives {"a",""}, and ""
// gives {""}.
TStringList SplitAtCommas(const std::string& text) {
  TStringList parts;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string::npos)
      return parts;
    start = comma + 1;
  }
}

} // namespace

// Index 0 is sent as "no-hold". Indices 1 to 7 map to kHoldKeywords[index - 1], and the last one
// is kTaskAtTime (8).
const std::vector<std::string> kTaskTimeItems = {
    "Immediate", "Never (suspending)",      "during the day", "evening", "night",
    "Weekend",   "After close of business", "After midnight", "At time"};

// Clamps the properties in place before formatting: FromPage 0 and ToPage 0 give "1-1", and 3 with
// 2 gives "3-3".
std::string PageRangeText(TPrintDialogProperties& properties) {
  if (properties.FromPage < 1)
    properties.FromPage = 1;
  if (properties.ToPage < properties.FromPage)
    properties.ToPage = properties.FromPage;
  return std::to_string(properties.FromPage) + "-" + std::to_string(properties.ToPage);
}

// Only the first dash splits. " 5 - 2" gives FromPage 2 and ToPage 5. "1-2-3" keeps the old
// ToPage, because "2-3" is no number. Without a dash, ToPage follows FromPage even when the read
// failed.
void ReadPageRange(const std::string& text, TPrintDialogProperties& properties) {
  auto read = [](const std::string& part, int32_t& value) {
    int32_t number = 0;
    if (ReadInteger(TrimSpaces(part), number))
      value = number;
  };
  size_t dash = text.find('-');
  if (dash == std::string::npos) {
    read(text, properties.FromPage);
    properties.ToPage = properties.FromPage;
    return;
  }
  read(text.substr(0, dash), properties.FromPage);
  read(text.substr(dash + 1), properties.ToPage);
  if (properties.ToPage < properties.FromPage)
    std::swap(properties.FromPage, properties.ToPage);
}

// Two or three colon-separated parts of one or two digits each. "9:05" and "9:5" both give 32700.
// "9", "9:", "", "24:00" and a fourth part all give -1.
int ParseClockTime(const std::string& text) {
  std::string trimmed = TrimSpaces(text);
  int32_t parts[3] = {0, 0, 0};
  int count = 0;
  size_t start = 0;
  for (;;) {
    size_t colon = trimmed.find(':', start);
    std::string part = trimmed.substr(start, colon - start);
    if (count == 3 || part.empty() || part.size() > 2 ||
        part.find_first_not_of("0123456789") != std::string::npos)
      return -1;
    // The result can be ignored because the part was checked to be one or two digits.
    ReadInteger(part, parts[count]);
    ++count;
    if (colon == std::string::npos)
      break;
    start = colon + 1;
  }
  if (count < 2 || parts[0] > 23 || parts[1] > 59 || parts[2] > 59)
    return -1;
  return parts[0] * 3600 + parts[1] * 60 + parts[2];
}

std::string LocalClockTimeToUtc(const std::string& text, std::time_t now) {
  return ConvertClockTime(text, now, true);
}

std::string UtcClockTimeToLocal(const std::string& text, std::time_t now) {
  std::string local = ConvertClockTime(text, now, false);
  // Falling back to the text keeps a colon-bearing hold value that does not parse visible as it
  // was.
  return local.empty() ? text : local;
}

std::string LocalClockTime(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  return ClockText(local.tm_hour, local.tm_min, local.tm_sec);
}

// ---- selection form

TSelectPrinterModel::TSelectPrinterModel(TCUPSPrinter& printer, TPrintDialogOptions options)
    : printer_(printer), options_(std::move(options)) {}

// The list and index must be set before LoadDetails, which fills the details of that selection.
void TSelectPrinterModel::Show() {
  PrinterNames = printer_.GetPrinters();
  PrinterIndex = printer_.GetPrinterIndex();
  LoadDetails();
}

// Copies the current job options out before switching the printer, then hands them to
// MergeOptions. The guard references `carried`, so nulling it before the hand-over disarms the
// free; it frees the copy only if SetPrinter throws.
void TSelectPrinterModel::SelectPrinter(const std::string& name) {
  cups_option_t* carried = nullptr;
  int count = printer_.CopyOptions(&carried);
  struct Carried {
    cups_option_t*& options;
    int count;
    ~Carried() {
      if (options)
        cupsFreeOptions(count, options);
    }
  } guard{carried, count};
  printer_.SetPrinter(name);
  // Without a confirmed properties form for the new printer, WriteJobOptions clears the options
  // and restores the orientation.
  propertiesConfirmed_ = false;
  cups_option_t* handed = carried;
  carried = nullptr;
  printer_.MergeOptions(handed, count);
  PrinterIndex = printer_.GetPrinterIndex();
  LoadDetails();
}

// Print is disabled when the printer is stopped or rejecting jobs. A stopped, rejecting network
// printer shows "Stopped (Rejecting jobs)" with image "printer_remote_stopped". An unknown state
// shows only the accepting text.
void TSelectPrinterModel::LoadDetails() {
  auto has = [&](TPrintDialogOption option) { return options_.count(option) > 0; };
  PrintToFileVisible = has(TPrintDialogOption::poPrintToFile);
  PrintToFileEnabled = !has(TPrintDialogOption::poDisablePrintToFile);
  SelectionEnabled = has(TPrintDialogOption::poSelection);
  CurrentPageEnabled = has(TPrintDialogOption::poPageNums);

  ImageName = printer_.GetPrinterType() == ptNetwork ? "printer_remote" : "printer";
  PrintEnabled = true;
  switch (printer_.DoGetPrinterState()) {
  case psReady:
    StateText = p4lrsjobstateready;
    break;
  case psPrinting:
    StateText = p4lrsjobstateprinting;
    break;
  case psStopped:
    StateText = p4lrsjobstatestopped;
    ImageName += "_stopped";
    PrintEnabled = false;
    break;
  case psUnknown:
    StateText.clear();
    break;
  }
  bool accepting = printer_.GetCanPrint();
  if (!StateText.empty())
    StateText += " ";
  StateText += accepting ? p4lrsjobstateaccepting : p4lrsjobstaterejecting;
  if (!accepting)
    PrintEnabled = false;

  CUPSServer = std::string(cupsServer()) + ":" + std::to_string(ippPort());
  Location = printer_.GetAttributeString("printer-location", "");
  Comment = printer_.GetAttributeString("printer-info", "");

  Copies = printer_.GetCopies();
  Collate = true;
  RangeEnabled = has(TPrintDialogOption::poPageNums) &&
                 printer_.GetAttributeBoolean("page-ranges-supported", false);

  PriorityMaximum = printer_.GetAttributeInteger("job-priority-supported", 0);
  // initialPriority_ is kept so that WriteJobOptions sends job-priority only when the user moved
  // it. Both values are 0 when the printer lacks the attribute.
  Priority = initialPriority_ = printer_.GetAttributeInteger("job-priority-default", 0);
  orientation_ = printer_.GetOrientation();

  TimeEnabled = false;
  TimeText = LocalClockTime(Now());
  std::string hold = printer_.GetCupsOption("job-hold-until");
  // A hold keyword gives its item 1 to 7. Any value with a colon is taken as a UTC time and shown
  // as local time under kTaskAtTime. "no-hold", an empty value or any other value leaves 0.
  Task = 0;
  for (int i = 0; i < 7; ++i)
    if (hold == kHoldKeywords[i])
      Task = i + 1;
  if (hold.find(':') != std::string::npos) {
    Task = kTaskAtTime;
    TimeText = UtcClockTimeToLocal(hold, Now());
    TimeEnabled = true;
  }
}

void TSelectPrinterModel::SetTask(int index) {
  Task = index;
  TimeEnabled = index == kTaskAtTime;
  // The time resets to now on every move, including moves away from "At time".
  TimeText = LocalClockTime(Now());
}

void TSelectPrinterModel::WriteJobOptions() {
  // Unconfirmed: all options are dropped and the orientation read in LoadDetails is put back, so
  // only this form's choices go out.
  if (!propertiesConfirmed_) {
    printer_.FreeOptions();
    printer_.SetOrientation(orientation_);
  }
  // Kept options were written by an earlier dialog; what this form shows as unset must not
  // print as that dialog's choice.
  for (const char* own : {"page-ranges", "page-set", "job-priority"})
    printer_.RemoveOption(own);
  // Unless the PPD has the option, where the properties form may have set it.
  ppd_file_t* ppd = printer_.GetPPD();
  // Reverse unchecked drops a Reverse OutputOrder only when the PPD has no OutputOrder option.
  // With the option, the properties form may have chosen it.
  if (!Reverse && printer_.GetCupsOption("OutputOrder") == "Reverse" &&
      !(ppd && ppdFindOption(ppd, "OutputOrder")))
    printer_.RemoveOption("OutputOrder");

  printer_.AddOption("copies", std::to_string(Copies));
  if (RangeChecked)
    printer_.AddOption("page-ranges", RangeText);
  // PageSet 0 ("All") adds no option.
  if (PageSet == 1 || PageSet == 2)
    printer_.AddOption("page-set", PageSet == 1 ? p4lrspageodd : p4lrspageeven);
  printer_.AddOption("multiple-document-handling", Collate
                                                       ? "separate-documents-collated-copies"
                                                       : "separate-documents-uncollated-copies");
  if (Reverse)
    printer_.AddOption("OutputOrder", "Reverse");
  if (Priority != initialPriority_)
    printer_.AddOption("job-priority", std::to_string(Priority));

  // Task 0 or any value outside 1 to 8 sends "no-hold". An "At time" text that is no clock time
  // becomes "indefinite", so the job is held rather than printed at once.
  std::string hold = "no-hold";
  if (Task >= 1 && Task <= 7) {
    hold = kHoldKeywords[Task - 1];
  } else if (Task == kTaskAtTime) {
    hold = LocalClockTimeToUtc(TimeText, Now());
    if (hold.empty())
      hold = "indefinite";
  }
  printer_.AddOption("job-hold-until", hold);
}

// Collate off with Reverse on gives "uncollate_rev".
std::string TSelectPrinterModel::CollateImageName() const {
  return std::string(Collate ? "collate" : "uncollate") + (Reverse ? "_rev" : "");
}

// ---- properties form

TPrinterPropertiesModel::TPrinterPropertiesModel(TCUPSPrinter& printer) : printer_(printer) {}

// EnumPPDChoice supplies the texts, keywords and current index. A job option already set for the
// keyword overrides that index. If its value is not among the keywords, the index becomes -1 and
// the list is disabled. Remembered equals Selected, so Apply sees no change until the user moves
// the list.
TChoiceList TPrinterPropertiesModel::FillChoices(const std::string& keyword) {
  TChoiceList list;
  list.Keyword = keyword;
  int current = printer_.EnumPPDChoice(&list.Texts, keyword, &list.Keywords);
  if (ppd_file_t* ppd = printer_.GetPPD())
    if (ppd_option_t* option = ppdFindOption(ppd, keyword.c_str()))
      list.Text = PPDTextToUtf8(option->text);
  std::string chosen = printer_.GetCupsOption(keyword);
  if (!chosen.empty()) {
    current = -1;
    for (size_t i = 0; i < list.Keywords.size(); ++i)
      if (list.Keywords[i] == chosen)
        current = static_cast<int>(i);
  }
  list.Remembered = list.Selected = current;
  list.Enabled = current >= 0;
  return list;
}

void TPrinterPropertiesModel::Load() {
  PaperSize = FillChoices("PageSize");
  PaperType = FillChoices("MediaType");
  PaperSource = FillChoices("InputSlot");
  Resolution = FillChoices("Resolution");
  ResolutionText =
      std::to_string(printer_.GetXDPI()) + "x" + std::to_string(printer_.GetYDPI()) + "dpi";

  printer_.GetEnumAttributeString("job-sheets-supported", &Banners);
  BannersEnabled = !Banners.empty();
  // A leading "none" lets the user switch either banner off.
  if (BannersEnabled && IndexOfText(Banners, "none") < 0)
    Banners.insert(Banners.begin(), "none");
  // The default is a pair of values: the attribute is read whole, not as its first value.
  TStringList pair;
  std::string chosen = printer_.GetCupsOption("job-sheets");
  if (!chosen.empty())
    pair = SplitAtCommas(chosen);
  else
    printer_.GetEnumAttributeString("job-sheets-default", &pair);
  BannerStart = BannerEnd = -1;
  // The form needs exactly a start and an end value; any other count disables banners.
  if (pair.size() == 2) {
    BannerStart = IndexOfText(Banners, pair[0]);
    BannerEnd = IndexOfText(Banners, pair[1]);
  } else {
    BannersEnabled = false;
  }
  bannerStartRemembered_ = BannerStart;
  bannerEndRemembered_ = BannerEnd;

  Orientation = orientationRemembered_ = printer_.GetOrientation();

  TStringList numberUp;
  printer_.GetEnumAttributeString("number-up-supported", &numberUp);
  PagesPerSheetEnabled = !numberUp.empty();
  int32_t n = 0;
  if (!ReadInteger(printer_.GetCupsOption("number-up"), n))
    n = printer_.GetAttributeInteger("number-up-default", 0);
  // The number-up job option wins over the default. 2 and 4 are kept; 1 and anything above 4 (6
  // gives 1) become 1; 3, 0 and negatives give 0, none checked.
  PagesPerSheet = n == 2 ? 2 : n == 4 ? 4 : (n == 1 || n > 4) ? 1 : 0;
}

void TPrinterPropertiesModel::LoadAdvanced() {
  Advanced.clear();
  ppd_file_t* ppd = printer_.GetPPD();
  if (!ppd)
    return;
  // Groups left without options, because all were pick-many or own-list, are not added. Without a
  // PPD, Advanced stays empty.
  for (int g = 0; g < ppd->num_groups; ++g) {
    const ppd_group_t& group = ppd->groups[g];
    TChoiceGroup shown;
    shown.Text = PPDTextToUtf8(group.text);
    for (int o = 0; o < group.num_options; ++o) {
      const ppd_option_t& option = group.options[o];
      if (option.ui == PPD_UI_PICKMANY || IsOwnList(option.keyword))
        continue;
      shown.Options.push_back(FillChoices(option.keyword));
    }
    if (!shown.Options.empty())
      Advanced.push_back(std::move(shown));
  }
}

void TPrinterPropertiesModel::ApplyChoice(const TChoiceList& list) {
  // The bound check guards a Selected index that no longer fits the keywords.
  if (list.Enabled && list.Selected >= 0 && list.Selected != list.Remembered &&
      static_cast<size_t>(list.Selected) < list.Keywords.size())
    printer_.AddOption(list.Keyword, list.Keywords[static_cast<size_t>(list.Selected)]);
}

void TPrinterPropertiesModel::Apply() {
  for (const TChoiceList* list : {&PaperSize, &PaperType, &PaperSource, &Resolution})
    ApplyChoice(*list);
  for (const TChoiceGroup& group : Advanced)
    for (const TChoiceList& list : group.Options)
      ApplyChoice(list);

  if (OrientationEnabled && Orientation != orientationRemembered_)
    printer_.SetOrientation(Orientation);

  // Compared with the printer's default rather than a remembered value, so a count equal to the
  // default is never sent.
  if (PagesPerSheetEnabled && PagesPerSheet != printer_.GetAttributeInteger("number-up-default", 0))
    printer_.AddOption("number-up", std::to_string(PagesPerSheet));

  // Both banner indices must be valid, since a -1 from an unmatched default cannot index Banners.
  if (BannersEnabled &&
      (BannerStart != bannerStartRemembered_ || BannerEnd != bannerEndRemembered_) &&
      BannerStart >= 0 && BannerEnd >= 0)
    printer_.AddOption("job-sheets", Banners[static_cast<size_t>(BannerStart)] + "," +
                                         Banners[static_cast<size_t>(BannerEnd)]);
}

} // namespace pellion
