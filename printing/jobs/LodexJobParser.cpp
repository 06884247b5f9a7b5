/*
 * Parses one print job out of its payload. The first four bytes give, little-endian, where the job
 * JSON starts, counted from after those four bytes; an optional PCC= or PCTAGS= prefix follows,
 * then the document data, then the JSON up to the end. Parse reads the prefix, the offset and the
 * JSON, builds the printer kind, then creates the private folder and lists the files. ExtractFile
 * later writes each file into that folder on demand, from the raw data or from a ZIP entry, and
 * the destructor removes the folder last.
 */
#include "printing/jobs/LodexJobParser.h"
#include "printing/jobs/JobFolderSweep.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/OstFileStream.h"
#include "core/Utils.h"
#include "platform/InputLimits.h"
#include "platform/JsonKeys.h"
#include "platform/Stream.h"
#include "platform/TempFiles.h"
#include "platform/ZipArchive.h"
#include "printing/jobs/JobDownload.h"

namespace pellion {

namespace {

const char kIndexError[] = "Invalid LodexJob: The data indexes are not consistent";
const char kInvalidZip[] = "Invalid LodexJob: Invalid ZIP file";

// Up to `count` bytes from `offset` (fewer at the end of the stream).
std::string ReadAt(TStream& stream, int64_t offset, int64_t count) {
  int64_t size = stream.GetSize();
  // An offset at or past the end, or a count of zero or less, gives an empty string; with size 10,
  // offset 8 and count 4 only 2 bytes are read.
  if (offset >= size || count <= 0)
    return {};
  count = std::min(count, size - offset);
  std::string bytes(static_cast<size_t>(count), '\0');
  stream.SetPosition(offset);
  stream.ReadBuffer(bytes.data(), count);
  return bytes;
}

// Bytes from `offset` up to (not including) the first byte for which `ends` holds; false when
// the stream ends first.
template <class Ends>
bool ReadUntil(TStream& stream, int64_t offset, Ends ends, std::string& text) {
  int64_t size = stream.GetSize();
  text.clear();
  // Scans in chunks of up to 4096 bytes, and the terminating byte is left out of text.
  while (offset < size) {
    std::string chunk = ReadAt(stream, offset, 4096);
    for (char c : chunk) {
      if (ends(c))
        return true;
      text.push_back(c);
    }
    offset += static_cast<int64_t>(chunk.size());
  }
  return false;
}

// Expects at least four bytes; Parse calls it only after refusing payloads shorter than 4 bytes.
uint32_t LittleEndian32(const std::string& bytes) {
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// The digits of the copies prefix. A count beyond 32 bits is kept as the largest one, as the
// tags prefix keeps it: either is then refused by the printer kind's copies limit.
int32_t CopiesFromDigits(const std::string& digits) {
  if (digits.empty())
    throw EJobParser("\"\" is an invalid integer");
  int64_t value = 0;
  for (char digit : digits)
    value = std::min<int64_t>(value * 10 + (digit - '0'), INT32_MAX);
  return static_cast<int32_t>(value);
}

std::string ReadWholeFile(const std::string& path) {
  TFileStream file(path, TFileStream::Mode::Read);
  std::string text(static_cast<size_t>(file.GetSize()), '\0');
  file.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
  return text;
}

class FdCloser {
public:
  explicit FdCloser(int fd) : fd_(fd) {}
  // Closes the descriptor when the scope ends, also when extraction or writing throws.
  ~FdCloser() { close(fd_); }

private:
  int fd_;
};

} // namespace

TLodexJobParser::TLodexJobParser(TStream& payload) : payload_(payload) {
  try {
    Parse();
  } catch (...) {
    // A half-built parser leaves nothing behind.
    ZipReader.reset();
    // TempFolder is set only after the folder is created, so a failure before that point removes
    // nothing.
    if (!TempFolder.empty())
      RemoveTree(TempFolder);
    throw;
  }
}

TLodexJobParser::~TLodexJobParser() {
  // The archive is built over DataStream and is therefore released before it; the folder is
  // removed after everything else.
  ZipReader.reset();
  Files.clear();
  DataStream.reset();
  PrinterInfo.reset();
  if (!TempFolder.empty())
    RemoveTree(TempFolder);
}

bool TLodexJobParser::IndexesConsistent(uint32_t dataOffset, int64_t payloadSize) {
  // The four offset bytes plus the offset must fit: with offset 100 the payload needs at least 104
  // bytes, or the JSON would start past the end.
  return static_cast<int64_t>(dataOffset) + 4 <= payloadSize;
}

void TLodexJobParser::ReadPrefix(uint32_t& prefixLength) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  std::string text;
  // PCC= is followed by decimal digits ended by any other byte: "PCC=3|" gives text "3" and
  // prefixLength 6 (four tag bytes, one digit, the terminator). Without either tag, prefixLength
  // stays 0 and Copies keeps 1.
  if (ReadAt(payload_, 4, 4) == "PCC=") {
    if (!ReadUntil(
            payload_, 8, [&](char c) { return !isDigit(c); }, text))
      throw EJobParser(kIndexError);
    prefixLength = 5 + static_cast<uint32_t>(text.size());
    Copies = CopiesFromDigits(text);
  } else if (ReadAt(payload_, 4, 7) == "PCTAGS=") {
    if (!ReadUntil(
            payload_, 11, [](char c) { return c == '|'; }, text))
      throw EJobParser(kIndexError);
    prefixLength = 8 + static_cast<uint32_t>(text.size());
    if (!text.empty()) {
      Json tags;
      try {
        tags = ParseJsonText(text);
      } catch (const EJsonText& error) {
        throw EJobParser(JsonReaderMessage(error));
      }
      Copies = ReadJsonInt(tags, "copies", 1);
      DocName = ReadJsonString(tags, "doc_name");
    }
  }
}

void TLodexJobParser::Parse() {
  int64_t size = payload_.GetSize();
  if (size < 4)
    throw EJobParser(kIndexError);
  uint32_t prefixLength = 0;
  ReadPrefix(prefixLength);
  DataOffset = LittleEndian32(ReadAt(payload_, 0, 4));
  // A prefixLength above DataOffset would give a data window that ends before it starts.
  if (!IndexesConsistent(DataOffset, size) || prefixLength > DataOffset)
    throw EJobParser(kIndexError);

  // Passing size as the count reads everything after the offset, because ReadAt clamps it to the
  // rest of the stream.
  std::string jsonText = ReadAt(payload_, int64_t{DataOffset} + 4, size);
  Json jobJson;
  bool hasJson = !IsBlankText(jsonText);
  if (hasJson) {
    try {
      jobJson = ParseJsonText(jsonText);
    } catch (const EJsonText& error) {
      throw EJobParser("Invalid LodexJob: JSON data is invalid: " + JsonReaderMessage(error));
    }
  }
  // Without JSON the printer kind stays empty and ParsePrinter refuses the job.
  ParsePrinter(hasJson ? &jobJson : nullptr);

  // The data lies between the prefix and the JSON, from 4 + prefixLength up to 4 + DataOffset;
  // with "PCC=3|" and DataOffset 106 that is bytes 10 to 110.
  DataStream = std::make_unique<TOstFileStream>(payload_, static_cast<int32_t>(4 + prefixLength),
                                                static_cast<int32_t>(4 + DataOffset));
  std::string folder = SystemTempFolder() + GetTempName(kJobFolderPrefix);
  RawFileName = GetTempName("raw");
  // The folder is created only after every check above has passed, so those failures leave nothing
  // to remove.
  CreatePrivateFolder(folder);
  TempFolder = folder;
  ParseFiles();
}

void TLodexJobParser::ParsePrinter(const Json* jobJson) {
  if (jobJson)
    PrinterInfo = CreatePrinterKind(*jobJson);
  if (!PrinterInfo)
    throw EJobParser("LodexJob parsing error: Invalid printer type");
}

void TLodexJobParser::ParseFiles() {
  // The four bytes of a ZIP local file header mark an archive; any other start, including data
  // shorter than four bytes, is treated as raw printer data.
  if (ReadAt(*DataStream, 0, 4) == std::string("PK\x03\x04", 4)) {
    FileType = ftZIP;
    ParseFileGroup();
  } else {
    FileType = ftRaw;
    ParseRawFile();
  }
}

void TLodexJobParser::ParseRawFile() {
  auto info = std::make_unique<TJobFileRAW>();
  // One raw file stands for the whole data. Its name is fixed here, and the file itself is written
  // only by ExtractFile.
  info->FileName = RawFileName;
  info->Folder = TempFolder;
  info->DocName = DocName;
  info->Copies = Copies;
  Files.push_back(std::move(info));
}

void TLodexJobParser::ParseFileGroup() {
  try {
    ZipReader = std::make_unique<ZipArchive>(*DataStream);
  } catch (const EZipError& error) {
    throw EJobParser(std::string("Invalid LodexJob: The PrintFileGroup is corrupt: ") +
                     error.what());
  }
  // Refused before anything is extracted: entries are extracted one by one as they print.
  try {
    ZipReader->CheckRoomIn(TempFolder);
  } catch (const EZipError& error) {
    throw EJobParser(std::string("Invalid LodexJob: ") + error.what());
  }
  ExtractEntry("metadata.json", kMaxJobMetadataSize);
  std::string metadataPath = TempFolder + "/metadata.json";
  struct stat info {};
  // An archive without metadata.json extracts nothing, so lstat fails and the job is refused; a
  // metadata.json that is not a regular file is refused too.
  if (lstat(metadataPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    throw EJobParser(kInvalidZip);
  Files = TJobFileInfoFactory::CreateListFromText(ReadWholeFile(metadataPath));
}

// Extracts one archive entry to TempFolder/name; nothing when the archive has no such entry.
void TLodexJobParser::ExtractEntry(const std::string& name, uint64_t maxSize) {
  if (!IsSafeRelativeName(name))
    throw EJobParser(kInvalidZip);
  int64_t index = ZipReader->Find(name);
  if (index < 0)
    return;
  if (ZipReader->IsSymlink(index))
    throw EJobParser(kInvalidZip);
  // EntrySize is checked before the file is created, and maxSize is passed to ExtractTo as well;
  // the message rounds the limit down to whole MiB.
  if (ZipReader->EntrySize(index) > maxSize)
    throw EJobParser("Invalid LodexJob: " + name + " is larger than " +
                     std::to_string(maxSize / (1024 * 1024)) + " MiB");
  int fd = CreateFileBelow(TempFolder, name);
  FdCloser closer(fd);
  try {
    ZipReader->ExtractTo(index, fd, maxSize);
  } catch (const EZipError& error) {
    throw EJobParser(std::string("Invalid LodexJob: The PrintFileGroup is corrupt: ") +
                     error.what());
  }
}

std::string TLodexJobParser::ExtractFile(const std::string& fileName, int32_t fileContentType) {
  std::string folder = TempFolder + "/";
  struct stat info {};
  // A folder that no longer exists is created again before anything is written into it.
  if (lstat(TempFolder.c_str(), &info) != 0)
    CreatePrivateFolder(TempFolder);
  // Raw jobs ignore fileName: the whole data window is copied to RawFileName in reads of up to 1
  // MiB, starting from position 0 on each call.
  if (FileType == ftRaw) {
    int fd = CreateFileBelow(TempFolder, RawFileName);
    FdCloser closer(fd);
    std::vector<uint8_t> buffer(1 << 20);
    DataStream->SetPosition(0);
    for (;;) {
      int32_t n = DataStream->Read(buffer.data(), static_cast<int32_t>(buffer.size()));
      if (n <= 0)
        break;
      // A short write continues from where it stopped, and a write interrupted by a signal is
      // retried.
      for (int32_t written = 0; written < n;) {
        ssize_t w = write(fd, buffer.data() + written, static_cast<size_t>(n - written));
        if (w < 0 && errno == EINTR)
          continue;
        if (w < 0)
          throw EJobParser("Cannot write " + RawFileName + ": " + std::strerror(errno));
        written += static_cast<int32_t>(w);
      }
    }
    return folder;
  }
  // Document entries have no size cap, unlike metadata.json; an entry missing from the archive
  // leaves nothing, and the folder is still returned.
  ExtractEntry(fileName, UINT64_MAX);
  // Only content type 4 may hold a URL: its entry is read as JSON, and when "url" is set the
  // downloaded body replaces the extracted file.
  if (fileContentType != 4)
    return folder;
  std::string path = folder + fileName;
  if (lstat(path.c_str(), &info) != 0)
    return folder;
  std::string text = ReadWholeFile(path);
  if (IsBlankText(text))
    return folder;
  Json entry;
  try {
    entry = ParseJsonText(text);
  } catch (const EJsonText& error) {
    throw EJobParser(JsonReaderMessage(error));
  }
  std::string url = ReadJsonString(entry, "url");
  if (!url.empty())
    DownloadToFile(url, TempFolder, fileName);
  return folder;
}

} // namespace pellion
