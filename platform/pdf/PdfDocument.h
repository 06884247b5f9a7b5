#pragma once
// A PDF document held in memory, over poppler-glib: exactly what printing PDF files needs. Open
// with a password, page count, page sizes in points, and a page rendered into a 32-bit bitmap
// of a given size with a quarter-turn rotation. Failures carry the engine's error codes 0-6.
//
// A document is used by one thread at a time; different documents may be used in parallel.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/AgentException.h"
#include "platform/image/ArgbBitmap.h"

typedef struct _PopplerDocument PopplerDocument;
typedef struct _GBytes GBytes;

namespace pellion {

enum class PdfErrorCode : int {
  Success = 0,
  Unknown = 1,
  File = 2,
  Format = 3,
  Password = 4,
  Security = 5,
  Page = 6,
};

// "No error", "Unknown error", ... for the codes 0-6; "Unknown error" for any other.
std::string PdfErrorText(int code);

class EPdfError : public EAgent {
public:
  explicit EPdfError(PdfErrorCode code)
      : EAgent(PdfErrorText(static_cast<int>(code))), code_(code) {}
  PdfErrorCode Code() const { return code_; }

private:
  PdfErrorCode code_;
};

// Render flags (the values the PDF job file passes).
constexpr uint16_t kPdfRenderAnnotations = 0x01;
constexpr uint16_t kPdfRenderGrayscale = 0x08;
constexpr uint16_t kPdfRenderPrinting = 0x800;

class PdfDocument {
public:
  // Takes the file's bytes; raises EPdfError (Password for a wrong or missing password).
  PdfDocument(std::string bytes, const std::string& password);
  // Over bytes shared with other documents of the same file (one per thread).
  PdfDocument(std::shared_ptr<const std::string> bytes, const std::string& password);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  int PageCount() const;
  // The page's width and height in points; raises EPdfError Page for an index out of range.
  void PageSize(int index, double& width, double& height) const;
  // The page scaled into a width x height bitmap, turned by `rotation` quarter turns clockwise
  // (width and height are those of the turned page). Transparent areas come out white.
  // Raises EPdfError Page, or EBitmapTooLarge for a bitmap beyond kMaxBitmapPixels.
  ArgbBitmap RenderPage(int index, int32_t width, int32_t height, int rotation,
                        uint16_t flags) const;
  // The same into `bitmap`, whose memory is reused.
  void RenderPage(int index, int32_t width, int32_t height, int rotation, uint16_t flags,
                  ArgbBitmap& bitmap) const;

private:
  std::shared_ptr<const std::string> bytes_; // kept for the document's life: poppler reads it
  GBytes* data_ = nullptr;
  PopplerDocument* document_ = nullptr;
};

} // namespace pellion
