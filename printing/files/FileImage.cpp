/*
 * Prints single images and multi-page image files. TFileImage has a decoding helper decode the
 * whole picture, turned 90 degrees when the name marks it landscape. It draws it in the box given
 * by the name's PW/PH/PX/PY values in inches, or else scaled to fit the page. TFileWTIF counts
 * frames at construction, either from the TIFF file itself or through a helper that then stays
 * open. Each listed page prints one frame, read straight from the file's rows where possible and
 * otherwise decoded by the helper. The frame is placed by the info's rotation, sizing and
 * centring.
 */
#include "printing/files/FileImage.h"

#include <charconv>
#include <vector>

#include "platform/image/ImageConversion.h"
#include "printing/canvas/CairoCanvas.h"
#include "printing/files/DocumentScope.h"
#include "printing/printers/CustomPaperSize.h"
#include "printing/printers/OSPrinters.h"

namespace pellion {

std::unique_ptr<TFileBase> TJobFileImageInfo::CreateFile(TCUPSPrinter& printer) {
  return std::make_unique<TFileImage>(FilePath(), &printer, this);
}

std::unique_ptr<TFileBase> TJobFileTIFInfo::CreateFile(TCUPSPrinter& printer) {
  return std::make_unique<TFileWTIF>(FilePath(), &printer, this);
}

namespace {

const std::string kImageNotLoaded = "Could not load image file.";
const std::string kTiffNotLoaded = "Could not load TIF file.";
// Rows of a plain frame read between two looks whether the page has gone (a look costs about as
// much as a row of a few hundred pixels).
constexpr int32_t kRowsBetweenLooks = 64;

// Reads digits and at most one dot right after the first occurrence of the token. For example,
// "a_PW=8.5in" gives 8.5. A missing token or no digits gives 0; a lone "." is rejected by
// from_chars and raises.
double TokenNumber(const std::string& name, const std::string& token) {
  size_t at = name.find(token);
  if (at == std::string::npos)
    return 0;
  std::string number;
  bool dot = false;
  for (size_t i = at + token.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (c >= '0' && c <= '9') {
      number += c;
    } else if (c == '.' && !dot) {
      dot = true;
      number += c;
    } else {
      break;
    }
  }
  if (number.empty())
    return 0;
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size())
    throw EJobFile("\"" + number + "\" is not a valid floating point value");
  return value;
}

std::string LastComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The current paper for the image kinds: without a custom paper the work area gives P = R + L
// and Q = B + T; a custom paper gives its size and no offset.
TPlacementPaper ImagePaper(TPrinter& printer, const TCustomPaperSize* custom) {
  TPlacementPaper paper;
  if (custom) {
    paper.P = printer.GetXDPI() * custom->Width;
    paper.Q = printer.GetYDPI() * custom->Height;
    return paper;
  }
  TRect work = printer.GetPaperSize().GetPaperRect().WorkRect;
  paper.P = work.Right + work.Left;
  paper.Q = work.Bottom + work.Top;
  paper.L = work.Left;
  paper.T = work.Top;
  return paper;
}

// Raises the error of a failed answer: a kind's own "not loaded" text for a file the helper
// could not read (with the library's reason when it gave one).
[[noreturn]] void RaiseFailure(const TDecodeAnswer& answer, const std::string& notLoaded) {
  switch (answer.Reply.Failure) {
  case EDecodeFailure::TooLarge:
    throw EBitmapTooLarge(answer.Text);
  case EDecodeFailure::ImageLibrary:
    throw EImageLibrary(answer.Text);
  default:
    throw EJobFile(notLoaded + (answer.Text.empty() ? "" : " " + answer.Text));
  }
}

// The helper's answer; a helper that crashed, reached a limit or hung fails the file as one
// that cannot be read.
TDecodeAnswer Ask(TDecodeHost& host, const DecodeRequest& request, const std::string& notLoaded,
                  std::string_view text = {}) {
  // A lost helper becomes the plain "not loaded" error, and any reported failure is raised, so a
  // returned answer always has no failure.
  TDecodeAnswer answer;
  try {
    answer = host.Call(request, text);
  } catch (const EDecodeHostLost&) {
    throw EJobFile(notLoaded);
  }
  if (answer.Reply.Failure != EDecodeFailure::None)
    RaiseFailure(answer, notLoaded);
  return answer;
}

void DrawPicture(TCairoPrinterCanvas& canvas, const TRect& rect, TDecodeAnswer& answer) {
  if (answer.Reply.Picture == EDecodePicture::Code)
    canvas.StretchDraw(rect, std::move(answer.Code));
  else
    canvas.StretchDraw(rect, std::move(answer.Pixels), std::move(answer.PixelsCharge));
}

} // namespace

TImageNameTokens ReadImageNameTokens(const std::string& name) {
  TImageNameTokens tokens;
  tokens.PW = TokenNumber(name, "PW=");
  // PH is read only when PW is non-zero, so a height without a width leaves both at 0 and the
  // image is fitted to the page. Landscape requires an 'L' right after "PO=".
  if (tokens.PW != 0)
    tokens.PH = TokenNumber(name, "PH=");
  tokens.PX = TokenNumber(name, "PX=");
  tokens.PY = TokenNumber(name, "PY=");
  size_t at = name.find("PO=");
  tokens.Landscape = at != std::string::npos && at + 3 < name.size() && name[at + 3] == 'L';
  return tokens;
}

uint32_t TFileImage::Print() {
  const TImageNameTokens tokens = ReadImageNameTokens(LastComponent(FileName));
  const int angle = tokens.Landscape ? 90 : 0;
  DecodeRequest request;
  request.Op = EDecodeOp::Image;
  request.Angle = angle;
  // The helper lives only inside this lambda and is ended before drawing starts.
  TDecodeAnswer image = [&] {
    TDecodeHost host(Printer);
    return Ask(host, request, kImageNotLoaded, FileName);
  }();
  const int X = Printer->GetXDPI(), Y = Printer->GetYDPI();
  const int32_t W = Rnd(tokens.PW * X), H = Rnd(tokens.PH * Y);
  int32_t X0 = Rnd(tokens.PX * X);
  const int32_t Y0 = Rnd(tokens.PY * Y);
  const double dpiX = image.Reply.DpiX, dpiY = image.Reply.DpiY;
  const int32_t width = image.Reply.PictureWidth, height = image.Reply.PictureHeight;

  if (!Printer->GetPrinting())
    Printer->SetRawMode(false);
  Printer->SetOrientation(poPortrait);
  return DrawInDocument(*Printer, false, TEmptyDocument::Submit, TFailedDocument::Submit, [&] {
    TCairoPrinterCanvas& canvas = CairoCanvasOf(*Printer);
    // An explicit box needs both sides to be at least one dot; PW=2 and PH=3 at 300 dpi give 600
    // by 900 dots at PX, PY.
    if (W >= 1 && H >= 1) {
      DrawPicture(canvas, {X0, Y0, X0 + W, Y0 + H}, image);
      return;
    }
    // Natural size in printer dots: 1200 pixels at 150 dpi on a 600-dpi printer gives 4800. One
    // scale s keeps the aspect ratio. X0 keeps its PX offset only on custom paper, and the top is
    // always 0.
    const int32_t iw = Rnd(width * X / dpiX), ih = Rnd(height * Y / dpiY);
    if (iw < 1 || ih < 1)
      return;
    double tw = 0, th = 0;
    if (HasCustomPaper()) {
      tw = Rnd(X * CustomPaper->Width);
      th = Rnd(Y * CustomPaper->Height);
    } else {
      tw = Printer->GetPageWidth();
      th = Printer->GetPageHeight();
      X0 = 0;
    }
    const double s = std::min(tw / iw, th / ih);
    DrawPicture(canvas, {X0, 0, X0 + Rnd(iw * s), Rnd(ih * s)}, image);
  });
}

// ---- multi-page images

TFileWTIF::TFileWTIF(std::string fileName, TCUPSPrinter* printer, TJobFileTIFInfo* info)
    : TFileBase(std::move(fileName), printer, info), TIFInfo(info) {
  // Other formats open the helper here, and it is kept for later frames.
  if (ReadableFormatOf(FileName) == FIF_TIFF) {
    TiffFrameList = TiffFrames(FileName);
    FrameCount = TiffFrameList.Count();
  } else {
    DecodeRequest open;
    open.Op = EDecodeOp::OpenFrames;
    Decoder = std::make_unique<TDecodeHost>(Printer);
    FrameCount = Ask(*Decoder, open, kTiffNotLoaded, FileName).Reply.Count;
  }
  if (FrameCount < 1)
    throw EJobFile(kTiffNotLoaded);
}

// Opened lazily for TIFF frames that need the helper, with frames opened on it before first use.
TDecodeHost& TFileWTIF::Host() {
  if (!Decoder) {
    Decoder = std::make_unique<TDecodeHost>(Printer);
    DecodeRequest open;
    open.Op = EDecodeOp::OpenFrames;
    Ask(*Decoder, open, kTiffNotLoaded, FileName);
  }
  return *Decoder;
}

TFileWTIF::~TFileWTIF() = default;

int32_t TFileWTIF::GetPageCount() {
  return FrameCount;
}

TPagePlacement TFileWTIF::Place(const TJobFileTIFInfo& info, int32_t iw, int32_t ih,
                                const TPlacementPaper& paper, int& angle) {
  // Rotation codes 0 to 3 give 0, 270, 180 and 90 degrees, and codes 1 and 3 swap the sides. With
  // AutoRotate and code 0, a wider-than-tall image is turned 90.
  static const int kBaseAngle[] = {0, 270, 180, 90};
  double w = iw, h = ih;
  if (info.AutoRotate && info.Rotation == 0) {
    angle = ih < iw ? 90 : 0;
    if (angle == 90)
      std::swap(w, h);
  } else {
    angle = kBaseAngle[info.Rotation & 3];
    if (info.Rotation == 1 || info.Rotation == 3)
      std::swap(w, h);
  }
  TPagePlacement place;
  // Fit with the aspect kept. With P 2500, L 50, Q 3300 and T 60, A is 2450 and V is 3240. A 4900
  // by 3240 image gives s 0.5, which is 2450 by 1620 at X -50 and Y 750.
  if (info.Sizing == 1) {
    const double A = paper.P - paper.L, V = paper.Q - paper.T;
    const double s = std::min(A / w, V / h);
    place.Width = Rnd(w * s);
    place.Height = Rnd(h * s);
    place.X = Rnd((A - place.Width) * 0.5) - paper.L;
    place.Y = Rnd((V - place.Height) * 0.5) - paper.T;
    return place;
  }
  // Natural size at the paper's corner (-L, -T). AutoCenter centres it on the whole paper rather
  // than on the work area.
  place.Width = static_cast<int32_t>(w);
  place.Height = static_cast<int32_t>(h);
  place.X = -paper.L;
  place.Y = -paper.T;
  if (info.AutoCenter) {
    place.X += Rnd((paper.P - place.Width) * 0.5);
    place.Y += Rnd((paper.Q - place.Height) * 0.5);
  }
  return place;
}

TRect TFileWTIF::FrameRect(unsigned width, unsigned height, double dpiX, double dpiY,
                           int& angle) const {
  const int X = Printer->GetXDPI(), Y = Printer->GetYDPI();
  const int32_t iw = Rnd(width * X / dpiX), ih = Rnd(height * Y / dpiY);
  TPagePlacement place =
      Place(*TIFInfo, iw, ih, ImagePaper(*Printer, HasCustomPaper() ? CustomPaper.get() : nullptr),
            angle);
  return {place.X, place.Y, place.X + place.Width, place.Y + place.Height};
}

bool TFileWTIF::PrintPlainFrame(int index) {
  const std::optional<TiffFrames::PlainFrame> plain = TiffFrameList.Plain(index);
  if (!plain)
    return false;
  const ImageShape& shape = plain->Shape;
  int angle = 0;
  const TRect rect =
      FrameRect(static_cast<unsigned>(shape.Width), static_cast<unsigned>(shape.Height),
                DpiOf(plain->DotsPerMeterX), DpiOf(plain->DotsPerMeterY), angle);
  // Returning false before any drawing lets PrintFrame fall back to the helper.
  if (!EncodesFromRows(shape, TIFInfo->Grayscale, angle))
    return false;
  // Checked as a frame the library decodes is.
  CheckImageMemory(shape, TIFInfo->Grayscale, MayTurn() ? 90 : 0, true);
  const auto width = static_cast<int32_t>(shape.Width), height = static_cast<int32_t>(shape.Height);
  ArgbBitmap::CheckSize(width, height);
  std::vector<uint8_t> row(plain->RowBytes);
  bool read = true;
  TPostScriptImage image = EncodePostScriptImage(width, height, shape.Grey, [&](int32_t y) {
    // A large frame takes seconds: a page that leaves meanwhile stops it.
    if (y % kRowsBetweenLooks == 0)
      Printer->StopWhenCancelled();
    // After the first failed row no further rows are read. The encoder still runs to its end, and
    // the failure is raised afterwards.
    read = read && TiffFrameList.ReadRow(*plain, y, row.data());
    return row.data();
  });
  if (!read)
    throw EJobFile(kTiffNotLoaded);
  CairoCanvasOf(*Printer).StretchDraw(rect, std::move(image));
  return true;
}

void TFileWTIF::PrintFrame(int index) {
  // A plain frame of a TIFF file goes from the file straight into the page; the helper decodes
  // every other, and one that is to be turned or made grey.
  if (TiffFrameList.Count() > 0 && PrintPlainFrame(index))
    return;
  // A page of "0" gives index -1 and fails as an unreadable file.
  if (index < 0 || index >= FrameCount)
    throw EJobFile(kTiffNotLoaded);
  TDecodeHost& host = Host();
  DecodeRequest request;
  request.Op = EDecodeOp::Frame;
  request.Index = index;
  request.Flags = (TIFInfo->Grayscale ? kDecodeGrayscale : 0) | (MayTurn() ? kDecodeMayTurn : 0);
  // The first request gets the size and DPI; the second decodes with the angle that the placement
  // chose.
  const DecodeReply frame = Ask(host, request, kTiffNotLoaded).Reply;
  int angle = 0;
  const TRect rect = FrameRect(static_cast<unsigned>(frame.Width),
                               static_cast<unsigned>(frame.Height), frame.DpiX, frame.DpiY, angle);
  request.Op = EDecodeOp::FrameImage;
  request.Angle = angle;
  TDecodeAnswer image = Ask(host, request, kTiffNotLoaded);
  // Converted for each listed page, also when a range repeats the frame; the canvas frees it
  // once the page is emitted.
  DrawPicture(CairoCanvasOf(*Printer), rect, image);
}

uint32_t TFileWTIF::PrintPages(const TPageList& pages) {
  return DrawInDocument(*Printer, pages.empty(), TEmptyDocument::Abort, TFailedDocument::Submit,
                        [&] {
                          // Page texts are 1-based frame numbers, and std::stoi raises on text
                          // that is not a number.
                          for (size_t i = 0; i < pages.size(); ++i) {
                            PrintFrame(std::stoi(pages[i]) - 1);
                            if (i + 1 < pages.size())
                              Printer->NewPage();
                          }
                        });
}

} // namespace pellion
