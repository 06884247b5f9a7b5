// The print dialog's values against the private scheduler, without widgets: the job options
// that "Print" writes, what a printer switch carries over, the printer states that forbid
// printing, and what the properties form reads and writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <optional>

#include "printing/dialogs/PrintDialogModel.h"
#include "printing/printers/OSPrinters.h"
#include "support/Cupsd.h"

namespace pellion::test {
namespace {

// Registers the shared scheduler environment with gtest, which calls its SetUp before the first
// test and its TearDown after the last; CupsdEnvironment::Get() in the fixture relies on that.
auto* const printDialogModelCupsd = testing::AddGlobalTestEnvironment(new CupsdEnvironment);

// 2026-12-15 10:00 UTC, 11:00 in Central European time.
std::time_t FixedNow() {
  // The model reads the clock through its Now member, so returning a fixed instant makes the
  // default hold time and every local-to-UTC conversion in these tests repeatable.
  return 1797328800;
}

// Each test gets a fresh TCUPSPrinter selected on the PPD queue, under a fixed time zone; the
// models write their options into printer_, and the tests read them back through Option.
class PrintDialogModel : public ::testing::Test {
protected:
  void SetUp() override {
    // In this POSIX zone December is one hour ahead of UTC, so 10:00 UTC shows as 11:00:00 and a
    // local 23:00:00 is sent as 22:00:00; tzset makes the C library reread TZ after setenv.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    printer_.SetPrinter(CupsdEnvironment::Get().PpdQueue());
  }
  void TearDown() override {
    // Unsetting and rereading keeps the pinned zone from leaking into other suites that run in the
    // same process.
    unsetenv("TZ");
    tzset();
  }
  TSelectPrinterModel NewSelection(TPrintDialogOptions options = {}) {
    // Now is replaced before Show, so the time the form shows comes from FixedNow rather than the
    // real clock.
    TSelectPrinterModel model(printer_, std::move(options));
    model.Now = FixedNow;
    model.Show();
    return model;
  }
  std::optional<std::string> Option(const char* name) const {
    std::string value = printer_.GetCupsOption(name);
    // An empty value counts as absent, so an option the model left out compares equal to {} in the
    // expected tables.
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
  }

  // Shared by every case of a looping test, so loops call FreeOptions or SetPrinter to start each
  // case clean.
  TCUPSPrinter printer_;
};

// Each case starts from a freshly shown form, changes one control, and checks only the options it
// lists; an empty expected value means Print must leave that option out.
TEST_F(PrintDialogModel, PrintWritesTheFormsOptions) {
  using Options = std::map<std::string, std::optional<std::string>>;
  struct Case {
    // Printed with any failure to name the case.
    const char* what;
    // Changes the shown form the way a user would before pressing Print.
    std::function<void(TSelectPrinterModel&)> choose;
    // Options checked after WriteJobOptions; only these keys are compared.
    Options expected;
  } cases[] = {
      {"the form as shown",
       [](TSelectPrinterModel&) {},
       {{"copies", "1"},
        {"multiple-document-handling", "separate-documents-collated-copies"},
        {"job-hold-until", "no-hold"},
        {"page-ranges", {}},
        {"page-set", {}},
        {"OutputOrder", {}},
        {"job-priority", {}}}},
      {"copies", [](TSelectPrinterModel& m) { m.Copies = 3; }, {{"copies", "3"}}},
      {"a range",
       [](TSelectPrinterModel& m) {
         // The range is sent only when its radio is chosen; the next case shows that typed text
         // alone writes no page-ranges.
         m.RangeChecked = true;
         m.RangeText = "2-5";
       },
       {{"page-ranges", "2-5"}}},
      {"a range typed but not chosen",
       [](TSelectPrinterModel& m) { m.RangeText = "2-5"; },
       {{"page-ranges", {}}}},
      {"odd pages", [](TSelectPrinterModel& m) { m.PageSet = 1; }, {{"page-set", "Odd"}}},
      {"even pages", [](TSelectPrinterModel& m) { m.PageSet = 2; }, {{"page-set", "Even"}}},
      {"uncollated",
       [](TSelectPrinterModel& m) { m.Collate = false; },
       {{"multiple-document-handling", "separate-documents-uncollated-copies"}}},
      {"reversed", [](TSelectPrinterModel& m) { m.Reverse = true; }, {{"OutputOrder", "Reverse"}}},
      {"priority moved", [](TSelectPrinterModel& m) { m.Priority = 80; }, {{"job-priority", "80"}}},
      {"priority moved and back",
       [](TSelectPrinterModel& m) { m.Priority = 50; },
       {{"job-priority", {}}}},
      {"never", [](TSelectPrinterModel& m) { m.SetTask(1); }, {{"job-hold-until", "indefinite"}}},
      {"day", [](TSelectPrinterModel& m) { m.SetTask(2); }, {{"job-hold-until", "day-time"}}},
      {"evening", [](TSelectPrinterModel& m) { m.SetTask(3); }, {{"job-hold-until", "evening"}}},
      {"night", [](TSelectPrinterModel& m) { m.SetTask(4); }, {{"job-hold-until", "night"}}},
      {"weekend", [](TSelectPrinterModel& m) { m.SetTask(5); }, {{"job-hold-until", "weekend"}}},
      {"after business",
       [](TSelectPrinterModel& m) { m.SetTask(6); },
       {{"job-hold-until", "second-shift"}}},
      {"after midnight",
       [](TSelectPrinterModel& m) { m.SetTask(7); },
       {{"job-hold-until", "third-shift"}}},
      {"at a local time, sent as UTC",
       [](TSelectPrinterModel& m) {
         // The hold-at-time task converts the typed local time to UTC: 23:00 minus the one-hour
         // December offset gives 22:00:00.
         m.SetTask(kTaskAtTime);
         m.TimeText = "23:00:00";
       },
       {{"job-hold-until", "22:00:00"}}},
      {"at no valid time",
       [](TSelectPrinterModel& m) {
         m.SetTask(kTaskAtTime);
         // Hour 25 and minute 61 do not parse, and the job is then held indefinitely rather than
         // sent with the typed text.
         m.TimeText = "25:61";
       },
       {{"job-hold-until", "indefinite"}}},
  };
  for (const Case& c : cases) {
    // Clears what the previous case wrote, so each case sees only its own options.
    printer_.FreeOptions();
    // poPageNums is what turns the range control on; without it RangeEnabled stays false.
    TSelectPrinterModel model = NewSelection({TPrintDialogOption::poPageNums});
    ASSERT_TRUE(model.RangeEnabled);
    ASSERT_EQ(model.PriorityMaximum, 100);
    // The starting priority is 50, so the "moved and back" case sets the starting value and
    // job-priority must stay unwritten.
    ASSERT_EQ(model.Priority, 50);
    c.choose(model);
    // Does what Print does: turns the form into job options on printer_.
    model.WriteJobOptions();
    for (const auto& [name, value] : c.expected)
      EXPECT_EQ(Option(name.c_str()), value) << c.what << ": " << name;
  }
}

TEST_F(PrintDialogModel, ShowingStartsFromThePrinterObject) {
  TSelectPrinterModel model = NewSelection();
  EXPECT_EQ(model.PrinterNames, printer_.GetPrinters());
  // PrinterIndex indexes PrinterNames, and it points at the queue the fixture selected.
  EXPECT_EQ(model.PrinterNames[static_cast<size_t>(model.PrinterIndex)], "pellion_ppd");
  EXPECT_FALSE(model.RangeEnabled) << "pages only with poPageNums";
  EXPECT_FALSE(model.PrintToFileVisible);
  EXPECT_EQ(model.StateText, "Ready (Accepting jobs)");
  EXPECT_EQ(model.ImageName, "printer");
  EXPECT_TRUE(model.PrintEnabled);
  EXPECT_EQ(model.CUPSServer, CupsdEnvironment::Get().Server());
  EXPECT_EQ(model.Task, 0);
  // The time field defaults to the current local time and stays disabled while Task is 0 (print
  // now).
  EXPECT_EQ(model.TimeText, "11:00:00");
  EXPECT_FALSE(model.TimeEnabled);

  // A held time comes back as the local time it was chosen as.
  model.SetTask(kTaskAtTime);
  model.TimeText = "23:00:00";
  model.WriteJobOptions();
  // LoadDetails reads job-hold-until back from printer_, where WriteJobOptions stored 22:00:00
  // UTC, and converts it to the local time that was typed.
  model.LoadDetails();
  EXPECT_EQ(model.Task, kTaskAtTime);
  EXPECT_EQ(model.TimeText, "23:00:00");
  EXPECT_TRUE(model.TimeEnabled);
  // A named period maps back to its task index: "weekend" is task 5, as in the SetTask cases of
  // PrintWritesTheFormsOptions, and it disables the time field.
  printer_.AddOption("job-hold-until", "weekend");
  model.LoadDetails();
  EXPECT_EQ(model.Task, 5);
  EXPECT_FALSE(model.TimeEnabled);
}

// Without confirmed properties, writing the job options drops options that were on the printer
// object before Show and restores the form's own orientation.
TEST_F(PrintDialogModel, PrintWithoutConfirmedPropertiesStartsAfresh) {
  printer_.AddOption("MediaType", "Recycled");
  TSelectPrinterModel model = NewSelection();
  printer_.SetOrientation(poLandscape); // after the form read it
  // Writing puts back the portrait orientation the form read at Show, so the landscape set
  // afterwards is lost.
  model.WriteJobOptions();
  EXPECT_EQ(Option("MediaType"), std::nullopt);
  EXPECT_EQ(printer_.GetOrientation(), poPortrait);

  printer_.AddOption("MediaType", "Recycled");
  // After confirmation the options already on the printer object count as chosen and are kept.
  model.PropertiesConfirmed();
  model.WriteJobOptions();
  EXPECT_EQ(Option("MediaType"), "Recycled");
}

// Even with properties confirmed, the print form's own options (range, page set, order, priority)
// come only from the current form.
TEST_F(PrintDialogModel, ConfirmedPropertiesKeepNoChoiceOfAnEarlierDialog) {
  TSelectPrinterModel first = NewSelection({TPrintDialogOption::poPageNums});
  first.RangeChecked = true;
  first.RangeText = "3";
  first.PageSet = 1;
  first.Reverse = true;
  first.Priority = 90;
  first.WriteJobOptions();
  // Checks that the first dialog really wrote something for the second dialog to drop.
  ASSERT_EQ(Option("page-set"), "Odd");

  TSelectPrinterModel second = NewSelection({TPrintDialogOption::poPageNums});
  second.PropertiesConfirmed();
  second.WriteJobOptions();
  for (const char* name : {"page-ranges", "page-set", "OutputOrder", "job-priority"})
    EXPECT_EQ(Option(name), std::nullopt) << name;
}

// A switch keeps a PPD option only if the new queue offers that choice: the custom queue lists
// Plain but not Recycled among its media types (see GoldenCompleteList). Banners are carried over
// in every case, and the switch clears the confirmed flag.
TEST_F(PrintDialogModel, SwitchingPrinterCarriesWhatTheNewOneHas) {
  struct Case {
    const char* mediaType;
    std::optional<std::string> afterSwitch;
  } cases[] = {{"Recycled", {}}, {"Plain", "Plain"}};
  for (const Case& c : cases) {
    // The previous iteration switched printer_ to the custom queue, so it is reset first.
    printer_.SetPrinter(CupsdEnvironment::Get().PpdQueue());
    printer_.FreeOptions();
    printer_.AddOption("MediaType", c.mediaType);
    printer_.AddOption("job-sheets", "standard,none");
    TSelectPrinterModel model = NewSelection();
    model.PropertiesConfirmed();
    model.SelectPrinter(CupsdEnvironment::Get().CustomQueue());
    EXPECT_EQ(printer_.GetPrinterName(), "pellion_custom");
    EXPECT_FALSE(model.IsPropertiesConfirmed());
    EXPECT_EQ(Option("MediaType"), c.afterSwitch) << c.mediaType;
    EXPECT_EQ(Option("job-sheets"), "standard,none");
  }
  // A printer without PPD keeps only the banners.
  TSelectPrinterModel model = NewSelection();
  // printer_ still holds the last iteration's options, so the single option left is job-sheets.
  model.SelectPrinter(CupsdEnvironment::Get().RawQueue());
  EXPECT_EQ(printer_.JobOptionCountForTesting(), 1);
}

// The model takes the queue state at Show and keeps it until LoadDetails asks the scheduler again.
TEST_F(PrintDialogModel, AStoppedOrRejectingQueueCannotBeChosenForPrinting) {
  const PrivateCupsd& scheduler = CupsdEnvironment::Get();
  const std::string queue = scheduler.CustomQueue();
  struct Case {
    const char* stop;
    const char* restart;
    const char* state;
    const char* image;
  } cases[] = {{"cupsdisable", "cupsenable", "Stopped (Accepting jobs)", "printer_stopped"},
               {"cupsreject", "cupsaccept", "Ready (Rejecting jobs)", "printer"}};
  for (const Case& c : cases) {
    scheduler.RunTool(c.stop, {queue});
    // A separate printer object, so the fixture's printer_ is left alone.
    TCUPSPrinter printer;
    printer.SetPrinter(queue);
    TSelectPrinterModel model(printer, {});
    model.Show();
    // The queue is restored straight after Show, so a failing expectation cannot leave it stopped
    // for later tests; the model still holds the state it read at Show.
    scheduler.RunTool(c.restart, {queue});
    EXPECT_EQ(model.StateText, c.state);
    EXPECT_EQ(model.ImageName, c.image);
    EXPECT_FALSE(model.PrintEnabled) << c.stop;
    model.LoadDetails();
    EXPECT_TRUE(model.PrintEnabled) << c.restart;
  }
}

// Load fills the lists from the PPD and the current options; Apply writes only the choices that
// moved.
TEST_F(PrintDialogModel, PropertiesReadAndWriteTheChoices) {
  TPrinterPropertiesModel model(printer_);
  model.Load();
  ASSERT_TRUE(model.PaperType.Enabled);
  EXPECT_EQ(model.PaperType.Keywords[static_cast<size_t>(model.PaperType.Selected)], "Plain");
  EXPECT_TRUE(model.PaperSize.Enabled);
  EXPECT_TRUE(model.PaperSource.Enabled);
  EXPECT_TRUE(model.BannersEnabled);
  // "none" is the first banner and the default for both the start and the end banner.
  EXPECT_EQ(model.Banners.front(), "none");
  EXPECT_EQ(model.Banners[static_cast<size_t>(model.BannerStart)], "none");
  EXPECT_EQ(model.Banners[static_cast<size_t>(model.BannerEnd)], "none");
  EXPECT_TRUE(model.PagesPerSheetEnabled);
  EXPECT_EQ(model.PagesPerSheet, 1);
  EXPECT_EQ(model.Orientation, poPortrait);

  // LoadAdvanced lists the remaining PPD options; options that have their own controls on the main
  // form must not appear a second time.
  model.LoadAdvanced();
  ASSERT_FALSE(model.Advanced.empty());
  for (const TChoiceGroup& group : model.Advanced)
    for (const TChoiceList& list : group.Options)
      for (const char* own : {"PageSize", "PageRegion", "MediaType", "Resolution", "InputSlot"})
        EXPECT_NE(list.Keyword, own);

  // Nothing moved: nothing written.
  model.Apply();
  EXPECT_EQ(printer_.JobOptionCountForTesting(), 0);

  // Selected is an index into Keywords, so a choice is made by finding the keyword's position.
  model.PaperType.Selected = static_cast<int>(
      std::find(model.PaperType.Keywords.begin(), model.PaperType.Keywords.end(), "Recycled") -
      model.PaperType.Keywords.begin());
  model.BannerStart = static_cast<int>(
      std::find(model.Banners.begin(), model.Banners.end(), "standard") - model.Banners.begin());
  model.PagesPerSheet = 2;
  model.Orientation = poLandscape;
  model.Apply();
  EXPECT_EQ(Option("MediaType"), "Recycled");
  // job-sheets holds the start and end banners, separated by a comma: the start became standard
  // and the end stayed none.
  EXPECT_EQ(Option("job-sheets"), "standard,none");
  EXPECT_EQ(Option("number-up"), "2");
  EXPECT_EQ(printer_.GetOrientation(), poLandscape);

  // Shown again, the lists start from the options set.
  TPrinterPropertiesModel again(printer_);
  // A new model loads from the options Apply wrote, so its selections start where the last ones
  // ended.
  again.Load();
  EXPECT_EQ(again.PaperType.Keywords[static_cast<size_t>(again.PaperType.Selected)], "Recycled");
  EXPECT_EQ(again.Banners[static_cast<size_t>(again.BannerStart)], "standard");
  EXPECT_EQ(again.PagesPerSheet, 2);
  EXPECT_EQ(again.Orientation, poLandscape);
}

TEST_F(PrintDialogModel, PropertiesOfAPrinterWithoutPPD) {
  // The raw queue has no PPD, so the lists that come from a PPD are disabled, the resolution is
  // shown only as text, there are no advanced groups, and Apply has nothing to write.
  printer_.SetPrinter(CupsdEnvironment::Get().RawQueue());
  TPrinterPropertiesModel model(printer_);
  model.Load();
  model.LoadAdvanced();
  for (const TChoiceList* list :
       {&model.PaperSize, &model.PaperType, &model.PaperSource, &model.Resolution})
    EXPECT_FALSE(list->Enabled) << list->Keyword;
  EXPECT_EQ(model.ResolutionText, "300x300dpi");
  EXPECT_TRUE(model.Advanced.empty());
  model.Apply();
  EXPECT_EQ(printer_.JobOptionCountForTesting(), 0);
}

} // namespace
} // namespace pellion::test
