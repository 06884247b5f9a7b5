#include "devices/scanning/SanePageReader.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "devices/scanning/ImageUtils.h"
#include "platform/InputLimits.h"

namespace pellion {

namespace {

// Beyond this a page would exhaust the memory of a desktop machine (a 24-bit A4 page at
// 2400 dpi has about 56 million pixels).

// A failed call of a page whose scan was cancelled meanwhile is the cancellation.
[[noreturn]] void Fail(const TSaneHost& host, const std::function<bool()>& cancelled,
                       const std::string& text, TSaneHostStatus status) {
  if (cancelled && cancelled())
    throw EScanCancelled("The scan was cancelled: the page has gone");
  throw EScanner(text + host.StatusText(status));
}

[[noreturn]] void Unreadable(const SANE_Parameters& p) {
  throw EScanner(
      "Scan read error: the scanner sent a frame of a kind that cannot be read (format " +
      std::to_string(p.format) + ", " + std::to_string(p.depth) + " bits per sample)");
}

bool ChannelFrame(SANE_Frame format) {
  return format == SANE_FRAME_RED || format == SANE_FRAME_GREEN || format == SANE_FRAME_BLUE;
}

// Bits per pixel of the page a frame belongs to; 0 for frames this reader does not take.
unsigned PageBpp(const SANE_Parameters& p) {
  if (p.format == SANE_FRAME_GRAY)
    return p.depth == 1 ? 1 : p.depth == 8 || p.depth == 16 ? 8 : 0;
  if (p.format == SANE_FRAME_RGB || ChannelFrame(p.format))
    return p.depth == 8 || p.depth == 16 ? 24 : 0;
  return 0;
}

// The bytes of one line's samples in the frame (a line may carry padding beyond them).
size_t SampleBytes(const SANE_Parameters& p) {
  const size_t channels = p.format == SANE_FRAME_RGB ? 3 : 1;
  return (static_cast<size_t>(p.pixels_per_line) * channels * static_cast<size_t>(p.depth) + 7) / 8;
}

// The high byte of a 16-bit sample (the library's samples are in the machine's byte order).
inline uint8_t High(const uint8_t* sample) {
  uint16_t value;
  std::memcpy(&value, sample, sizeof value);
  return static_cast<uint8_t>(value >> 8);
}

// One line of the frame into the page's row (blue, green, red for colour).
void ConvertLine(const SANE_Parameters& p, const uint8_t* from, uint8_t* to) {
  const size_t width = static_cast<size_t>(p.pixels_per_line);
  const bool wide = p.depth == 16;
  const size_t step = wide ? 2 : 1;
  if (p.format == SANE_FRAME_GRAY) {
    if (!wide) {
      std::memcpy(to, from, p.depth == 1 ? (width + 7) / 8 : width);
      return;
    }
    for (size_t x = 0; x < width; ++x)
      to[x] = High(from + 2 * x);
    return;
  }
  if (p.format == SANE_FRAME_RGB) {
    for (size_t x = 0; x < width; ++x, from += 3 * step, to += 3) {
      to[FI_RGBA_RED] = wide ? High(from) : from[0];
      to[FI_RGBA_GREEN] = wide ? High(from + 2) : from[1];
      to[FI_RGBA_BLUE] = wide ? High(from + 4) : from[2];
    }
    return;
  }
  const size_t channel = p.format == SANE_FRAME_RED     ? FI_RGBA_RED
                         : p.format == SANE_FRAME_GREEN ? FI_RGBA_GREEN
                                                        : FI_RGBA_BLUE;
  for (size_t x = 0; x < width; ++x, from += step)
    to[3 * x + channel] = wide ? High(from) : from[0];
}

// The rows of the page being read. With a known height they are the bitmap's own; a device
// that does not know the height (a hand scanner) has them gathered until its first frame ends.
class PageRows {
public:
  PageRows(unsigned width, unsigned bpp, long lines)
      : width_(width), bpp_(bpp), rowBytes_(bpp == 1 ? (width + 7) / 8 : width * (bpp / 8)) {
    if (lines >= 0)
      Allocate(static_cast<uint64_t>(lines));
  }

  // Row y (top first) to write into; null beyond the page (a known height never grows).
  uint8_t* Row(uint64_t y, bool mayGrow) {
    if (bitmap_)
      return y < height_ ? FreeImageLibrary::Get().GetScanLine(
                               bitmap_.get(), static_cast<int>(height_ - 1 - y)) // bottom-up
                         : nullptr;
    if ((y + 1) * rowBytes_ > gathered_.size()) {
      if (!mayGrow)
        return nullptr;
      if ((y + 1) * width_ > kMaxBitmapPixels)
        throw EScanner("Scan read error: the scanned page is too large");
      gathered_.resize((y + 1) * rowBytes_);
    }
    return gathered_.data() + y * rowBytes_;
  }

  // The gathered rows become the bitmap: the page's height is known from now on.
  void Settle() {
    if (bitmap_)
      return;
    Allocate(gathered_.size() / rowBytes_);
    for (uint64_t y = 0; y < height_; ++y)
      std::memcpy(Row(y, false), gathered_.data() + y * rowBytes_, rowBytes_);
    std::vector<uint8_t>().swap(gathered_);
  }

  FreeImageBitmap Take() { return std::move(bitmap_); }

private:
  void Allocate(uint64_t height) {
    if (width_ == 0 || height == 0)
      throw EScanner("Scan read error: the scanned page holds no image");
    if (static_cast<uint64_t>(width_) * height > kMaxBitmapPixels)
      throw EScanner("Scan read error: the scanned page is too large");
    bitmap_ = AllocateScanPage(width_, static_cast<unsigned>(height), bpp_);
    if (!bitmap_)
      throw EScanner("Scan read error: there is not enough memory for the scanned page");
    height_ = height;
  }

  unsigned width_, bpp_;
  size_t rowBytes_;
  FreeImageBitmap bitmap_;
  uint64_t height_ = 0;
  std::vector<uint8_t> gathered_;
};

} // namespace

FreeImageBitmap ReadScannedPage(TSaneHost& host, SaneHandle handle,
                                const std::function<bool()>& cancelled, TSaneHostStatus& status) {
  std::unique_ptr<PageRows> rows;
  SANE_Parameters first{};
  std::vector<uint8_t> buffer(kSaneReadMax), line;
  bool anyByte = false;
  unsigned formats = 0; // the frame formats the page has had
  for (int frame = 0;; ++frame) {
    if (frame > 0) {
      status = host.Start(handle);
      if (status != SANE_STATUS_GOOD)
        Fail(host, cancelled, "Could not start scanner device. SANE Status: ", status);
    }
    SANE_Parameters p{};
    status = host.GetParameters(handle, p);
    if (status != SANE_STATUS_GOOD)
      Fail(host, cancelled, "Could not get scan parameters. SANE Status: ", status);
    const unsigned bpp = PageBpp(p);
    if (bpp == 0 || p.pixels_per_line <= 0 || p.bytes_per_line <= 0 ||
        static_cast<size_t>(p.bytes_per_line) < SampleBytes(p))
      Unreadable(p);
    if (frame == 0) {
      first = p;
      rows = std::make_unique<PageRows>(static_cast<unsigned>(p.pixels_per_line), bpp, p.lines);
    } else if (!ChannelFrame(p.format) || (formats & (1u << p.format)) ||
               p.pixels_per_line != first.pixels_per_line) {
      // The frames of a three-pass page are its three colours, of one width.
      Unreadable(p);
    }
    formats |= 1u << p.format;
    const size_t lineBytes = static_cast<size_t>(p.bytes_per_line);
    line.resize(lineBytes);
    size_t filled = 0;
    uint64_t y = 0;
    auto convert = [&](const uint8_t* from) {
      if (uint8_t* to = rows->Row(y++, frame == 0))
        ConvertLine(p, from, to);
    };
    for (;;) {
      if (cancelled && cancelled())
        throw EScanCancelled("The scan was cancelled: the page has gone");
      size_t left = 0;
      status = host.Read(handle, buffer.data(), buffer.size(), left);
      const uint8_t* at = buffer.data();
      anyByte = anyByte || left > 0;
      while (left > 0) {
        if (filled == 0 && left >= lineBytes) {
          convert(at);
          at += lineBytes;
          left -= lineBytes;
          continue;
        }
        const size_t take = std::min(lineBytes - filled, left);
        std::memcpy(line.data() + filled, at, take);
        filled += take;
        at += take;
        left -= take;
        if (filled == lineBytes) {
          convert(line.data());
          filled = 0;
        }
      }
      if (status != SANE_STATUS_GOOD)
        break;
    }
    // An empty feeder may tell so at the first read instead of at the start.
    if (status == SANE_STATUS_NO_DOCS && frame == 0 && !anyByte)
      return nullptr;
    if (status != SANE_STATUS_EOF)
      Fail(host, cancelled, "Scan read error. SANE Status: ", status);
    if (frame == 0)
      rows->Settle();
    if (!ChannelFrame(p.format) || p.last_frame)
      break;
  }
  return rows->Take();
}

} // namespace pellion
