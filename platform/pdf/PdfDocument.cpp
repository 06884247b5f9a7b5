/*
 * Opens a PDF held in memory through poppler-glib and renders its pages with cairo straight into
 * ArgbBitmap memory. The constructor builds a GBytes view over the shared string and a poppler
 * document from a memory stream over it. Both stay referenced until the destructor, which releases
 * the document before the bytes view. Each page call fetches its own page reference, which PageRef
 * releases on scope exit, and CodeOf turns poppler failures into PdfErrorCode values.
 */
#include "platform/pdf/PdfDocument.h"

#include <cairo.h>
#include <gio/gio.h>
#include <poppler.h>

#include <cmath>

namespace pellion {

// The cases follow the PdfErrorCode values; 1 (Unknown) and anything outside 0-6 fall to the
// default.
std::string PdfErrorText(int code) {
  switch (code) {
  case 0:
    return "No error";
  case 2:
    return "File not found or can't be opened";
  case 3:
    return "File is not a PDF document or is corrupted";
  case 4:
    return "Password required or invalid password";
  case 5:
    return "Security schema is not support";
  case 6:
    return "Page does not exist or data error";
  default:
    return "Unknown error";
  }
}

namespace {

// A missing error gives Unknown, and a poppler encryption error gives Password, which covers both
// a wrong and a missing password. Any other poppler error is taken as a bad format.
PdfErrorCode CodeOf(const GError* error) {
  if (!error)
    return PdfErrorCode::Unknown;
  if (error->domain == POPPLER_ERROR) {
    switch (error->code) {
    case POPPLER_ERROR_ENCRYPTED:
      return PdfErrorCode::Password;
    case POPPLER_ERROR_OPEN_FILE:
      return PdfErrorCode::File;
    default:
      return PdfErrorCode::Format;
    }
  }
  if (error->domain == G_FILE_ERROR)
    return PdfErrorCode::File;
  return PdfErrorCode::Unknown;
}

struct PageRef {
  PopplerPage* page;
  ~PageRef() {
    if (page)
      g_object_unref(page);
  }
};

} // namespace

PdfDocument::PdfDocument(std::string bytes, const std::string& password)
    : PdfDocument(std::make_shared<const std::string>(std::move(bytes)), password) {}

PdfDocument::PdfDocument(std::shared_ptr<const std::string> bytes, const std::string& password)
    : bytes_(std::move(bytes)) {
  if (!bytes_ || bytes_->empty())
    throw EPdfError(PdfErrorCode::Format);
  // Read through a memory stream over our bytes (no copy). Opening from memory directly
  // crashes this poppler on an encrypted file given a wrong password.
  data_ = g_bytes_new_static(bytes_->data(), bytes_->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data_);
  GError* error = nullptr;
  // An empty password is passed as null, meaning none.
  document_ = poppler_document_new_from_stream(stream, static_cast<goffset>(bytes_->size()),
                                               password.empty() ? nullptr : password.c_str(),
                                               nullptr, &error);
  g_object_unref(stream);
  // A throwing constructor runs no destructor, so the GBytes view is released here. The error's
  // code is read before the error is freed.
  if (!document_) {
    PdfErrorCode code = CodeOf(error);
    if (error)
      g_error_free(error);
    g_bytes_unref(data_);
    data_ = nullptr;
    throw EPdfError(code);
  }
}

PdfDocument::~PdfDocument() {
  if (document_)
    g_object_unref(document_);
  if (data_)
    g_bytes_unref(data_);
}

int PdfDocument::PageCount() const {
  return poppler_document_get_n_pages(document_);
}

void PdfDocument::PageSize(int index, double& width, double& height) const {
  // The index is checked first, so poppler is only asked for pages that exist.
  PageRef ref{index >= 0 && index < PageCount() ? poppler_document_get_page(document_, index)
                                                : nullptr};
  if (!ref.page)
    throw EPdfError(PdfErrorCode::Page);
  poppler_page_get_size(ref.page, &width, &height);
}

ArgbBitmap PdfDocument::RenderPage(int index, int32_t width, int32_t height, int rotation,
                                   uint16_t flags) const {
  ArgbBitmap bitmap;
  RenderPage(index, width, height, rotation, flags, bitmap);
  return bitmap;
}

void PdfDocument::RenderPage(int index, int32_t width, int32_t height, int rotation, uint16_t flags,
                             ArgbBitmap& bitmap) const {
  PageRef ref{index >= 0 && index < PageCount() ? poppler_document_get_page(document_, index)
                                                : nullptr};
  if (!ref.page)
    throw EPdfError(PdfErrorCode::Page);
  double w = 0, h = 0;
  poppler_page_get_size(ref.page, &w, &h);
  // The bitmap is filled white before drawing. An empty bitmap or a page without area returns that
  // fill, which also keeps the scales below from dividing by zero.
  bitmap.Reset(width, height, 0xFFFFFFFFu); // on white paper
  if (bitmap.Empty() || w <= 0 || h <= 0)
    return;

  // Cairo draws straight into the bitmap's pixels, 4 bytes per pixel and rows with no padding.
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(bitmap.Data()),
                                          CAIRO_FORMAT_ARGB32, width, height, 4 * width);
  cairo_t* context = cairo_create(surface);
  // Only the low two bits count, so 5 acts as 1 and -1 as 3. On a quarter turn the page's width
  // spans the bitmap's height: a 612 x 792 point page turned once into a 792 x 612 bitmap scales
  // by 612/612 and 792/792.
  switch (rotation & 3) {
  case 1: // a quarter turn clockwise: the page's top edge becomes the right edge
    cairo_translate(context, width, 0);
    cairo_rotate(context, M_PI / 2);
    cairo_scale(context, height / w, width / h);
    break;
  case 2:
    cairo_translate(context, width, height);
    cairo_rotate(context, M_PI);
    cairo_scale(context, width / w, height / h);
    break;
  case 3:
    cairo_translate(context, 0, height);
    cairo_rotate(context, -M_PI / 2);
    cairo_scale(context, height / w, width / h);
    break;
  default:
    cairo_scale(context, width / w, height / h);
    break;
  }
  // Print rendering uses the annotations flag to print everything or the document alone; screen
  // rendering ignores that flag.
  if (flags & kPdfRenderPrinting)
    poppler_page_render_for_printing_with_options(
        ref.page, context,
        (flags & kPdfRenderAnnotations) ? POPPLER_PRINT_ALL : POPPLER_PRINT_DOCUMENT);
  else
    poppler_page_render(ref.page, context);
  // The surface is finished before the bitmap is read again, so every drawing step has reached its
  // memory.
  cairo_destroy(context);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  bitmap.FlattenOnWhite();
  if (flags & kPdfRenderGrayscale)
    bitmap.ToGrayscale();
}

} // namespace pellion
