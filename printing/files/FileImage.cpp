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
const char kTiffNotLoaded[] = "Could not load TIF file.";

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

// An 8-bit grey or a 24-bit colour frame (grey as asked only when it is grey already) encoded
// from the library's rows; empty for any other kind of frame.
TPostScriptImage EncodeFrame(FIBITMAP* frame, bool grayscale) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  if (fi.GetImageType(frame) != FIT_BITMAP)
    return {};
  const unsigned bpp = fi.GetBPP(frame);
  const bool grey = bpp == 8 && fi.GetColorType(frame) == FIC_MINISBLACK;
  if (!grey && (bpp != 24 || grayscale))
    return {};
  const auto width = static_cast<int32_t>(fi.GetWidth(frame));
  const auto height = static_cast<int32_t>(fi.GetHeight(frame));
  ArgbBitmap::CheckSize(width, height);
  std::vector<uint8_t> samples(grey ? 0 : static_cast<size_t>(width) * 3);
  return EncodePostScriptImage(width, height, grey, [&](int32_t y) -> const uint8_t* {
    // The library keeps its rows bottom-up; colour pixels as blue, green, red.
    const BYTE* row = fi.GetScanLine(frame, height - 1 - y);
    if (grey)
      return row;
    for (int32_t x = 0; x < width; ++x, row += 3) {
      samples[3 * x] = row[FI_RGBA_RED];
      samples[3 * x + 1] = row[FI_RGBA_GREEN];
      samples[3 * x + 2] = row[FI_RGBA_BLUE];
    }
    return samples.data();
  });
}

} // namespace

TImageNameTokens ReadImageNameTokens(const std::string& name) {
  TImageNameTokens tokens;
  tokens.PW = TokenNumber(name, "PW=");
  if (tokens.PW != 0)
    tokens.PH = TokenNumber(name, "PH=");
  tokens.PX = TokenNumber(name, "PX=");
  tokens.PY = TokenNumber(name, "PY=");
  size_t at = name.find("PO=");
  tokens.Landscape = at != std::string::npos && at + 3 < name.size() && name[at + 3] == 'L';
  return tokens;
}

uint32_t TFileImage::Print() {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  const TImageNameTokens tokens = ReadImageNameTokens(LastComponent(FileName));
  const int angle = tokens.Landscape ? 90 : 0;
  FREE_IMAGE_FORMAT format = ReadableFormatOf(FileName);
  try {
    if (format != FIF_UNKNOWN)
      CheckDeclaredSize(format, FileName, false, angle);
  } catch (const EUnreadableHeader&) {
    throw EJobFile(kImageNotLoaded);
  }
  FreeImageBitmap image(format == FIF_UNKNOWN ? nullptr : fi.Load(format, FileName.c_str(), 0));
  if (!image) {
    std::string reason = FreeImageLibrary::TakeMessage();
    throw EJobFile(kImageNotLoaded + (reason.empty() ? "" : " " + reason));
  }
  // What was decoded, should the header have told less.
  CheckImageMemory(ShapeOf(image.get()), false, angle, false);
  const int X = Printer->GetXDPI(), Y = Printer->GetYDPI();
  const int32_t W = Rnd(tokens.PW * X), H = Rnd(tokens.PH * Y);
  int32_t X0 = Rnd(tokens.PX * X);
  const int32_t Y0 = Rnd(tokens.PY * Y);
  const double dpiX = ImageDpiX(image.get()), dpiY = ImageDpiY(image.get());
  ArgbBitmap bitmap = ToArgbBitmap(image.get(), false, angle);
  image.reset();

  if (!Printer->GetPrinting())
    Printer->SetRawMode(false);
  Printer->SetOrientation(poPortrait);
  return DrawInDocument(*Printer, false, TEmptyDocument::Submit, TFailedDocument::Submit, [&] {
    TCairoPrinterCanvas& canvas = CairoCanvasOf(*Printer);
    if (W >= 1 && H >= 1) {
      canvas.StretchDraw({X0, Y0, X0 + W, Y0 + H}, std::move(bitmap));
      return;
    }
    const int32_t iw = Rnd(bitmap.Width() * X / dpiX), ih = Rnd(bitmap.Height() * Y / dpiY);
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
    canvas.StretchDraw({X0, 0, X0 + Rnd(iw * s), Rnd(ih * s)}, std::move(bitmap));
  });
}

// ---- multi-page images

// A frame decoded for printing: read on its own (TIFF) or locked in the multi-page file.
class TFileWTIF::TLoadedFrame {
public:
  explicit TLoadedFrame(FreeImageBitmap owned) : owned_(std::move(owned)), bitmap_(owned_.get()) {}
  TLoadedFrame(FIMULTIBITMAP* frames, FIBITMAP* locked) : frames_(frames), bitmap_(locked) {}
  ~TLoadedFrame() { Release(); }
  TLoadedFrame(const TLoadedFrame&) = delete;
  TLoadedFrame& operator=(const TLoadedFrame&) = delete;

  FIBITMAP* Get() const { return bitmap_; }
  void Release() {
    if (frames_ && bitmap_)
      FreeImageLibrary::Get().UnlockPage(frames_, bitmap_, FALSE);
    owned_.reset();
    bitmap_ = nullptr;
  }

private:
  FreeImageBitmap owned_;
  FIMULTIBITMAP* frames_ = nullptr;
  FIBITMAP* bitmap_ = nullptr;
};

TFileWTIF::TFileWTIF(std::string fileName, TCUPSPrinter* printer, TJobFileTIFInfo* info)
    : TFileBase(std::move(fileName), printer, info), TIFInfo(info) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FREE_IMAGE_FORMAT format = ReadableFormatOf(FileName);
  if (format == FIF_TIFF) {
    TiffFrameList = TiffFrames(FileName);
    if (TiffFrameList.Count() < 1)
      throw EJobFile(kTiffNotLoaded);
    return;
  }
  if (format != FIF_UNKNOWN)
    Frames.reset(fi.OpenMultiBitmap(format, FileName.c_str(), FALSE, TRUE, FALSE, 0));
  // A file that is no multi-page image may still give a handle, without pages.
  if (!Frames || fi.GetPageCount(Frames.get()) < 1)
    throw EJobFile(kTiffNotLoaded);
  FrameSizes = DeclaredFrameSizes(format, FileName);
}

TFileWTIF::~TFileWTIF() = default;

int32_t TFileWTIF::GetPageCount() {
  if (TiffFrameList.Count() > 0)
    return TiffFrameList.Count();
  return Frames ? FreeImageLibrary::Get().GetPageCount(Frames.get()) : 0;
}

TPagePlacement TFileWTIF::Place(const TJobFileTIFInfo& info, int32_t iw, int32_t ih,
                                const TPlacementPaper& paper, int& angle) {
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
  if (info.Sizing == 1) {
    const double A = paper.P - paper.L, V = paper.Q - paper.T;
    const double s = std::min(A / w, V / h);
    place.Width = Rnd(w * s);
    place.Height = Rnd(h * s);
    place.X = Rnd((A - place.Width) * 0.5) - paper.L;
    place.Y = Rnd((V - place.Height) * 0.5) - paper.T;
    return place;
  }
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

std::unique_ptr<TFileWTIF::TLoadedFrame> TFileWTIF::LoadFrame(int index) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  // Before the frame is decoded its header is checked as the frame may be turned.
  const int mayTurn = MayTurn() ? 90 : 0;
  try {
    if (TiffFrameList.Count() > 0) {
      const std::optional<ImageShape> shape = TiffFrameList.Shape(index);
      if (!shape)
        throw EJobFile(kTiffNotLoaded);
      CheckImageMemory(*shape, TIFInfo->Grayscale, mayTurn, true);
      FreeImageBitmap frame = TiffFrameList.Load(index, 0);
      if (!frame)
        throw EJobFile(kTiffNotLoaded);
      return std::make_unique<TLoadedFrame>(std::move(frame));
    }
    if (index < 0 || index >= GetPageCount())
      throw EJobFile(kTiffNotLoaded);
    FrameSizes.Check(index, TIFInfo->Grayscale, mayTurn);
  } catch (const EUnreadableHeader&) {
    throw EJobFile(kTiffNotLoaded);
  }
  // Locking a frame decodes all of it.
  FIBITMAP* frame = fi.LockPage(Frames.get(), index);
  if (!frame)
    throw EJobFile(kTiffNotLoaded);
  return std::make_unique<TLoadedFrame>(Frames.get(), frame);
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
  if (!EncodesFromRows(shape, TIFInfo->Grayscale, angle))
    return false;
  // Checked as a frame the library decodes is.
  CheckImageMemory(shape, TIFInfo->Grayscale, MayTurn() ? 90 : 0, true);
  const auto width = static_cast<int32_t>(shape.Width), height = static_cast<int32_t>(shape.Height);
  ArgbBitmap::CheckSize(width, height);
  std::vector<uint8_t> row(plain->RowBytes);
  bool read = true;
  TPostScriptImage image = EncodePostScriptImage(width, height, shape.Grey, [&](int32_t y) {
    read = read && TiffFrameList.ReadRow(*plain, y, row.data());
    return row.data();
  });
  if (!read)
    throw EJobFile(kTiffNotLoaded);
  CairoCanvasOf(*Printer).StretchDraw(rect, std::move(image));
  return true;
}

void TFileWTIF::PrintFrame(int index) {
  // A plain frame of a TIFF file goes from the file straight into the page; the library opens
  // every other, and one that is to be turned or made grey.
  if (TiffFrameList.Count() > 0 && PrintPlainFrame(index))
    return;
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  std::unique_ptr<TLoadedFrame> loaded = LoadFrame(index);
  FIBITMAP* frame = loaded->Get();
  int angle = 0;
  const TRect rect =
      FrameRect(fi.GetWidth(frame), fi.GetHeight(frame), ImageDpiX(frame), ImageDpiY(frame), angle);
  // What was decoded, should the header have told less.
  CheckImageMemory(ShapeOf(frame), TIFInfo->Grayscale, angle, true);
  TCairoPrinterCanvas& canvas = CairoCanvasOf(*Printer);
  // An unturned grey or colour frame goes from the library's rows straight into the page.
  TPostScriptImage direct =
      angle % 360 == 0 ? EncodeFrame(frame, TIFInfo->Grayscale) : TPostScriptImage{};
  if (!direct.Empty()) {
    loaded.reset();
    canvas.StretchDraw(rect, std::move(direct));
    return;
  }
  // Converted for each listed page, also when a range repeats the frame; the canvas frees it
  // once the page is emitted. The decoded frame goes before the bitmap is drawn.
  ArgbBitmap bitmap = ToArgbBitmap(frame, TIFInfo->Grayscale, angle);
  loaded.reset();
  canvas.StretchDraw(rect, std::move(bitmap));
}

uint32_t TFileWTIF::PrintPages(const TPageList& pages) {
  return DrawInDocument(*Printer, pages.empty(), TEmptyDocument::Abort, TFailedDocument::Submit,
                        [&] {
                          for (size_t i = 0; i < pages.size(); ++i) {
                            PrintFrame(std::stoi(pages[i]) - 1);
                            if (i + 1 < pages.size())
                              Printer->NewPage();
                          }
                        });
}

} // namespace pellion
