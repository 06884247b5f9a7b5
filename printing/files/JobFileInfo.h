/*
 * Each kind of file is a subclass of TJobFileInfo that keeps its own print settings as public
 * fields. Its CreateFile turns them into a TFileBase printing object bound to a TCUPSPrinter. The
 * kinds that take a page range and manual or reversed duplex share those fields through
 * TJobFileInfoDuplexable. Callers hold the results through std::unique_ptr, singly or in a
 * TJobFileInfoList, and reach each kind's behaviour only through the virtual members.
 * TJobFileInfoFactory has only static members.
 */
#pragma once
// What a page asked to print for one file (the FileInfo), one class per kind, and the factory
// that builds them from the page's JSON.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/AgentException.h"
#include "platform/JsonWriter.h"

namespace pellion {

class TCUPSPrinter;
class TCustomPaperSize;
class TFileBase;

PELLION_EXCEPTION(EJobFile, EAgent);

// CreateFile is pure virtual, so only the kinds below can be made. The virtual destructor lets a
// std::unique_ptr to this base destroy any of them.
class TJobFileInfo {
public:
  virtual ~TJobFileInfo();

  // These callbacks are empty until someone sets them. Calling an empty std::function throws
  // std::bad_function_call, so a caller must test it first.
  std::function<void(const std::string& message)> OnManualDuplex;
  std::function<std::string(const std::string& password)> OnDecryptPassword;
  std::string DecryptedPassword;
  // 0: no job id is known.
  std::function<void(uint32_t jobId)> OnJobCreated;
  std::string Folder; // ends in "/"
  std::string FileName;
  std::string DocName;
  int32_t FileContentType = -1;
  int32_t Copies = 0;
  std::string Password;
  // Left null unless TInstalledPrinter::Print gets a custom paper name for a printer that takes
  // one. It then holds that size, converted to inches.
  std::shared_ptr<TCustomPaperSize> CustomPaper;

  // False for most kinds; the DOC, XLS and PDF kinds override it to return true.
  virtual bool SupportsPassword() const { return false; }
  std::string GetPassword();
  // The printing object of this kind for the file Folder + FileName.
  virtual std::unique_ptr<TFileBase> CreateFile(TCUPSPrinter& printer) = 0;
  // Folder + FileName, a leading "/" of the name dropped.
  std::string FilePath() const;
};

// Adds no CreateFile, so it stays abstract. The DOC, PDF, TXT, group and TIF kinds inherit these
// fields.
class TJobFileInfoDuplexable : public TJobFileInfo {
public:
  std::string Range;
  bool ManualDuplex = false;
  std::string DuplexMessage;
  bool Reverse = false;
};

// Raw printer data; made by the print-job parser, not by the factory.
class TJobFileRAW : public TJobFileInfo {
public:
  std::unique_ptr<TFileBase> CreateFile(TCUPSPrinter& printer) override;
};

class TJobFileGenericInfo : public TJobFileInfo {
public:
  std::unique_ptr<TFileBase> CreateFile(TCUPSPrinter& printer) override;
};

class TJobFileDocumentGenericInfo : public TJobFileInfo {
public:
  std::unique_ptr<TFileBase> CreateFile(TCUPSPrinter& printer) override;
};

class TJobFileDOCInfo : public TJobFileInfoDuplexable {
public:
  bool SupportsPassword() const override { return true; }
  std::unique_ptr<TFileBase> CreateFile(TCUPSPrinter& printer) override;
};

class TJobFileXLSInfo : public TJobFileInfo {
public:
  int32_t FromPage = 0;
  int32_t ToPage = 0;
  std::vector<std::string> SheetNames;
  std::vector<int32_t> SheetIndexes;
  bool SupportsPassword() const override { return true; }
  std::unique_ptr<TFileBase> CreateFile(TCUPSPrinter& printer) override;
};

class TJobFileImageInfo : public TJobFileInfo {
public:
  std::unique_ptr<TFileBase> CreateFile(TCUPSPrinter& printer) override;
};

class TJobFilePDFInfo : public TJobFileInfoDuplexable {
public:
  bool Grayscale = false;
  bool Annotations = false;
  bool AutoRotate = false;
  bool AutoCenter = false;
  // Both axes default to true, while AutoCenter itself defaults to false.
  bool AutoCenterV = true;
  bool AutoCenterH = true;
  uint8_t Rotation = 0;
  int32_t Sizing = 0;
  int32_t Scale = 100;
  bool SupportsPassword() const override { return true; }
  std::unique_ptr<TFileBase> CreateFile(TCUPSPrinter& printer) override;
};

class TJobFileTXTInfo : public TJobFileInfoDuplexable {
public:
  std::string FontName;
  std::string Color = "#000000";
  int32_t FontSize = 10;
  double MarginLeft = 0.5;
  double MarginTop = 0.5;
  double MarginRight = 0.5;
  double MarginBottom = 0.5;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool Strikethrough = false;
  int32_t Alignment = 0;
  int32_t Orientation = 0;
  std::unique_ptr<TFileBase> CreateFile(TCUPSPrinter& printer) override;
};

class TJobFileGroupInfo : public TJobFileInfoDuplexable {
public:
  std::unique_ptr<TFileBase> CreateFile(TCUPSPrinter& printer) override;
};

class TJobFileTIFInfo : public TJobFileInfoDuplexable {
public:
  bool Grayscale = false;
  bool AutoRotate = false;
  bool AutoCenter = false;
  uint8_t Rotation = 0;
  int32_t Sizing = 0;
  std::unique_ptr<TFileBase> CreateFile(TCUPSPrinter& printer) override;
};

using TJobFileInfoList = std::vector<std::unique_ptr<TJobFileInfo>>;

// With its constructor deleted it cannot be instantiated; every member is static.
class TJobFileInfoFactory {
public:
  TJobFileInfoFactory() = delete;
  static std::unique_ptr<TJobFileInfo> CreateFromJSON(const Json& fileInfo);
  static TJobFileInfoList CreateListFromArray(const Json& array);
  static TJobFileInfoList CreateListFromText(const std::string& text);
  static bool IsOfficeDocumentExtension(const std::string& fileName);
};

} // namespace pellion
