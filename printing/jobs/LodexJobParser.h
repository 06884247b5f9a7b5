#pragma once
// The binary print job (LodexJob payload): an optional copies or tags prefix, the document data
// (raw printer data or a ZIP archive of files described by "metadata.json") and the job JSON
// that names the printer kind. Files are materialised in a private temporary folder just before
// each is printed; the folder and everything in it go with the parser.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/AgentException.h"
#include "printing/files/JobFileInfo.h"
#include "printing/jobs/LodexPrinterParser.h"

namespace pellion {

class TStream;
class TOstFileStream;
class ZipArchive;

PELLION_EXCEPTION(EJobParser, EAgent);

class TClientJobParser {
public:
  virtual ~TClientJobParser() = default;
};

enum TFileType : int32_t { ftRaw = 0, ftZIP = 1 };

class TLodexJobParser : public TClientJobParser {
public:
  // Reads the whole payload (which must outlive the parser) and creates the temporary folder;
  // raises on any failure, leaving no folder behind.
  explicit TLodexJobParser(TStream& payload);
  ~TLodexJobParser() override;
  TLodexJobParser(const TLodexJobParser&) = delete;
  TLodexJobParser& operator=(const TLodexJobParser&) = delete;

  // Makes the file exist in the temporary folder (downloading it when its entry holds a URL) and
  // returns the folder, ending in "/".
  std::string ExtractFile(const std::string& fileName, int32_t fileContentType);

  static bool IndexesConsistent(uint32_t dataOffset, int64_t payloadSize);
  const std::string& GetTempFolder() const { return TempFolder; }

  TJobFileInfoList Files;
  TFileType FileType = ftRaw;
  std::unique_ptr<TLodexPrinterParser> PrinterInfo;

private:
  void Parse();
  void ReadPrefix(uint32_t& prefixLength);
  void ParsePrinter(const Json* jobJson);
  void ParseFiles();
  void ParseRawFile();
  void ParseFileGroup();
  void ExtractEntry(const std::string& name, uint64_t maxSize);

  TStream& payload_;
  std::unique_ptr<TOstFileStream> DataStream;
  uint32_t DataOffset = 0;
  std::unique_ptr<ZipArchive> ZipReader;
  std::string TempFolder;
  std::string RawFileName;
  std::string DocName;
  int32_t Copies = 1;
};

} // namespace pellion
