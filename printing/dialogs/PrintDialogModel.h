#pragma once
// What the print dialog shows and writes, without widgets: the dialog's own properties, the
// selection form's state (printer details, copies, pages, priority, delayed task) and the
// properties form's choices (papers, trays, media types, resolution, orientation, banners,
// pages per sheet, the PPD's further options). The forms (PrintersDlgs.h) copy these values to
// their controls and back; every result goes into the printer object handed in, as job options
// and its orientation.
//
// Used on the GUI thread while the job that showed the dialog waits; the printer object is not
// touched by anyone else meanwhile.

#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "printing/printers/OstPrinters.h"

namespace pellion {

class TCUPSPrinter;

enum class TPrintDialogOption {
  poPrintToFile,
  poPageNums,
  poSelection,
  poWarning,
  poHelp,
  poDisablePrintToFile,
  poBeforeBeginDoc
};
using TPrintDialogOptions = std::set<TPrintDialogOption>;

enum class TPrintRange { prAllPages, prSelection, prPageNums, prCurrentPage };

// The dialog's properties, in and out of Execute.
struct TPrintDialogProperties {
  std::string Title;
  TPrintDialogOptions Options;
  TPrintRange PrintRange = TPrintRange::prAllPages;
  int32_t FromPage = 0;
  int32_t ToPage = 0;
  int32_t MinPage = 0;
  int32_t MaxPage = 0;
  int32_t Copies = 1;
  bool Collate = false;
  bool PrintToFile = false;
};

// The range text shown for FromPage and ToPage (FromPage at least 1, ToPage at least FromPage).
std::string PageRangeText(TPrintDialogProperties& properties);
// Reads the range text back: "a-b" (trimmed parts, swapped when b < a) or a single page; a part
// that is no decimal number keeps the old value.
void ReadPageRange(const std::string& text, TPrintDialogProperties& properties);

// The delayed-task choices, in the order of the combo.
extern const std::vector<std::string> kTaskTimeItems;
constexpr int kTaskAtTime = 8;

// "H:MM" or "H:MM:SS" as seconds after midnight; -1 when it is no clock time.
int ParseClockTime(const std::string& text);
// The local clock time `text` of the day of `now` as the UTC clock time "HH:MM:SS" (the scheduler
// reads job-hold-until as UTC); empty when `text` is no clock time.
std::string LocalClockTimeToUtc(const std::string& text, std::time_t now);
// The other way round, for showing a held time again; `text` itself when it is no clock time.
std::string UtcClockTimeToLocal(const std::string& text, std::time_t now);
// The local clock time of `now` as "HH:MM:SS".
std::string LocalClockTime(std::time_t now);

// The selection form.
class TSelectPrinterModel {
public:
  TSelectPrinterModel(TCUPSPrinter& printer, TPrintDialogOptions options);

  // The show step: the printer list with the printer object's selection, then its details.
  void Show();
  // Another printer picked: the job options are carried over where the new printer has them.
  void SelectPrinter(const std::string& name);
  // The printer's details and the job settings the form starts with.
  void LoadDetails();
  // The delayed-task combo moved.
  void SetTask(int index);
  // The properties form was closed with OK.
  void PropertiesConfirmed() { propertiesConfirmed_ = true; }
  bool IsPropertiesConfirmed() const { return propertiesConfirmed_; }
  // "Print": writes the form's job options into the printer object.
  void WriteJobOptions();

  // "collate" or "uncollate", with "_rev" when reversed.
  std::string CollateImageName() const;

  // Injected clock for the delayed task.
  std::time_t (*Now)() = [] { return std::time(nullptr); };

  TStringList PrinterNames;
  int PrinterIndex = -1;

  // Printer details
  std::string ImageName;
  std::string StateText;
  std::string Location;
  std::string Comment;
  std::string CUPSServer;
  bool PrintEnabled = true;

  // Which choices the dialog options allow
  bool PrintToFileVisible = false;
  bool PrintToFileEnabled = true;
  bool SelectionEnabled = false;
  bool CurrentPageEnabled = false;
  bool RangeEnabled = false;

  // Job settings (the form writes the user's values back here before WriteJobOptions)
  int32_t Copies = 1;
  bool Collate = true;
  bool Reverse = false;
  bool RangeChecked = false;
  std::string RangeText;
  int PageSet = 0; // 0 "All", 1 "Odd", 2 "Even"
  int32_t PriorityMaximum = 0;
  int32_t Priority = 0;
  int Task = 0;
  std::string TimeText;
  bool TimeEnabled = false;

private:
  TCUPSPrinter& printer_;
  TPrintDialogOptions options_;
  bool propertiesConfirmed_ = false;
  int32_t initialPriority_ = 0;
  TPrinterOrientation orientation_ = poPortrait;
};

// One drop-down list of PPD choices. `Remembered` is the choice selected when it was filled (-1:
// none matched, and the list is disabled).
struct TChoiceList {
  std::string Keyword; // the PPD option
  std::string Text;    // the option's display text
  TStringList Texts;
  TStringList Keywords;
  int Remembered = -1;
  int Selected = -1;
  bool Enabled = false;
};

struct TChoiceGroup {
  std::string Text;
  std::vector<TChoiceList> Options;
};

// The properties form.
class TPrinterPropertiesModel {
public:
  explicit TPrinterPropertiesModel(TCUPSPrinter& printer);

  // The creation step: the four lists, banners, orientation, pages per sheet.
  void Load();
  // The "Advanced" page: every PPD group with options that are not pick-many and not one of the
  // four lists above.
  void LoadAdvanced();
  // OK: every choice moved away from what it was becomes a job option.
  void Apply();

  TChoiceList PaperSize;
  TChoiceList PaperType;
  TChoiceList PaperSource;
  TChoiceList Resolution;
  // Shown by a disabled resolution list.
  std::string ResolutionText;

  bool BannersEnabled = false;
  TStringList Banners;
  int BannerStart = -1;
  int BannerEnd = -1;

  bool OrientationEnabled = true;
  TPrinterOrientation Orientation = poPortrait;

  bool PagesPerSheetEnabled = false;
  int PagesPerSheet = 1; // 1, 2 or 4; 0 none checked

  std::vector<TChoiceGroup> Advanced;

private:
  TChoiceList FillChoices(const std::string& keyword);
  void ApplyChoice(const TChoiceList& list);

  TCUPSPrinter& printer_;
  int bannerStartRemembered_ = -1;
  int bannerEndRemembered_ = -1;
  TPrinterOrientation orientationRemembered_ = poPortrait;
};

} // namespace pellion
