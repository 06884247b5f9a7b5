/*
 * Prints a PDF by sending every parse and render to a decoding helper that has the document open,
 * then drawing the returned images on the printer canvas. The constructor opens the document in
 * its own helper (Document) and keeps the open request text, so PrintPages can open the same
 * document again in one helper per worker thread. PrintPages first places every listed page
 * against the paper as it is and lets TPagesAhead render those predictions ahead. It then draws
 * the pages in order, and PrintPage places each one again, because an earlier page may have turned
 * the printer; when the prediction no longer holds, the page is rendered anew on Document. Place
 * does only the arithmetic of size, turn and position.
 */
#include "printing/files/FileWPDF.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/pdf/PdfDocument.h"
#include "printing/canvas/CairoCanvas.h"
#include "printing/canvas/CairoFontCache.h"
#include "printing/files/DecodeHost.h"
#include "printing/files/DocumentScope.h"
#include "printing/files/PagesAhead.h"
#include "printing/printers/CustomPaperSize.h"
#include "printing/printers/OSPrinters.h"

namespace pellion {

// Rounds in the current floating-point rounding mode; under the default mode halves go to even:
// Rnd(2.5) is 2, Rnd(3.5) is 4, Rnd(-0.5) is 0.
int32_t Rnd(double value) {
  return static_cast<int32_t>(std::nearbyint(value));
}

// The file object keeps a pointer to this info, so the info must outlive it.
std::unique_ptr<TFileBase> TJobFilePDFInfo::CreateFile(TCUPSPrinter& printer) {
  return std::make_unique<TFileWPDF>(FilePath(), &printer, this);
}

namespace {

// The helper's answer; a helper that crashed, reached a limit or hung fails the document with
// the engine's unknown error.
TDecodeAnswer Ask(TDecodeHost& host, const DecodeRequest& request, std::string_view text = {}) {
  TDecodeAnswer answer;
  try {
    answer = host.Call(request, text);
  } catch (const EDecodeHostLost&) {
    throw EPdfError(PdfErrorCode::Unknown);
  }
  // Each failure the helper reports becomes an exception here: too large a bitmap carries the
  // helper's text, a PDF failure carries the engine's code, and any other kind becomes the unknown
  // error, as a lost helper does.
  switch (answer.Reply.Failure) {
  case EDecodeFailure::None:
    return answer;
  case EDecodeFailure::TooLarge:
    throw EBitmapTooLarge(answer.Text);
  case EDecodeFailure::Pdf:
    throw EPdfError(static_cast<PdfErrorCode>(answer.Reply.Code));
  default:
    throw EPdfError(PdfErrorCode::Unknown);
  }
}

// A helper with the document open.
std::unique_ptr<TDecodeHost> OpenIn(const TCUPSPrinter* printer, std::function<bool()> stopped,
                                    const std::string& openText, int32_t* pageCount = nullptr) {
  auto host = std::make_unique<TDecodeHost>(printer, std::move(stopped));
  DecodeRequest open;
  open.Op = EDecodeOp::OpenPdf;
  // The open text goes as the request's text, and the open reply's Count is the document's page
  // count.
  const int32_t count = Ask(*host, open, openText).Reply.Count;
  if (pageCount)
    *pageCount = count;
  return host;
}

} // namespace

TFileWPDF::TFileWPDF(std::string fileName, TCUPSPrinter* printer, TJobFilePDFInfo* info)
    : TFileBase(std::move(fileName), printer, info), PDFInfo(info) {
  // A file that cannot be read says so in the system's words.
  if (!std::ifstream(FileName, std::ios::binary))
    throw EJobFile(FileName + ": " + std::strerror(errno));
  // Path and password are joined by a NUL character; the text is kept because each worker of
  // PrintPages opens the document again with it.
  OpenText = FileName + '\0' + info->GetPassword();
  // A helper lost outside Ask can only be lost while OpenIn is starting it, and it fails the same
  // way as any other lost helper.
  try {
    Document = OpenIn(Printer, {}, OpenText, &PageCount);
  } catch (const EDecodeHostLost&) {
    throw EPdfError(PdfErrorCode::Unknown);
  }
  // Every render is for printing; grayscale and annotations are added as flags, and RenderIn sends
  // this set with each page.
  RenderOptions = kPdfRenderPrinting;
  if (info->Grayscale)
    RenderOptions |= kPdfRenderGrayscale;
  if (info->Annotations)
    RenderOptions |= kPdfRenderAnnotations;
  // PlacePage reads this copy, not the info's, when it places a page.
  Rotation = info->Rotation;
}

TFileWPDF::~TFileWPDF() {
  // The document's fonts are of no use once it is closed.
  Document.reset();
  ReleaseUnusedCairoFonts();
}

int32_t TFileWPDF::GetPageCount() {
  return PageCount;
}

uint32_t TFileWPDF::PrintPages(const TPageList& pages) {
  // True when this call starts the printer's document. Only then is the printer put back to
  // portrait at the end, on return or on exception, which undoes any orientation that automatic
  // rotation set.
  const bool owned = !Printer->GetPrinting();
  struct PortraitAfterwards {
    TPrinter* printer;
    bool owned;
    ~PortraitAfterwards() {
      if (owned)
        printer->SetOrientation(poPortrait);
    }
  } portrait{Printer, owned};
  // Each page as the paper places it now; a page that an earlier one turns the paper for is
  // rendered again when it is drawn.
  std::vector<TPageRender> renders(pages.size());
  // The list holds one-based page numbers as text, and std::stoi throws on one that is not a
  // number. Each page is placed against the paper as it is before drawing, at the cost of one size
  // request to the helper per page.
  for (size_t i = 0; i < pages.size(); ++i)
    PlacePage(std::stoi(pages[i]) - 1, renders[i]);
  // Pages are rendered and encoded ahead on other threads, each with a helper of its own. When
  // the drawing ends (the page gone, a failure) the workers' helpers are stopped before the
  // workers are waited for.
  const int workers = pages.size() > 1 ? TPagesAhead::SpareWorkers() : 0;
  // A single page gets no workers and is rendered on Document when it is drawn. This flag is what
  // each worker helper's stop callback reads.
  std::atomic<bool> stopping{false};
  // One helper slot per worker, filled on that worker's first item, so no helper is shared between
  // threads.
  std::vector<std::unique_ptr<TDecodeHost>> documents(workers);
  std::optional<TPagesAhead> ahead;
  // Declared after `ahead`, so this destructor runs first: the flag is set and the worker helpers
  // stop before `ahead` is destroyed and its workers are waited for. `documents` and the flag
  // itself are destroyed last.
  struct StopWorkers {
    std::atomic<bool>& stopping;
    ~StopWorkers() { stopping = true; }
  } stopWorkers{stopping};
  if (workers > 0)
    ahead.emplace(renders.size(), workers, [&](size_t item, int worker) {
      if (!documents[worker])
        documents[worker] = OpenIn(
            nullptr, [&stopping] { return stopping.load(); }, OpenText);
      // Renders the prediction of item `item`; PrintPage takes it back by the same index.
      return RenderIn(*documents[worker], renders[item]);
    });
  return DrawInDocument(*Printer, pages.empty(), TEmptyDocument::Abort, TFailedDocument::Submit,
                        [&] {
                          for (size_t i = 0; i < renders.size(); ++i) {
                            // Pages are drawn in list order, and NewPage comes only between pages.
                            PrintPage(renders[i], ahead ? &*ahead : nullptr, i);
                            if (i + 1 < renders.size())
                              Printer->NewPage();
                          }
                        });
}

TPlacementPaper TFileWPDF::Paper() {
  TPlacementPaper paper;
  TPaperRect rect = Printer->GetPaperSize().GetPaperRect();
  paper.L = rect.WorkRect.Left;
  paper.T = rect.WorkRect.Top;
  // With custom paper, P and Q are its size in inches at the printer's resolution, and the
  // comparison rectangle spans from the work area's corner to them, rounded.
  if (HasCustomPaper()) {
    paper.P = Printer->GetXDPI() * CustomPaper->Width;
    paper.Q = Printer->GetYDPI() * CustomPaper->Height;
    paper.Compare = {paper.L, paper.T, Rnd(paper.P), Rnd(paper.Q)};
  } else {
    paper.P = rect.WorkRect.Right + rect.WorkRect.Left;
    paper.Q = rect.WorkRect.Bottom + rect.WorkRect.Top;
    paper.Compare = rect.PhysicalRect;
  }
  return paper;
}

TPagePlacement TFileWPDF::Place(const TJobFilePDFInfo& info, double w, double h, int X, int Y,
                                const TPlacementPaper& paper) {
  // Widths at the horizontal resolution, heights at the vertical one.
  const double pw = w * X / 72, ph = h * Y / 72;
  // The page turned a quarter: its height lies across the paper.
  const double tw = h * X / 72, th = w * Y / 72;
  // Automatic rotation applies only when no fixed rotation is asked for.
  const bool autoMode = info.AutoRotate && info.Rotation == 0;
  const bool landscape = w > h;
  const double P = paper.P, Q = paper.Q;
  const int32_t L = paper.L, T = paper.T;
  TPagePlacement place;
  place.Rotation = info.Rotation;

  // Fit to the work area: the page, turned by its rotation, is scaled by the smaller of the two
  // ratios and centred, and the scale and centring options are not used. Example at 600 dpi: a 612
  // x 792 point page (5100 x 6600) in A = 4800, V = 6300 gives s = 4800 / 5100, so the page is
  // 4800 x 6212 with X = -L and Y = 44 - T.
  if (info.Sizing == 1) {
    const double A = P - L, V = Q - T;
    // Here automatic rotation looks at the page alone: a page wider than tall gets 3, any other
    // page gets 0.
    if (autoMode)
      place.Rotation = landscape ? 3 : 0;
    const bool turned = place.Rotation == 1 || place.Rotation == 3;
    const double sw = turned ? tw : pw, sh = turned ? th : ph;
    const double s = std::min(A / sw, V / sh);
    place.Width = Rnd(sw * s);
    place.Height = Rnd(sh * s);
    place.X = Rnd((A - place.Width) * 0.5) - L;
    place.Y = Rnd((V - place.Height) * 0.5) - T;
    return place;
  }

  // At actual size, a landscape page is turned 3 when P <= Q, and a portrait page (w <= h) is
  // turned when P >= Q, so square paper turns either kind. Traced orientation: a portrait page
  // that is turned and a landscape page that is not both give poLandscape; the two other cases
  // give poPortrait.
  if (autoMode) {
    const bool turn = landscape ? P <= Q : P >= Q;
    place.Rotation = turn ? 3 : 0;
    // A portrait page turned to lie on a landscape sheet, or a landscape page on a portrait one.
    place.Orientation = (landscape != turn) ? poLandscape : poPortrait;
  }
  // Before any scale, the placed size is the page's own at the printer's resolution, with its
  // sides swapped when it is turned.
  const bool turned = place.Rotation == 1 || place.Rotation == 3;
  place.Width = Rnd(turned ? tw : pw);
  place.Height = Rnd(turned ? th : ph);

  // Three millimetres at the horizontal resolution, used for both sides: at 600 dpi, 3 / 25.4 x
  // 600 = 70.9, so 71 pixels.
  const int32_t t = Rnd(3 / 25.4 * X);
  const int32_t mw = Rnd(pw), mh = Rnd(ph);
  const int32_t cw = paper.Compare.Width(), ch = paper.Compare.Height();
  // The unturned page is compared with the paper both ways round, so a page the size of the paper
  // matches whether or not it is turned.
  const bool sameSize = (std::abs(mw - cw) <= t && std::abs(mh - ch) <= t) ||
                        (std::abs(mw - ch) <= t && std::abs(mh - cw) <= t);
  // A page of the paper's size starts at the paper's corner, -L and -T from the work area, and is
  // not centred. The centring below uses P and Q as they are, and an axis that is not centred
  // stays at 0.
  if (sameSize) {
    place.X = -L;
    place.Y = -T;
  } else if (info.AutoCenter) {
    if (info.AutoCenterH)
      place.X = Rnd((P - place.Width) * 0.5);
    if (info.AutoCenterV)
      place.Y = Rnd((Q - place.Height) * 0.5);
  }
  // Scaling keeps the centre of the placed rectangle: at 50 %, a page 5100 wide becomes 2550 wide
  // and moves 1275 right; above 100 the offset is negative.
  if (info.Scale != 100) {
    const double sw = info.Scale / 100.0 * place.Width, sh = info.Scale / 100.0 * place.Height;
    place.X += Rnd((place.Width - sw) * 0.5);
    place.Y += Rnd((place.Height - sh) * 0.5);
    place.Width = Rnd(sw);
    place.Height = Rnd(sh);
  }
  return place;
}

// Const and given its helper, so a worker thread can call it with its own; the request carries the
// index, bitmap size, rotation and RenderOptions.
TPostScriptImage TFileWPDF::RenderIn(TDecodeHost& host, const TPageRender& render) const {
  DecodeRequest request;
  request.Op = EDecodeOp::RenderPage;
  request.Index = render.Index;
  request.Width = render.Width;
  request.Height = render.Height;
  request.Angle = render.Rotation;
  request.Flags = RenderOptions;
  return std::move(Ask(host, request).Code);
}

// Asks Document, so only the thread that owns that helper may call this; page sizes come back in
// points.
TPagePlacement TFileWPDF::PlacePage(int index, TPageRender& render) {
  DecodeRequest size;
  size.Op = EDecodeOp::PageSize;
  size.Index = index;
  const DecodeReply page = Ask(*Document, size).Reply;
  const double w = page.PageWidth, h = page.PageHeight;
  const int X = Printer->GetXDPI(), Y = Printer->GetYDPI();
  // A copy of the options carrying this file's rotation, so that Place takes a single value
  // object.
  TJobFilePDFInfo options = *PDFInfo;
  options.Rotation = Rotation;
  TPagePlacement place = Place(options, w, h, X, Y, Paper());
  const bool turned = place.Rotation == 1 || place.Rotation == 3;
  render.Index = index;
  // The bitmap is the page's full size at the printer's resolution in its turned orientation,
  // whatever the scale or fit: a 612 x 792 page turned at 600 dpi is 6600 x 5100. The canvas
  // stretches it to the placed rectangle.
  render.Width = Rnd((turned ? h : w) * X / 72);
  render.Height = Rnd((turned ? w : h) * Y / 72);
  render.Rotation = place.Rotation;
  return place;
}

void TFileWPDF::PrintPage(const TPageRender& predicted, TPagesAhead* ahead, size_t item) {
  TPageRender render;
  // Placed again against the paper as it is now, since an earlier page may have set another
  // orientation.
  TPagePlacement place = PlacePage(predicted.Index, render);
  if (place.Orientation)
    Printer->SetOrientation(*place.Orientation);
  TPostScriptImage image;
  // The worker's image is taken even when it is not used; it is replaced by a render on Document
  // if the index, size or rotation now differ.
  if (ahead)
    image = ahead->Take(item);
  if (!ahead || render != predicted)
    image = RenderIn(*Document, render);
  // The rectangle is left, top, right and bottom in canvas pixels.
  CairoCanvasOf(*Printer).StretchDraw(
      {place.X, place.Y, place.X + place.Width, place.Y + place.Height}, std::move(image));
}

} // namespace pellion
