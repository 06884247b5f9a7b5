#pragma once
// The messages between the agent and its decoding helper (printing/files/DecodeHost.h), the
// child process that alone runs the image library, the TIFF codec and the PDF engine on a job's
// files. Both ends are one build on one machine: a request is a DecodeRequest followed by its
// text (a path, a password), a reply a DecodeReply followed by its text (an error) and its
// picture (PostScript code, or pixels in the canvas's format), each read straight into where it
// is kept. Nothing here does I/O but the two loops that move bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/InputLimits.h"

namespace pellion {

enum class EDecodeOp : uint32_t {
  Image = 1,  // text: the path; Angle -> Dpi, the picture (the first frame, turned)
  OpenFrames, // text: the path -> Count (frames)
  Frame,      // Index, Flags (kDecodeGrayscale, kDecodeMayTurn) -> Width, Height, Dpi
  FrameImage, // Angle, Flags (kDecodeGrayscale) -> the picture of the frame last read
  OpenPdf,    // text: the path, a zero byte, the password -> Count (pages)
  PageSize,   // Index -> PageWidth, PageHeight (points)
  RenderPage, // Index, Width, Height, Angle (quarter turns), Flags (render flags) -> the picture
  Exit,       // -> nothing; the helper ends after its reply
};

constexpr uint32_t kDecodeGrayscale = 1;
constexpr uint32_t kDecodeMayTurn = 2;

struct DecodeRequest {
  EDecodeOp Op{};
  int32_t Index = 0;
  int32_t Width = 0, Height = 0;
  int32_t Angle = 0;
  uint32_t Flags = 0;
  uint32_t TextLength = 0;
};

// Why a call failed in the helper; the agent raises the file kind's own error for each.
enum class EDecodeFailure : int32_t {
  None = 0,
  NotLoaded,    // the file or frame cannot be read (text: the library's reason, may be empty)
  TooLarge,     // text: the "too large" error of the bitmap
  ImageLibrary, // text: the library's conversion error
  Pdf,          // Code: the engine's error code
};

enum class EDecodePicture : uint32_t {
  None = 0,
  Code,   // PostScript code of an opaque image (TPostScriptImage)
  Pixels, // PictureWidth x PictureHeight 32-bit pixels of a canvas bitmap with transparency
};

struct DecodeReply {
  EDecodeFailure Failure = EDecodeFailure::None;
  int32_t Code = 0;
  int32_t Count = 0;
  int32_t Width = 0, Height = 0;
  double DpiX = 0, DpiY = 0;
  double PageWidth = 0, PageHeight = 0;
  uint32_t TextLength = 0;
  EDecodePicture Picture = EDecodePicture::None;
  int32_t PictureWidth = 0, PictureHeight = 0;
  uint64_t PictureLength = 0;
};

// Whether what came can be what the other end sends: known operation or failure, texts and
// pictures within their bounds, pixels exactly the picture's size. The agent trusts no more of
// a reply than this says.
bool DecodeRequestHolds(const DecodeRequest& request);
bool DecodeReplyHolds(const DecodeReply& reply);

// The most PostScript code an image of the largest bitmap can take.
uint64_t MaxDecodedCodeLength();

// Writes or reads all of `size` bytes on the blocking socket `fd`; false when the other end has
// gone (or, reading, `size` bytes did not come).
bool DecodeWireWrite(int fd, const void* data, size_t size);
bool DecodeWireRead(int fd, void* data, size_t size);

} // namespace pellion
