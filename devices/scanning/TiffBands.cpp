/*
 * Saves a large page as TIFF by cutting it into horizontal bands that threads save as separate
 * TIFF files, then joining those files. The first band's file is kept whole, and the strips of the
 * other bands are appended to it. New strip tables and a new directory, derived from the first
 * band's, then make one page of all the bands. JoinTiffBands accepts only plain strip layouts. Any
 * band or join failure makes SaveTiffInBands write the page in one piece.
 */
#include "devices/scanning/TiffBands.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include "devices/scanning/ImageUtils.h"
#include "devices/scanning/TiffLayout.h"

namespace pellion {

namespace {

using namespace tiff;

constexpr unsigned kMaxBands = 4;
// A band below this gains less than its thread costs.
constexpr uint64_t kMinBandPixels = 1 << 20;
// The strip size the codec library aims at when the writer names none.
constexpr size_t kDefaultStripBytes = 8192;
constexpr uint16_t kTileOffsets = 324, kJpegTables = 347;

struct Entry {
  uint16_t tag, type;
  uint32_t count;
  uint64_t at; // of the entry in its file
};

struct Band {
  std::vector<Entry> entries;
  uint32_t rows = 0, rowsPerStrip = 0;
  std::vector<uint32_t> offsets, counts;
};

const Entry* Find(const std::vector<Entry>& entries, uint16_t tag) {
  for (const Entry& entry : entries)
    if (entry.tag == tag)
      return &entry;
  return nullptr;
}

// The values of a SHORT or LONG entry.
std::vector<uint32_t> Values(const TiffBytes& tiff, const Entry* entry) {
  if (!entry)
    Refuse("a band lacks its strips");
  const size_t size = TypeSize(entry->type);
  if (entry->type != kShort && entry->type != kLong)
    Refuse("a band's strips have an unknown type");
  // The value field lies 8 bytes into the entry. Values longer than its 4 bytes are stored
  // elsewhere, and the field holds their offset: three SHORTs (6 bytes) are read from that offset,
  // one LONG in place.
  uint64_t at = entry->at + 8;
  if (size * entry->count > 4)
    at = tiff.Get(at, 4);
  std::vector<uint32_t> values;
  values.reserve(entry->count);
  for (uint32_t i = 0; i < entry->count; ++i)
    values.push_back(tiff.Get(at + size * i, size));
  return values;
}

Band ReadBand(std::string& file, bool little) {
  TiffBytes tiff(file, little);
  // The header holds the first directory's offset at byte 4. A directory is a 2-byte entry count,
  // then 12-byte entries, then the next directory's offset, which must be 0.
  const uint64_t directory = tiff.Get(4, 4);
  Band band;
  const uint32_t count = tiff.Get(directory, 2);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = directory + 2 + kEntrySize * i;
    band.entries.push_back({static_cast<uint16_t>(tiff.Get(at, 2)),
                            static_cast<uint16_t>(tiff.Get(at + 2, 2)), tiff.Get(at + 4, 4), at});
  }
  if (tiff.Get(directory + 2 + kEntrySize * count, 4) != 0)
    Refuse("a band holds more than one directory");
  if (Find(band.entries, kTileOffsets) || Find(band.entries, kJpegTables))
    Refuse("a band's strips depend on more than themselves");
  const auto rows = Values(tiff, Find(band.entries, kImageLength));
  const auto rowsPerStrip = Values(tiff, Find(band.entries, kRowsPerStrip));
  band.offsets = Values(tiff, Find(band.entries, kStripOffsets));
  band.counts = Values(tiff, Find(band.entries, kStripByteCounts));
  // The strip count must equal the rows divided by rows per strip, rounded up: 1000 rows at 64 per
  // strip need 16 strips. The sum is widened so it cannot wrap.
  if (rows.size() != 1 || rowsPerStrip.size() != 1 || rowsPerStrip[0] == 0 ||
      band.offsets.size() != band.counts.size() ||
      band.offsets.size() != (uint64_t{rows[0]} + rowsPerStrip[0] - 1) / rowsPerStrip[0])
    Refuse("a band's strips do not cover its rows");
  band.rows = rows[0];
  band.rowsPerStrip = rowsPerStrip[0];
  return band;
}

void AppendWord(std::string& out, uint32_t value, size_t size, bool little) {
  // Keeps the low `size` bytes of the four-byte form: the first bytes in little-endian order, the
  // last bytes in big-endian.
  out += Word(value, little).substr(little ? 0 : 4 - size, size);
}

void AppendEntry(std::string& out, uint16_t tag, uint16_t type, uint32_t count, uint32_t value,
                 bool little) {
  AppendWord(out, tag, 2, little);
  AppendWord(out, type, 2, little);
  AppendWord(out, count, 4, little);
  // A single SHORT sits left-justified in the 4-byte value field, followed by two zero bytes.
  if (type == kShort && count == 1) {
    AppendWord(out, value, 2, little);
    out.append(2, '\0');
  } else {
    AppendWord(out, value, 4, little);
  }
}

// The band count is the smallest of 4, the core count and the pixels divided by 1 << 20. An A4
// page at 300 dpi, 2480 × 3508 = 8,699,840 pixels, allows 8 bands by size, so it gets at most 4. A
// page under 1 << 20 pixels gives 0, which means no banding.
unsigned BandCount(unsigned width, unsigned height) {
  const uint64_t pixels = uint64_t{width} * height;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<uint64_t>({kMaxBands, cores, pixels / kMinBandPixels}));
}

} // namespace

std::string JoinTiffBands(std::vector<std::string> bands) {
  if (bands.empty())
    Refuse("there is no band");
  const bool little = LittleEndian(bands[0]);
  std::vector<Band> read;
  for (std::string& file : bands) {
    if (LittleEndian(file) != little)
      Refuse("the bands differ in byte order");
    read.push_back(ReadBand(file, little));
  }
  uint64_t rows = 0;
  for (size_t k = 0; k < read.size(); ++k) {
    // Every band but the last must end on a strip boundary, so every joined strip keeps the same
    // row count.
    if (read[k].rowsPerStrip != read[0].rowsPerStrip ||
        (k + 1 < read.size() && read[k].rows % read[k].rowsPerStrip != 0))
      Refuse("the bands' strips differ");
    rows += read[k].rows;
  }
  // The first band stays whole (its directory's values stay where they are); the other bands'
  // strips follow it, then the strips' new tables and the page's directory.
  std::string out = std::move(bands[0]);
  std::vector<uint32_t> offsets = read[0].offsets, counts = read[0].counts;
  // The estimate counts the kept first file and the new directory. It adds 16 bytes for the entry
  // count, the next offset and padding, 8 bytes per strip for the two tables, and the later bands'
  // strip bytes.
  uint64_t size = out.size() + kEntrySize * (read[0].entries.size() + 1) + 16;
  for (size_t k = 0; k < read.size(); ++k) {
    size += 8 * read[k].counts.size(); // the two tables
    for (uint32_t count : read[k].counts)
      size += k > 0 ? count : 0;
  }
  if (size <= kMaxTiffSize)
    out.reserve(static_cast<size_t>(size)); // grown once: a page is held once more at most
  for (size_t k = 1; k < read.size(); ++k) {
    for (size_t s = 0; s < read[k].offsets.size(); ++s) {
      const uint64_t from = read[k].offsets[s], count = read[k].counts[s];
      if (from + count > bands[k].size())
        Refuse("a band's strip lies outside it");
      // The new offset is the current end of `out`, which the check after each earlier append
      // keeps within kMaxTiffSize.
      offsets.push_back(static_cast<uint32_t>(out.size()));
      counts.push_back(static_cast<uint32_t>(count));
      out.append(bands[k], from, count);
      if (out.size() > kMaxTiffSize)
        Refuse("the file would reach 4 GiB");
    }
    // Each band is freed as soon as its strips are copied, so all band files and the joined file
    // are never held at once.
    std::string().swap(bands[k]);
  }
  auto table = [&](const std::vector<uint32_t>& values) {
    // The tables and the directory start at even offsets, as TIFF requires.
    if (out.size() % 2)
      out += '\0';
    const uint64_t at = out.size();
    for (uint32_t value : values)
      AppendWord(out, value, 4, little);
    return static_cast<uint32_t>(at);
  };
  const uint32_t offsetsAt = table(offsets), countsAt = table(counts);
  if (out.size() % 2)
    out += '\0';
  const uint64_t directory = out.size();
  const auto& entries = read[0].entries;
  AppendWord(out, static_cast<uint32_t>(entries.size()), 2, little);
  const uint32_t strips = static_cast<uint32_t>(offsets.size());
  for (const Entry& entry : entries) {
    // Only the row count and the two strip tags change; the strip tags now point to the new LONG
    // tables. If the total rows no longer fit a SHORT, the row count becomes a LONG. Other entries
    // are copied byte for byte: any offsets they hold point into the first band's file, which lies
    // unchanged at the start of `out`.
    if (entry.tag == kImageLength)
      AppendEntry(out, kImageLength, rows <= UINT16_MAX ? entry.type : kLong, 1,
                  static_cast<uint32_t>(rows), little);
    else if (entry.tag == kStripOffsets)
      AppendEntry(out, kStripOffsets, kLong, strips, offsetsAt, little);
    else if (entry.tag == kStripByteCounts)
      AppendEntry(out, kStripByteCounts, kLong, strips, countsAt, little);
    else
      out.append(out, entry.at, kEntrySize);
  }
  AppendWord(out, 0, 4, little); // no next directory
  if (out.size() > kMaxTiffSize)
    Refuse("the file would reach 4 GiB");
  // Points the header at the new directory; the first band's old directory stays in the file with
  // nothing referring to it.
  TiffBytes(out, little).Put(4, 4, static_cast<uint32_t>(directory));
  return out;
}

std::string SaveTiffInBands(FIBITMAP* page, int flags) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  const unsigned width = fi.GetWidth(page), height = fi.GetHeight(page);
  const unsigned bands = BandCount(width, height);
  // Bands of whole strips, of the height the codec library gives a strip by default.
  const size_t rowBytes = (size_t{width} * fi.GetBPP(page) + 7) / 8;
  // Aims at 8192-byte strips: a 2480-pixel 8-bit grey row of 2480 bytes gives 3 rows per strip,
  // and a 24-bit row of 7440 bytes gives 1.
  const unsigned rowsPerStrip = static_cast<unsigned>(
      std::max<size_t>(1, kDefaultStripBytes / std::max<size_t>(1, rowBytes)));
  const unsigned strips = (height + rowsPerStrip - 1) / rowsPerStrip;
  // Bands are made of whole strips. For example, 3508 rows at 3 per strip make 1170 strips. Four
  // bands take 293 strips each, which is 879 rows, and the last band keeps the remaining 871 rows.
  const unsigned bandRows = (strips + bands - 1) / std::max(1u, bands) * rowsPerStrip;
  if (bands < 2 || bandRows >= height)
    return SaveImageToBytes(FIF_TIFF, page, flags);

  std::vector<std::string> files((height + bandRows - 1) / bandRows);
  auto save = [&](size_t k) {
    const unsigned top = static_cast<unsigned>(k) * bandRows;
    FreeImageBitmap view(fi.CreateView(page, 0, top, width, std::min(height, top + bandRows)));
    if (!view)
      return;
    // The page's resolution is set on each band, so the joined file carries it through the first
    // band's tags.
    fi.SetDotsPerMeterX(view.get(), fi.GetDotsPerMeterX(page));
    fi.SetDotsPerMeterY(view.get(), fi.GetDotsPerMeterY(page));
    files[k] = SaveImageToBytes(FIF_TIFF, view.get(), flags);
  };
  // The helpers and then the caller take the other bands one by one: a helper that cannot start
  // (a thread limit) leaves its bands to the rest. A band that fails stays empty: the page is
  // then written in one piece.
  std::atomic<size_t> nextBand{1};
  auto saveOthers = [&] {
    // Each index is taken once from the shared counter, so every band from 1 on is saved by
    // exactly one thread.
    for (size_t k = nextBand++; k < files.size(); k = nextBand++) {
      try {
        save(k);
      } catch (const std::exception&) {
      }
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(files.size() - 1);
  for (size_t k = 1; k < files.size(); ++k) {
    try {
      helpers.emplace_back(saveOthers);
    } catch (const std::system_error&) {
      break;
    }
  }
  std::exception_ptr failure;
  try {
    save(0);
  } catch (...) {
    failure = std::current_exception();
  }
  // After band 0 fails the caller takes no more bands, but the helpers must still be joined. Their
  // lambda refers to this function's locals, and destroying a joinable std::thread calls
  // std::terminate.
  if (!failure)
    saveOthers();
  for (std::thread& helper : helpers)
    helper.join();
  if (failure)
    std::rethrow_exception(failure);
  if (std::none_of(files.begin(), files.end(), [](const std::string& f) { return f.empty(); })) {
    try {
      return JoinTiffBands(std::move(files));
    } catch (const EImageConversion&) {
      // Bands of another layout than expected: written in one piece below.
    }
  }
  // Frees the band files before the page is saved again in one piece.
  files.clear();
  return SaveImageToBytes(FIF_TIFF, page, flags);
}

} // namespace pellion
