// The decoding helper: the one process that runs the image library, the TIFF codec and the PDF
// engine on a print job's files, for one document of the agent, which started it with the
// socket of their messages as descriptor 3 (printing/files/DecodeWire.h), under an address-space
// limit and killed when the agent's thread that started it ends. It gives each image, frame or
// page the CPU time of argument 1 (seconds; 0 none), so that a file that makes a decoder loop
// ends here. It ends after Exit, when the agent has gone, or when its stop signal comes.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>

#include "platform/image/ArgbBitmap.h"
#include "platform/image/FreeImageLibrary.h"
#include "platform/image/GifFrames.h"
#include "platform/image/ImageConversion.h"
#include "platform/image/TiffFrames.h"
#include "platform/pdf/PdfDocument.h"
#include "printing/canvas/PostScriptImage.h"
#include "printing/files/DecodeWire.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
// A decoder that a crafted file crashes or blows up is what this process is for: the crash
// ends it as the kernel ends it, an allocation past the limit fails as it would under the
// address-space limit (which the sanitizer's shadow memory rules out).
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:soft_rss_limit_mb=1536:handle_segv=0:handle_sigbus=0:"
         "handle_sigfpe=0:handle_sigill=0:handle_abort=0";
}
#endif

namespace pellion {
namespace {

constexpr int kChannel = 3;

rlim_t gCpuSeconds = 0;

bool TakeCpuTime(const char* seconds) {
  char* end = nullptr;
  gCpuSeconds = std::strtoull(seconds, &end, 10);
  return *seconds && !*end;
}

// Each image, frame or page gets the CPU time of the limit from now: past it the kernel ends
// the helper (SIGXCPU, then SIGKILL a second later).
void StartCpuTime() {
  if (gCpuSeconds == 0)
    return;
  rusage used{};
  getrusage(RUSAGE_SELF, &used);
  const rlim_t spent = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) + 1;
  const rlimit limit{spent + gCpuSeconds, spent + gCpuSeconds + 1};
  setrlimit(RLIMIT_CPU, &limit);
}

struct Answer {
  DecodeReply Reply;
  std::string Text;
  TPostScriptImage Code;
  ArgbBitmap Pixels;

  void Fail(EDecodeFailure failure, std::string text = {}) {
    Reply.Failure = failure;
    Text = std::move(text);
  }
  void Take(TPostScriptImage code) {
    Code = std::move(code);
    Reply.Picture = EDecodePicture::Code;
    Reply.PictureWidth = Code.Width;
    Reply.PictureHeight = Code.Height;
    Reply.PictureLength = Code.Code.size();
  }
  // Opaque bitmaps go as their PostScript code, the others as pixels the canvas composes.
  void Take(ArgbBitmap bitmap) {
    if (IsOpaque(bitmap))
      return Take(EncodePostScriptImage(bitmap));
    Pixels = std::move(bitmap);
    Reply.Picture = EDecodePicture::Pixels;
    Reply.PictureWidth = Pixels.Width();
    Reply.PictureHeight = Pixels.Height();
    Reply.PictureLength = 4 * static_cast<uint64_t>(Pixels.Width()) * Pixels.Height();
  }
};

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw EPdfError(PdfErrorCode::File);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad())
    throw EPdfError(PdfErrorCode::File);
  return std::move(bytes).str();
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

// What one helper holds for its document between calls.
class Document {
public:
  void Image(const std::string& path, int angle, Answer& answer) {
    const FreeImageLibrary& fi = FreeImageLibrary::Get();
    const FREE_IMAGE_FORMAT format = ReadableFormatOf(path);
    if (format == FIF_UNKNOWN)
      return answer.Fail(EDecodeFailure::NotLoaded);
    CheckDeclaredSize(format, path, false, angle);
    FreeImageBitmap image(fi.Load(format, path.c_str(), 0));
    if (!image)
      return answer.Fail(EDecodeFailure::NotLoaded, FreeImageLibrary::TakeMessage());
    // What was decoded, should the header have told less.
    CheckImageMemory(ShapeOf(image.get()), false, angle, false);
    answer.Reply.DpiX = ImageDpiX(image.get());
    answer.Reply.DpiY = ImageDpiY(image.get());
    ArgbBitmap bitmap = ToArgbBitmap(image.get(), false, angle);
    image.reset();
    answer.Take(std::move(bitmap));
  }

  void OpenFrames(const std::string& path, Answer& answer) {
    const FreeImageLibrary& fi = FreeImageLibrary::Get();
    format_ = ReadableFormatOf(path);
    if (format_ == FIF_TIFF) {
      tiff_ = TiffFrames(path);
      answer.Reply.Count = tiff_.Count();
    } else if (format_ == FIF_GIF) {
      gif_ = GifFrames(path);
      answer.Reply.Count = gif_.Count();
    } else if (format_ != FIF_UNKNOWN) {
      frames_.reset(fi.OpenMultiBitmap(format_, path.c_str(), FALSE, TRUE, FALSE, 0));
      // A file that is no multi-page image may still give a handle, without pages.
      answer.Reply.Count = frames_ ? fi.GetPageCount(frames_.get()) : 0;
      if (answer.Reply.Count > 0)
        sizes_ = DeclaredFrameSizes(format_, path);
    }
    if (answer.Reply.Count < 1)
      answer.Fail(EDecodeFailure::NotLoaded);
  }

  void Frame(int index, bool grayscale, bool mayTurn, Answer& answer) {
    ReleaseFrame();
    const FreeImageLibrary& fi = FreeImageLibrary::Get();
    // Before the frame is decoded its header is checked as the frame may be turned.
    const int angle = mayTurn ? 90 : 0;
    if (tiff_.Count() > 0) {
      const std::optional<ImageShape> shape = tiff_.Shape(index);
      if (!shape)
        return answer.Fail(EDecodeFailure::NotLoaded);
      CheckImageMemory(*shape, grayscale, angle, true);
      owned_ = tiff_.Load(index, 0);
      frame_ = owned_.get();
    } else if (gif_.Count() > 0) {
      if (index < 0 || index >= gif_.Count())
        return answer.Fail(EDecodeFailure::NotLoaded);
      const DeclaredSize& size = gif_.Size(index);
      CheckImageMemory({size.Width, size.Height, DecodedBitsPerPixel(FIF_GIF)}, grayscale, angle,
                       true);
      owned_ = gif_.Load(index);
      frame_ = owned_.get();
    } else {
      if (!frames_ || index < 0 || index >= fi.GetPageCount(frames_.get()))
        return answer.Fail(EDecodeFailure::NotLoaded);
      sizes_.Check(index, grayscale, angle);
      // Locking a frame decodes all of it.
      frame_ = fi.LockPage(frames_.get(), index);
      locked_ = frame_ != nullptr;
    }
    if (!frame_)
      return answer.Fail(EDecodeFailure::NotLoaded);
    answer.Reply.Width = static_cast<int32_t>(fi.GetWidth(frame_));
    answer.Reply.Height = static_cast<int32_t>(fi.GetHeight(frame_));
    answer.Reply.DpiX = ImageDpiX(frame_);
    answer.Reply.DpiY = ImageDpiY(frame_);
  }

  void FrameImage(int angle, bool grayscale, Answer& answer) {
    if (!frame_)
      return answer.Fail(EDecodeFailure::NotLoaded);
    // What was decoded, should the header have told less.
    CheckImageMemory(ShapeOf(frame_), grayscale, angle, true);
    // An unturned grey or colour frame goes from the library's rows straight into the code.
    TPostScriptImage direct =
        angle % 360 == 0 ? EncodeFrame(frame_, grayscale) : TPostScriptImage{};
    if (!direct.Empty()) {
      ReleaseFrame();
      return answer.Take(std::move(direct));
    }
    ArgbBitmap bitmap = ToArgbBitmap(frame_, grayscale, angle);
    ReleaseFrame();
    answer.Take(std::move(bitmap));
  }

  void OpenPdf(std::string_view text, Answer& answer) {
    const size_t zero = text.find('\0');
    const std::string path(text.substr(0, zero));
    const std::string password(zero == std::string_view::npos ? "" : text.substr(zero + 1));
    pdf_ = std::make_unique<PdfDocument>(ReadWholeFile(path), password);
    answer.Reply.Count = pdf_->PageCount();
  }

  void PageSize(int index, Answer& answer) {
    Pdf().PageSize(index, answer.Reply.PageWidth, answer.Reply.PageHeight);
  }

  void RenderPage(const DecodeRequest& request, Answer& answer) {
    Pdf().RenderPage(request.Index, request.Width, request.Height, request.Angle,
                     static_cast<uint16_t>(request.Flags), page_);
    answer.Take(EncodePostScriptImage(page_));
  }

private:
  PdfDocument& Pdf() {
    if (!pdf_)
      throw EPdfError(PdfErrorCode::File);
    return *pdf_;
  }
  void ReleaseFrame() {
    if (locked_)
      FreeImageLibrary::Get().UnlockPage(frames_.get(), frame_, FALSE);
    locked_ = false;
    owned_.reset();
    frame_ = nullptr;
  }

  FREE_IMAGE_FORMAT format_ = FIF_UNKNOWN;
  TiffFrames tiff_;
  GifFrames gif_;
  FreeImageMultiBitmap frames_;
  DeclaredFrameSizes sizes_;
  FreeImageBitmap owned_;
  FIBITMAP* frame_ = nullptr;
  bool locked_ = false;
  std::unique_ptr<PdfDocument> pdf_;
  ArgbBitmap page_; // reused from page to page
};

void Respond(Document& document, const DecodeRequest& request, std::string_view text,
             Answer& answer) {
  StartCpuTime();
  try {
    switch (request.Op) {
    case EDecodeOp::Image:
      return document.Image(std::string(text), request.Angle, answer);
    case EDecodeOp::OpenFrames:
      return document.OpenFrames(std::string(text), answer);
    case EDecodeOp::Frame:
      return document.Frame(request.Index, request.Flags & kDecodeGrayscale,
                            request.Flags & kDecodeMayTurn, answer);
    case EDecodeOp::FrameImage:
      return document.FrameImage(request.Angle, request.Flags & kDecodeGrayscale, answer);
    case EDecodeOp::OpenPdf:
      return document.OpenPdf(text, answer);
    case EDecodeOp::PageSize:
      return document.PageSize(request.Index, answer);
    case EDecodeOp::RenderPage:
      return document.RenderPage(request, answer);
    case EDecodeOp::Exit:
      return;
    }
  } catch (const EBitmapTooLarge& error) {
    answer = Answer{};
    answer.Fail(EDecodeFailure::TooLarge, error.what());
  } catch (const EPdfError& error) {
    answer = Answer{};
    answer.Fail(EDecodeFailure::Pdf);
    answer.Reply.Code = static_cast<int32_t>(error.Code());
  } catch (const EImageLibrary& error) {
    answer = Answer{};
    answer.Fail(EDecodeFailure::ImageLibrary, error.what());
  } catch (const EUnreadableHeader&) {
    answer = Answer{};
    answer.Fail(EDecodeFailure::NotLoaded);
  } catch (const std::exception&) {
    // A failed allocation among them: the file cannot be read within the helper's limits.
    answer = Answer{};
    answer.Fail(EDecodeFailure::NotLoaded);
  }
}

int Serve() {
  Document document;
  for (;;) {
    DecodeRequest request;
    if (!DecodeWireRead(kChannel, &request, sizeof request) || !DecodeRequestHolds(request))
      return 1;
    std::string text(request.TextLength, '\0');
    if (!DecodeWireRead(kChannel, text.data(), text.size()))
      return 1;
    Answer answer;
    Respond(document, request, text, answer);
    if (answer.Text.size() > kDecodeWireMaxText)
      answer.Text.resize(kDecodeWireMaxText);
    answer.Reply.TextLength = static_cast<uint32_t>(answer.Text.size());
    const void* picture = answer.Reply.Picture == EDecodePicture::Code
                              ? static_cast<const void*>(answer.Code.Code.data())
                              : static_cast<const void*>(answer.Pixels.Data());
    if (!DecodeWireWrite(kChannel, &answer.Reply, sizeof answer.Reply) ||
        !DecodeWireWrite(kChannel, answer.Text.data(), answer.Text.size()) ||
        !DecodeWireWrite(kChannel, picture, answer.Reply.PictureLength))
      return 1;
    if (request.Op == EDecodeOp::Exit)
      return 0;
  }
}

} // namespace
} // namespace pellion

int main(int argc, char** argv) {
#if defined(__SANITIZE_ADDRESS__)
  // Reports of a decoder's crash go with the helper's other output, not among the agent's own.
  __sanitizer_set_report_path("stderr");
#endif
  if (argc != 2 || !pellion::TakeCpuTime(argv[1]))
    return 2;
  signal(SIGPIPE, SIG_IGN);
  const int status = pellion::Serve();
  // Without the exit handlers: the libraries' own may wait on what a decoder left half done.
  std::fflush(stderr);
  _exit(status);
}
