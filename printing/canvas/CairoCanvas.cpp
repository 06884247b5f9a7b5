#include "printing/canvas/CairoCanvas.h"

#include <cairo-ps.h>
#include <pango/pangocairo.h>
#include <sys/stat.h>

#include <cmath>

#include "platform/image/ArgbBitmap.h"

namespace pellion {

struct TCairoPrinterCanvas::TPageImage {
  ArgbBitmap Bitmap;
  TMemoryCharge Charge; // of the bitmap or the code, when they came from outside the agent
  cairo_surface_t* Surface = nullptr;
  ~TPageImage() {
    // Once the page is emitted nothing refers to the pixels; before that, destroying the
    // surface makes cairo take its own copy.
    if (Surface)
      cairo_surface_destroy(Surface);
  }
};

TCairoPrinterCanvas::TCairoPrinterCanvas(ICanvasPrinter* printer) : TFilePrinterCanvas(printer) {
  SetXDPI(72);
  SetYDPI(72);
}

TCairoPrinterCanvas::~TCairoPrinterCanvas() {
  if (Context)
    cairo_destroy(Context);
  Context = nullptr;
  ReleasePageImages();
  if (FontDesc)
    pango_font_description_free(FontDesc);
}

// ---- document and pages

void TCairoPrinterCanvas::BeginDoc() {
  TPrinterCanvas::BeginDoc();
  outputError_.clear();
  BeginPage();
}

void TCairoPrinterCanvas::BeginPage() {
  if (Printer)
    WorkRect = Printer->CanvasWorkRect();
  if (Context)
    UpdatePageTransform();
  PageOpen = true;
}

void TCairoPrinterCanvas::EndPage() {
  if (!PageOpen)
    return;
  if (Context)
    cairo_show_page(Context);
  ReleasePageImages();
  WorkRect = {};
  PageOpen = false;
}

void TCairoPrinterCanvas::NewPage() {
  EndPage();
  BeginPage();
}

void TCairoPrinterCanvas::EndDoc() {
  EndPage();
  ReleaseContext();
}

void TCairoPrinterCanvas::ReleaseContext() {
  if (!Context)
    return;
  // A context in error draws nothing more: the file would be submitted without what failed.
  if (cairo_status(Context) != CAIRO_STATUS_SUCCESS && outputError_.empty())
    outputError_ = cairo_status_to_string(cairo_status(Context));
  cairo_destroy(Context);
  Context = nullptr;
  DestroyCairoHandle();
  ReleasePageImages();
}

void TCairoPrinterCanvas::ReleasePageImages() {
  pageImages_.clear();
}

void TCairoPrinterCanvas::MakeSureOfContext() {
  if (Context)
    return;
  ScaleX = static_cast<double>(SurfaceXDPI) / GetXDPI();
  ScaleY = static_cast<double>(SurfaceYDPI) / GetYDPI();
  Context = CreateCairoHandle();
  if (!Context)
    throw EInvalidOperation("Canvas does not allow drawing");
}

void TCairoPrinterCanvas::StartDrawing() {
  Changing();
  MakeSureOfContext();
}

// ---- images

bool TCairoPrinterCanvas::DrawsPostScript() const {
  return cairo_surface_get_type(cairo_get_target(Context)) == CAIRO_SURFACE_TYPE_PS;
}

void TCairoPrinterCanvas::StretchDraw(const TRect& rect, ArgbBitmap bitmap, TMemoryCharge charge) {
  StartDrawing();
  // An empty target would scale by 0, which puts the whole context in error.
  if (bitmap.Empty() || rect.Right == rect.Left || rect.Bottom == rect.Top)
    return;
  if (DrawsPostScript() && IsOpaque(bitmap)) {
    StretchDraw(rect, EncodePostScriptImage(bitmap));
    return;
  }
  const int w = bitmap.Width(), h = bitmap.Height();
  auto image = std::make_unique<TPageImage>();
  image->Bitmap = std::move(bitmap);
  image->Charge = std::move(charge);
  // An opaque bitmap says so: cairo then neither scans it for transparency nor keeps an alpha
  // channel for it.
  image->Surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(image->Bitmap.Data()),
      image->Bitmap.Opaque() ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32, w, h, 4 * w);
  PaintImage(rect, std::move(image), w, h);
}

void TCairoPrinterCanvas::StretchDraw(const TRect& rect, TPostScriptImage encoded) {
  StartDrawing();
  if (encoded.Empty() || rect.Right == rect.Left || rect.Bottom == rect.Top)
    return;
  if (!DrawsPostScript())
    throw EInvalidOperation("Canvas does not allow drawing");
  const int w = encoded.Width, h = encoded.Height;
  auto image = std::make_unique<TPageImage>();
  image->Charge = std::move(encoded.Charge);
  // A surface without pixels: the PostScript surface embeds the code attached to it, placed by
  // the bounding box, in place of the surface's own content.
  const cairo_rectangle_t extents{0, 0, static_cast<double>(w), static_cast<double>(h)};
  image->Surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR, &extents);
  auto attach = [&](const char* type, std::string text) {
    auto* owned = new std::string(std::move(text));
    cairo_status_t status = cairo_surface_set_mime_data(
        image->Surface, type, reinterpret_cast<const unsigned char*>(owned->data()), owned->size(),
        [](void* data) { delete static_cast<std::string*>(data); }, owned);
    if (status != CAIRO_STATUS_SUCCESS) {
      delete owned;
      throw EInvalidOperation(cairo_status_to_string(status));
    }
  };
  attach(CAIRO_MIME_TYPE_EPS, std::move(encoded.Code));
  attach(CAIRO_MIME_TYPE_EPS_PARAMS,
         "bbox=[0 0 " + std::to_string(w) + " " + std::to_string(h) + "]");
  PaintImage(rect, std::move(image), w, h);
}

void TCairoPrinterCanvas::PaintImage(const TRect& rect, std::unique_ptr<TPageImage> image, int w,
                                     int h) {
  cairo_save(Context);
  cairo_translate(Context, MapX(rect.Left), MapY(rect.Top));
  cairo_scale(Context, ScaleX * (rect.Right - rect.Left) / w,
              ScaleY * (rect.Bottom - rect.Top) / h);
  cairo_set_source_surface(Context, image->Surface, 0, 0);
  cairo_paint(Context);
  cairo_restore(Context);
  // Kept until the page is emitted: cairo reads the pixels then, without a copy of its own.
  pageImages_.push_back(std::move(image));
  Changed();
}

// ---- file canvas

TCairoFileCanvas::~TCairoFileCanvas() {
  if (Context) {
    cairo_destroy(Context);
    Context = nullptr;
  }
  DestroyCairoHandle();
}

void TCairoFileCanvas::DestroyCairoHandle() {
  if (!Surface)
    return;
  cairo_surface_finish(Surface);
  if (cairo_surface_status(Surface) != CAIRO_STATUS_SUCCESS && outputError_.empty())
    outputError_ = cairo_status_to_string(cairo_surface_status(Surface));
  cairo_surface_destroy(Surface);
  Surface = nullptr;
}

// ---- PostScript canvas

TCairoPsCanvas::TPageProperties TCairoPsCanvas::PageProperties() const {
  const double pw = GetPaperWidth(), ph = GetPaperHeight();
  switch (GetOrientation()) {
  case poLandscape:
  case poReverseLandscape:
    return {ph * ScaleY, pw * ScaleX, "%%PageOrientation: Landscape"};
  default:
    return {pw * ScaleX, ph * ScaleY, "%%PageOrientation: Portrait"};
  }
}

void TCairoPsCanvas::ApplyPageTransform(const TPageProperties& page) {
  cairo_identity_matrix(PsContext);
  switch (GetOrientation()) {
  case poLandscape:
    cairo_translate(PsContext, 0, page.Height);
    cairo_rotate(PsContext, -M_PI / 2);
    break;
  case poReverseLandscape:
    cairo_translate(PsContext, page.Width, 0);
    cairo_rotate(PsContext, M_PI / 2);
    break;
  case poReversePortrait:
    cairo_translate(PsContext, page.Width, page.Height);
    cairo_rotate(PsContext, M_PI);
    break;
  default:
    break;
  }
}

cairo_t* TCairoPsCanvas::CreateCairoHandle() {
  const TPageProperties page = PageProperties();
  Surface = cairo_ps_surface_create(OutputFileName.c_str(), page.Width, page.Height);
  SurfaceWidth = page.Width;
  SurfaceHeight = page.Height;
  PsContext = cairo_create(Surface);
  cairo_ps_surface_dsc_begin_setup(Surface);
  cairo_ps_surface_dsc_comment(Surface, page.Comment);
  struct stat info;
  if (!OutputFileName.empty() && stat(OutputFileName.c_str(), &info) == 0 &&
      cairo_surface_status(Surface) == CAIRO_STATUS_SUCCESS) {
    ApplyPageTransform(page);
    return PsContext;
  }
  PrinterDebugLn("Error: unable to write cairo ps to \"" + OutputFileName + "\"");
  cairo_destroy(PsContext);
  PsContext = nullptr;
  DestroyCairoHandle();
  outputError_.clear();
  return nullptr;
}

void TCairoPsCanvas::UpdatePageTransform() {
  const TPageProperties page = PageProperties();
  cairo_ps_surface_dsc_begin_page_setup(Surface);
  cairo_ps_surface_dsc_comment(Surface, page.Comment);
  // The surface starts each page over at a new size (a new recording of the page): only when the
  // size changes.
  if (page.Width != SurfaceWidth || page.Height != SurfaceHeight) {
    cairo_ps_surface_set_size(Surface, page.Width, page.Height);
    SurfaceWidth = page.Width;
    SurfaceHeight = page.Height;
  }
  ApplyPageTransform(page);
}

} // namespace pellion
