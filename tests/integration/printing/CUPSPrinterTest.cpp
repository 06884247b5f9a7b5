// The CUPS printer object against the private scheduler: listing, PPD details, attributes,
// raw documents and job options, and what happens without printers or without a server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "printing/printers/InfoPrintersHandler.h"
#include "printing/printers/OSPrinters.h"
#include "printing/printers/PrinterQueries.h"
#include "support/Cupsd.h"

namespace pellion::test {
namespace {

// Spool files of this executable go to a folder of its own, so that their clean-up is visible.
class PrivateSpoolFolder : public testing::Environment {
public:
  // GoogleTest sets up global environments in the order they were added, so XDG_RUNTIME_DIR points
  // at this folder before the scheduler environment added next starts. The 1 overwrites any value
  // inherited from the caller.
  void SetUp() override {
    folder_ = std::make_unique<TempDir>("spool");
    setenv("XDG_RUNTIME_DIR", folder_->Path().c_str(), 1);
  }
  // GoogleTest tears environments down in reverse order, so the folder is released only after the
  // scheduler environment has finished its own TearDown.
  void TearDown() override { folder_.reset(); }
  // Reads the folder from XDG_RUNTIME_DIR on each call rather than from folder_, which lets it
  // stay static. It walks every subfolder but returns only regular files, so leftover empty
  // directories still give an empty list, which the tests treat as fully cleaned up.
  static std::vector<std::string> SpoolFiles() {
    std::vector<std::string> files;
    for (auto& entry :
         std::filesystem::recursive_directory_iterator(std::getenv("XDG_RUNTIME_DIR")))
      if (entry.is_regular_file())
        files.push_back(entry.path().string());
    return files;
  }

private:
  std::unique_ptr<TempDir> folder_;
};

// Registration order matters: the spool folder must come before the scheduler environment.
auto* const spool = testing::AddGlobalTestEnvironment(new PrivateSpoolFolder);
auto* const cupsPrinterCupsd = testing::AddGlobalTestEnvironment(new CupsdEnvironment);

// Turns a thrown std::exception into its message so tests can compare texts; a normal return gives
// "(no error)". Exceptions of any other type propagate out of the test.
template <class F> std::string ErrorOf(F&& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

// Expected in the PPD's own order; the last entry is also the queue's default bin.
const TStringList kRicohTrays = {"Bypass Tray",         "Tray 1",     "Tray 2", "Tray 3", "Tray 4",
                                 "Large Capacity Tray", "Auto Select"};
const TStringList kRicohMediaTypes = {
    "Plain/Recycled", "Plain",        "Recycled",   "Special", "Special 2", "Special 3",
    "Color",          "Letterhead",   "Preprinted", "Labels",  "Coated",    "Bond",
    "Cardstock",      "Transparency", "Thick",      "Thick 2", "Thick 3",   "Thin",
    "Middle Thick",   "Glossy",       "Envelope"};

// The default queue comes first. SetPrinter matches names without regard to case, and "*" selects
// the default queue again.
TEST(CUPSPrinter, ListsTheDefaultFirst) {
  TCUPSPrinter printer;
  EXPECT_EQ(printer.GetPrinters(), (TStringList{"pellion_raw", "pellion_custom", "pellion_ppd"}));
  EXPECT_EQ(printer.GetPrinterName(), "pellion_raw");
  printer.SetPrinter("PELLION_PPD");
  EXPECT_EQ(printer.GetPrinterName(), "pellion_ppd");
  printer.SetPrinter("*");
  EXPECT_EQ(printer.GetPrinterName(), "pellion_raw");
}

TEST(CUPSPrinter, PPDQueueDetails) {
  TCUPSPrinter printer;
  printer.SetPrinter("pellion_ppd");
  const TStringList& papers = printer.GetPaperSize().GetSupportedPapers();
  // Fullbleed variants are listed right after their base size, for example Letter then
  // Letter.Fullbleed.
  ASSERT_EQ(papers.size(), 36u);
  EXPECT_EQ(papers[0], "Letter");
  EXPECT_EQ(papers[1], "Letter.Fullbleed");
  EXPECT_EQ(papers[2], "A4");
  EXPECT_EQ(papers[35], "Statement.Fullbleed");
  EXPECT_EQ(printer.GetSupportedBins(), kRicohTrays);
  EXPECT_EQ(printer.GetSupportedMediaTypes(), kRicohMediaTypes);
  EXPECT_EQ(printer.GetXDPI(), 600);
  EXPECT_EQ(printer.GetYDPI(), 600);
  EXPECT_EQ(printer.DoGetDuplex(), 2);
  EXPECT_EQ(printer.DoGetDefaultPaperName(), "Letter");
  EXPECT_EQ(printer.GetPaperSize().PaperName(), "Letter");
  EXPECT_EQ(printer.GetDefaultBinName(), "Auto Select");
  EXPECT_EQ(printer.DoGetBinName(), "Auto Select");
  EXPECT_EQ(printer.GetManufacturer(), "Ricoh");
  EXPECT_EQ(printer.GetPrinterType(), ptLocal);
  EXPECT_EQ(printer.DoGetPrinterState(), psReady);
  EXPECT_TRUE(printer.GetCanPrint());
  // rfind at position 0 is a prefix test; the port number differs per run.
  EXPECT_EQ(printer.DoGetPrinterPort().rfind("socket://127.0.0.1:", 0), 0u);
  EXPECT_EQ(PrinterHasCustomPaper(printer), 0);

  // A4: 595 x 842 points, printable 18 36 577 806, at 600 dpi.
  printer.GetPaperSize().SetPaperName("a4");
  EXPECT_EQ(printer.GetCupsOption("PageSize"), "A4");
  TPaperRect rect = printer.GetPaperSize().GetPaperRect();
  // Points are converted at 600/72 and rounded: 595 becomes 4958.33, giving 4958, and 842 becomes
  // 7016.67, giving 7017.
  EXPECT_EQ(rect.PhysicalRect, (TRect{0, 0, 4958, 7017}));
  // Same conversion for the margins: 18 becomes 150, 36 becomes 300, 577 becomes 4808 and 806
  // becomes 6717.
  EXPECT_EQ(rect.WorkRect, (TRect{150, 300, 4808, 6717}));
  // Landscape swaps both axes of both rectangles, including the margins.
  printer.SetOrientation(poLandscape);
  rect = printer.GetPaperSize().GetPaperRect();
  EXPECT_EQ(rect.PhysicalRect, (TRect{0, 0, 7017, 4958}));
  EXPECT_EQ(rect.WorkRect, (TRect{300, 150, 6717, 4808}));
  // The lowercase "a4" above was accepted and stored as "A4", but a size the PPD lacks throws.
  EXPECT_EQ(ErrorOf([&] { printer.GetPaperSize().SetPaperName("B5"); }),
            "Paper \"B5\" not supported!");
}

TEST(CUPSPrinter, OptionsOfTheNextJob) {
  TCUPSPrinter printer;
  printer.SetPrinter("pellion_ppd");
  printer.SetBinName("Tray 2");
  // The visible tray name is translated to the PPD choice keyword before it is stored as a job
  // option.
  EXPECT_EQ(printer.GetCupsOption("InputSlot"), "2Tray");
  EXPECT_EQ(printer.DoGetBinName(), "Tray 2");
  printer.SetBinName("No Such Tray"); // a warning only
  // The rejected name left the earlier choice in place.
  EXPECT_EQ(printer.GetCupsOption("InputSlot"), "2Tray");
  printer.SetMediaType("Thick");
  EXPECT_EQ(printer.GetCupsOption("MediaType"), "Thick");
  EXPECT_EQ(printer.DoGetMediaType(), "Thick");
  printer.DoSetDuplex(doDefault);
  // doDefault removes the Duplex option, so it reads back as empty rather than as a choice.
  EXPECT_EQ(printer.GetCupsOption("Duplex"), "");
  printer.DoSetDuplex(doDuplexShortEdge);
  EXPECT_EQ(printer.GetCupsOption("Duplex"), "DuplexTumble");
  // A count of 0 sets no copies option at all.
  printer.SetCopies(0);
  EXPECT_EQ(printer.GetCupsOption("copies"), "");
  printer.SetCopies(3);
  EXPECT_EQ(printer.GetCupsOption("copies"), "3");
  EXPECT_EQ(printer.GetCopies(), 3);
  printer.AddOption("Resolution", "1200dpi");
  // FreeOptions drops every job option, including ones set through AddOption.
  printer.FreeOptions();
  EXPECT_EQ(printer.JobOptionCountForTesting(), 0);

  // cupsAddOption returns the new option count, which must be threaded through each call.
  cups_option_t* merged = nullptr;
  int count = cupsAddOption("MediaType", "Glossy", 0, &merged);
  count = cupsAddOption("MediaType2", "Glossy", count, &merged);
  count = cupsAddOption("InputSlot", "Tray 1", count, &merged); // a text, not a keyword
  count = cupsAddOption("job-sheets", "none", count, &merged);
  // Merging keeps a PPD option only when its value is a valid choice keyword. MediaType2 and the
  // InputSlot given as display text are dropped, while job-sheets, which is not a PPD option,
  // passes through.
  printer.MergeOptions(merged, count);
  EXPECT_EQ(printer.GetCupsOption("MediaType"), "Glossy");
  EXPECT_EQ(printer.GetCupsOption("MediaType2"), "");
  EXPECT_EQ(printer.GetCupsOption("InputSlot"), "");
  EXPECT_EQ(printer.GetCupsOption("job-sheets"), "none");
}

TEST(CUPSPrinter, RawQueueWithoutPPD) {
  TCUPSPrinter printer;
  printer.SetPrinter("pellion_raw");
  // Without a PPD the queue falls back to these three papers, one-sided printing and 300 dpi.
  EXPECT_EQ(printer.GetPaperSize().GetSupportedPapers(), (TStringList{"Letter", "A4", "Legal"}));
  EXPECT_TRUE(printer.GetSupportedBins().empty());
  EXPECT_TRUE(printer.GetSupportedMediaTypes().empty());
  EXPECT_EQ(printer.DoGetDuplex(), 1);
  EXPECT_EQ(printer.GetXDPI(), 300);
  EXPECT_EQ(printer.GetYDPI(), 300);
  EXPECT_EQ(printer.GetManufacturer(), "");
  EXPECT_EQ(printer.DoGetDefaultPaperName(), "Letter");
  EXPECT_EQ(printer.GetDefaultBinName(), "");
  EXPECT_EQ(PrinterHasCustomPaper(printer), 0);
  printer.GetPaperSize().SetPaperName("A4");
  // At 300 dpi, A4's 595 points become 2479.17, giving 2479.
  EXPECT_EQ(printer.GetPaperSize().GetPaperWidth(), 2479);
}

// Switching away from a queue with a custom size must replace its paper list rather than keep it.
TEST(CUPSPrinter, PrinterSelectedAfterAPPDPrinterKeepsItsOwnPapers) {
  TCUPSPrinter printer;
  printer.SetPrinter("pellion_custom");
  EXPECT_EQ(printer.GetPaperSize().GetSupportedPapers().back(), "Custom");
  EXPECT_EQ(PrinterHasCustomPaper(printer), 1);
  EXPECT_EQ(printer.DoGetDefaultPaperName(), "A4");
  printer.SetPrinter("pellion_raw");
  EXPECT_EQ(printer.DoGetDefaultPaperName(), "Letter");
  EXPECT_EQ(printer.GetPaperSize().GetSupportedPapers(), (TStringList{"Letter", "A4", "Legal"}));
}

TEST(CUPSPrinter, PreloadedAttributesAreEachPrintersOwn) {
  TCUPSPrinter asked, preloaded;
  // Only these three attributes are fetched ahead of time; the others are still asked for one by
  // one.
  preloaded.PreloadAttributes({"printer-type", "printer-state", "device-uri"});
  std::set<std::string> ports;
  for (const std::string& name : asked.GetPrinters()) {
    SCOPED_TRACE(name);
    asked.SetPrinter(name);
    preloaded.SetPrinter(name);
    EXPECT_EQ(preloaded.GetAttributeInteger("printer-type", -1),
              asked.GetAttributeInteger("printer-type", -1));
    EXPECT_NE(preloaded.DoGetPrinterState(), psUnknown);
    EXPECT_EQ(preloaded.DoGetPrinterPort(), asked.DoGetPrinterPort());
    ports.insert(preloaded.DoGetPrinterPort());
    // What was not preloaded is asked for as before.
    EXPECT_EQ(preloaded.GetAttributeString("printer-name", ""), name);
    EXPECT_EQ(preloaded.GetAttributeInteger("copies-default", -1),
              asked.GetAttributeInteger("copies-default", -1));
  }
  // Three distinct ports show that a preloaded value is never carried over from one queue to the
  // next.
  EXPECT_EQ(ports.size(), 3u); // every queue has its own capture port
}

TEST(CUPSPrinter, CustomPageSize) {
  TCUPSPrinter printer;
  printer.SetPrinter("pellion_raw");
  // At 300 dpi, 612 by 792 points become 2550 by 3300.
  printer.SetCustomPageSize(612, 792);
  TPaperRect rect;
  // Once a custom size is set, any paper name yields it, with no margins.
  EXPECT_EQ(printer.DoGetPaperRect("anything", rect), 1);
  EXPECT_EQ(rect.PhysicalRect, (TRect{0, 0, 2550, 3300}));
  EXPECT_EQ(rect.WorkRect, rect.PhysicalRect);
}

// DSC comments declare two pages, so the driver sees a real multi-page document.
std::string TwoPagePostScript() {
  return "%!PS-Adobe-3.0\n%%Pages: 2\n%%EndComments\n"
         "%%Page: 1 1\n/Helvetica findfont 24 scalefont setfont 72 720 moveto (one) show "
         "showpage\n%%Page: 2 2\n72 720 moveto (two) show showpage\n%%EOF\n";
}

TEST(CUPSPrinter, RawDocumentReachesTheDeviceUnchanged) {
  PrivateCupsd& server = CupsdEnvironment::Get();
  // Capture count before the job, so the new job's output is the last entry.
  size_t before = server.WaitForCaptures("raw", 0).size();
  // The length is passed explicitly so the embedded NUL and the bytes after it are kept.
  std::string data("\x1b@raw bytes\0\x01\x02\xff end", 18);
  TCUPSPrinter printer;
  printer.SetPrinter("pellion_raw");
  printer.SetRawMode(true);
  printer.Title = "raw test";
  printer.BeginDoc();
  size_t written = 0;
  // Written in two parts, split before the NUL, to check that successive writes are joined in
  // order.
  ASSERT_TRUE(printer.Write(data.data(), 10, written));
  EXPECT_EQ(written, 10u);
  ASSERT_TRUE(printer.Write(data.data() + 10, data.size() - 10, written));
  int32_t jobId = printer.EndDoc();
  EXPECT_GT(jobId, 0);
  auto captures = server.WaitForCaptures("raw", before + 1);
  ASSERT_EQ(captures.size(), before + 1);
  EXPECT_EQ(captures.back(), data);
  // The job's spool file must be gone once EndDoc has returned.
  EXPECT_TRUE(PrivateSpoolFolder::SpoolFiles().empty());
}

TEST(CUPSPrinter, JobOptionsReachTheDriver) {
  PrivateCupsd& server = CupsdEnvironment::Get();
  size_t before = server.WaitForCaptures("ppd", 0).size();
  TCUPSPrinter printer;
  printer.SetPrinter("pellion_ppd");
  printer.SetBinName("Tray 2");
  printer.SetMediaType("Thick");
  printer.DoSetDuplex(doDuplexShortEdge);
  printer.SetRawMode(true);
  printer.BeginDoc();
  std::string document = TwoPagePostScript();
  size_t written = 0;
  printer.Write(document.data(), document.size(), written);
  EXPECT_GT(printer.EndDoc(), 0);
  // Going through the PPD driver takes far longer than a raw job, hence the longer wait.
  auto captures = server.WaitForCaptures("ppd", before + 1, 120000);
  ASSERT_EQ(captures.size(), before + 1);
  // The PJL settings are expected near the start of the driver output, so only the first 2000
  // bytes are searched.
  std::string header = captures.back().substr(0, 2000);
  EXPECT_NE(header.find("@PJL SET TRAY = Tray2"), std::string::npos) << header;
  EXPECT_NE(header.find("@PJL SET MEDIATYPE=THICK"), std::string::npos) << header;
  EXPECT_NE(header.find("@PJL SET DUPLEX=ON"), std::string::npos) << header;
  // A short-edge duplex request shows up as two settings, DUPLEX=ON and BINDING=SHORTEDGE.
  EXPECT_NE(header.find("@PJL SET BINDING=SHORTEDGE"), std::string::npos) << header;
}

TEST(CUPSPrinter, DocumentErrors) {
  TCUPSPrinter printer;
  printer.SetPrinter("pellion_raw");
  size_t written = 0;
  // Write refuses to run unless raw mode was set first.
  EXPECT_EQ(ErrorOf([&] { printer.Write("x", 1, written); }), "Printer is not in Raw Mode");
  printer.SetRawMode(true);
  printer.BeginDoc();
  // Ending a document with no bytes written fails. The message quotes a name, checked only by its
  // prefix and its closing quote.
  std::string error = ErrorOf([&] { printer.EndDoc(); });
  EXPECT_EQ(error.rfind("Unable to write to \"", 0), 0u) << error;
  EXPECT_EQ(error.back(), '"');
  EXPECT_TRUE(printer.GetPrinting()); // a failed end leaves the document open ...
  printer.Abort();                    // ... until it is aborted
  EXPECT_FALSE(printer.GetPrinting());

  printer.BeginDoc();
  printer.Write("lost", 4, written);
  printer.Abort();
  printer.BeginDoc(); // the bytes of the aborted document are gone
  printer.Write("kept", 4, written);
  TempDir target;
  // With PrintToFileName set, EndDoc writes the bytes to that file and returns 0 instead of a job
  // id.
  printer.PrintToFileName = target / "copy.bin";
  EXPECT_EQ(printer.EndDoc(), 0);
  EXPECT_EQ(ReadFile(printer.PrintToFileName), "kept");
  EXPECT_TRUE(PrivateSpoolFolder::SpoolFiles().empty());
  // An empty file name is refused before anything else happens.
  EXPECT_EQ(ErrorOf([&] { printer.PrintFile(""); }), "TCUPSPrinter.PrintFile missing Filename");
}

TEST(CUPSPrinter, WithoutTheLibrary) {
  // The inner scope destroys the printer before the flag is restored, so it lives its whole life
  // under the no-library state.
  SetCUPSLibInstalledForTesting(false);
  {
    TCUPSPrinter printer;
    EXPECT_TRUE(printer.GetPrinters().empty());
    EXPECT_EQ(printer.GetPaperSize().DefaultPaperName(), "Letter");
    printer.SetRawMode(true);
    printer.BeginDoc();
    size_t written = 0;
    printer.Write("x", 1, written);
    // Without the library the document can be opened and written, but ending it reports that no
    // printers exist.
    EXPECT_EQ(ErrorOf([&] { printer.EndDoc(); }), "No printers found.");
  }
  SetCUPSLibInstalledForTesting(true);
}

TEST(CUPSPrinter, SchedulerWithoutQueues) {
  // A second scheduler with no queues is activated for this test; the shared one is activated
  // again at the end.
  PrivateCupsd empty(CupsdOptions{.empty = true});
  empty.Activate();
  {
    TCUPSPrinter printer;
    EXPECT_TRUE(printer.GetPrinters().empty());
    // The query functions fall back to Letter and the three standard papers when no queue exists,
    // and give empty lists for trays and media types.
    EXPECT_EQ(GetDefaultPaperName({{"printer_name", "default"}}), "Letter");
    EXPECT_EQ(GetDefaultTrayName({{"printer_name", ""}}), "");
    EXPECT_EQ(GetPapers({{"printer_name", "default"}}).dump(),
              R"({"papers":["Letter","A4","Legal"]})");
    EXPECT_EQ(GetTrays({{"printer_name", "default"}}).dump(), R"({"trays":[]})");
    EXPECT_EQ(GetMediaTypes({{"printer_name", "x"}}).dump(), R"({"mediaTypes":[]})");
    EXPECT_EQ(ErrorOf([] {
                DeletePrinterJobs({{"printer_name", ""}});
              }),
              "Could not delete print jobs: there is no printer.");
    // Both listings return empty JSON arrays rather than failing.
    EXPECT_EQ(TInfoPrintersHandler::GetPrintersInfo(""), Json::array());
    EXPECT_EQ(TInfoPrintersHandler::GetPrinterNames(false), Json::array());
  }
  CupsdEnvironment::Get().Activate();
}

TEST(CUPSPrinter, SchedulerGoneAfterSelection) {
  PrivateCupsd server;
  server.Activate();
  {
    TCUPSPrinter printer;
    printer.SetPrinter("pellion_ppd");
    // Selecting the queue already loaded its PPD, so PPD-based answers keep working after the
    // server stops.
    EXPECT_EQ(printer.GetSupportedBins(), kRicohTrays); // the PPD is already here
    server.Stop();
    // Attributes are still asked of the server, so they fail once it is gone, with a reason after
    // the prefix.
    std::string error = ErrorOf([&] { printer.GetAttributeInteger("printer-state", 0); });
    EXPECT_EQ(error.rfind("Unable to contact server: ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("Unable to contact server: ").size());
    EXPECT_EQ(printer.GetXDPI(), 600);
  }
  CupsdEnvironment::Get().Activate();
}

} // namespace
} // namespace pellion::test
