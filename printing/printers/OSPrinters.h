#pragma once
// The CUPS printer: lists the CUPS destinations (the default first), reads the selected printer's
// PPD for papers, trays, media types, resolutions and duplex, asks the server for printer
// attributes over IPP, keeps the job options of the next document and submits a finished
// document (the canvas's PostScript or the raw bytes) from a private spool file, or streams a
// document to the scheduler as it is read.
//
// libcups reads CUPS_SERVER on each thread's first use; tests point it at a private cupsd.

#include <cups/cups.h>
#include <cups/ppd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/InputLimits.h"
#include "printing/printers/CupsHandles.h"
#include "printing/printers/OstPrinters.h"
#include "printing/printers/PrinterAttributes.h"

namespace pellion {

class TCairoPrinterCanvas;

class TStream;

// Whether libcups can be used. The library is linked; the seam lets tests run the "no CUPS"
// paths (every operation then behaves as if there were no printers).
bool CUPSLibInstalled();
void SetCUPSLibInstalledForTesting(bool installed);

// The resolution text of a PPD ("600dpi", "600x1200dpi", "300x300") as dots per inch; 300 x 300
// when either value is 0.
void ParseResolution(const std::string& text, int& xdpi, int& ydpi);

// "Custom.<w>x<h>" with two decimals and "." whatever the locale (612 x 792 points give
// Custom.612.00x792.00).
std::string CustomPageSizeName(double widthPoints, double heightPoints);

// A PPD text (ISO-8859-1 or UTF-8) as UTF-8.
std::string PPDTextToUtf8(const char* text);

// The scheduler's default limit of copies (MaxCopies), for queues that state none and for the
// printer kinds that send to a device.
constexpr int32_t kSchedulerMaxCopies = 9999;

class TCUPSPrinter : public TPrinter {
public:
  TCUPSPrinter();
  ~TCUPSPrinter() override;

  // True once the page that sent the document has gone: a document being streamed stops and its
  // job is cancelled; a document being drawn stops at its next page and is not submitted. None
  // means never.
  std::function<bool()> Cancelled;
  // Raises EPrinter "The page has gone: ..." once Cancelled holds.
  void StopWhenCancelled() const;
  // The most printer data one document may take (the spool and the pages gathered for it);
  // tests lower it.
  uint64_t SpoolLimit = kMaxSpoolSize;
  // As StopWhenCancelled, and raises the spool's "too large" error once the document's printer
  // data has reached kMaxSpoolSize.
  void StopWhenCancelledOrFull() const;
  // The largest copies count the selected queue takes (the upper bound of its
  // "copies-supported"), else kSchedulerMaxCopies.
  int32_t GetMaxCopies();

  // Own operations
  void SetCustomPageSize(double widthPoints, double heightPoints);
  // CUPS job id; 0 when CUPS refused the job, -1 without library or printers.
  int32_t PrintFile(const std::string& fileName);
  // Sends `data` from position 0, `copies` times in a row, as one document of one job, in chunks
  // as it is read (no copy of the document is made); returns the CUPS job id, or 0 when
  // PrintToFileName took the document. Raises EPrinter on failure (a job begun is cancelled).
  int32_t PrintStream(TStream& data, int32_t copies);
  void AddOption(const std::string& name, const std::string& value);
  // For options that no cache depends on (not "PageSize").
  void RemoveOption(const std::string& name);
  std::string GetCupsOption(const std::string& name) const;
  void FreeOptions();
  // A copy of every job option (the caller frees it with cupsFreeOptions).
  int CopyOptions(cups_option_t** options) const;
  // Takes over `options` and frees them: "job-sheets" always, any other only when the PPD has a
  // choice with exactly that keyword for the option.
  void MergeOptions(cups_option_t* options, int count);
  int32_t GetAttributeInteger(const std::string& name, int32_t defaultValue);
  std::string GetAttributeString(const std::string& name, const std::string& defaultValue);
  bool GetAttributeBoolean(const std::string& name, bool defaultValue);
  void GetEnumAttributeString(const std::string& name, TStringList* list);
  // Display texts (and keywords) of a PPD option's choices; the index of the current choice or -1.
  int EnumPPDChoice(TStringList* texts, const std::string& optionName, TStringList* keywords);
  std::string GetPPDAttribute(const std::string& name);
  // For a listing of printers: the attributes `names` of every printer come with one request
  // now, and questions about them are answered from it until the printer list is reset.
  // Without an answer every question asks for itself as before.
  void PreloadAttributes(const std::vector<std::string>& names);

  const char* CurrentDestName() const { return CurrentDest ? CurrentDest->name : nullptr; }
  // The selected printer's PPD (groups, options, choices); null without one.
  ppd_file_t* GetPPD() const { return PPD.get(); }
  int JobOptionCountForTesting() const { return JobOptions.Count; }

  // TPrinter hooks
  void DoBeginDoc() override;
  void DoBeginPage() override { StopWhenCancelledOrFull(); }
  void DoNewPage() override { StopWhenCancelledOrFull(); }
  int32_t DoEndDoc(bool aborted) override;
  void DoResetPrintersList() override;
  void DoEnumPrinters(TStringList& list) override;
  void DoEnumPapers(TStringList& list) override;
  void DoEnumBins(TStringList& list) override;
  void DoEnumMediaTypes(TStringList& list) override;
  int32_t DoSetPrinter(const std::string& name) override;
  int32_t DoGetCopies() override;
  void DoSetCopies(int32_t copies) override;
  TPrinterOrientation DoGetOrientation() override;
  void DoSetOrientation(TPrinterOrientation value) override;
  std::string DoGetDefaultPaperName() override;
  std::string DoGetPaperName() override;
  void DoSetPaperName(const std::string& name) override;
  std::string DoGetDefaultBinName() override;
  std::string DoGetBinName() override;
  std::string DoGetMediaType() override;
  void DoSetBinName(const std::string& name) override;
  void DoSetMediaType(const std::string& name) override;
  int32_t DoGetPaperRect(const std::string& name, TPaperRect& rect) override;
  TPrinterState DoGetPrinterState() override;
  void DoDestroy() override;
  std::string DoGetPrinterPort() override;
  int32_t DoGetDuplex() override;
  void DoSetDuplex(TDuplexOption option) override;
  TPrinterType GetPrinterType() override;
  bool GetCanPrint() override;
  int GetXDPI() override;
  int GetYDPI() override;
  TPrinterCanvasClass GetDefaultCanvasClass() override;
  std::string GetManufacturer() override;
  bool Write(const void* data, size_t count, size_t& written) override;

protected:
  bool OwnsNewPage() const override { return true; }

private:
  // The IPP connection, opened on first use; throws "Unable to contact server: ...".
  http_t* Connection();
  // Runs `submit` with the custom page size (when one is set) in the job options, then puts the
  // default size back.
  int32_t SubmitWithPageSize(const std::function<int32_t()>& submit);
  int32_t StreamToCups(TStream& data, int32_t copies);
  // Closes the open document's spool file (a failure is kept for DoEndDoc).
  void CloseSpool();
  // An IPP Get-Printer-Attributes response for the selected printer (null when refused).
  ipp_t* RequestPrinterAttributes();
  struct TAttributeAnswer {
    std::unique_ptr<ipp_t, void (*)(ipp_t*)> Response{nullptr, ippDelete};
    ipp_attribute_t* Attribute = nullptr; // null when missing
    bool Answered = false;                // false: no response at all
  };
  // An attribute of the selected printer: from the preloaded answer when it holds it, else
  // from a request of its own.
  TAttributeAnswer AskAttribute(const std::string& name);
  void ClosePPD();
  void ComputeResolution();
  bool PPDHasPapers();
  ppd_option_t* FindPPDOption(const char* name) const;
  // The display text of the choice with `keyword` of a PPD option, empty when none.
  std::string ChoiceText(const char* option, const std::string& keyword) const;
  std::string ChoiceKeyword(const char* option, const std::string& text) const;
  void ListChoiceTexts(const char* option, TStringList& list) const;

  TCupsDests Dests;
  cups_dest_t* CurrentDest = nullptr; // one of Dests
  THttpConnection ServerConnection;
  TPpdFile PPD;
  std::string PPDFileName;
  TCupsOptions JobOptions;
  // Values read once per selection; reset when the job options change them.
  struct TRectAnswer {
    std::string Name;
    TPaperRect Rect;
    int32_t Result = 0;
  };
  struct TResolution {
    int X = 0;
    int Y = 0;
  };
  struct TCache {
    std::optional<std::string> DefaultPaper;
    std::optional<TPrinterOrientation> Orientation;
    std::optional<std::string> PaperName;
    std::optional<int32_t> Copies;
    std::optional<TRectAnswer> PaperRect;
    std::optional<TResolution> Resolution;
  } Cached;
  std::string PPDDefaultPageSize;
  int32_t BeginDocCount = 0;
  std::string SpoolFileName;
  // The raw bytes of the open document go straight into the spool file.
  int SpoolFd = -1;
  std::string SpoolWriteError;
  double CustomWidth = 0;
  double CustomHeight = 0;
  int32_t PPDPaperCount = -1;
  std::unique_ptr<TPrinterAttributeSnapshot> AttributeSnapshot;
};

// The printer object of the print dialog and the user-selected printer kind; created on first
// use, freed at exit.
TCUPSPrinter& SharedPrinter();

// The cairo canvas of a printer that draws; raises EInvalidOperation when it has another one.
TCairoPrinterCanvas& CairoCanvasOf(TPrinter& printer);

} // namespace pellion
