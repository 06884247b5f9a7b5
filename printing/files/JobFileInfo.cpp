/*
 * Builds job file infos from JSON. CreateListFromText parses the text, CreateListFromArray
 * requires an array and makes one info per item, and CreateFromJSON checks the fields every kind
 * needs, picks a reader by file_type and then sets those common fields on the result. Each reader
 * fills its kind's options with defaults and raises EJobFile with a "FileInfo invalid." text for a
 * value out of range, so the first bad item ends the whole list. GetPassword and FilePath serve
 * the file objects later.
 */
#include "printing/files/JobFileInfo.h"

#include <algorithm>
#include <cctype>

#include "platform/JsonKeys.h"
#include "platform/Text.h"
#include "printing/files/FileBase.h"
#include "printing/files/ImageFormatProbe.h"

namespace pellion {

TJobFileInfo::~TJobFileInfo() = default;

// Decrypts once through the callback and remembers the result. An empty result is not remembered,
// so the callback is asked again on the next call, and with no callback the answer is empty, never
// the stored text.
std::string TJobFileInfo::GetPassword() {
  if (!SupportsPassword() || Password.empty())
    return {};
  if (!DecryptedPassword.empty())
    return DecryptedPassword;
  if (!OnDecryptPassword)
    return {};
  DecryptedPassword = OnDecryptPassword(Password);
  return DecryptedPassword;
}

// One leading slash is dropped and Folder is joined as it is: "/spool/" with "/a.pdf" gives
// "/spool/a.pdf".
std::string TJobFileInfo::FilePath() const {
  std::string name = FileName;
  if (!name.empty() && name.front() == '/')
    name.erase(0, 1);
  return Folder + name;
}

namespace {

void ReadDuplexable(const Json& json, TJobFileInfoDuplexable& info) {
  // Shared by the PDF, TIF, TXT, DOC and group infos; XLS infos do not read these.
  info.ManualDuplex = ReadJsonBool(json, "manual_duplex", false);
  info.Reverse = ReadJsonBool(json, "reverse", false);
  info.DuplexMessage = ReadJsonString(json, "duplex_message");
  info.Range = ReadJsonString(json, "range");
}

// Rotation is read (and checked) before sizing.
void ReadRotationAndSizing(const Json& json, uint8_t& rotation, int32_t& sizing) {
  int32_t value = ReadJsonInt(json, "rotation", 0);
  if (value < 0 || value > 3)
    throw EJobFile("FileInfo invalid. PageRotation out of range");
  rotation = static_cast<uint8_t>(value);
  // Sizing 1 fits the page to the work area and 0 places it at actual size, as TFileWPDF::Place
  // uses them.
  sizing = ReadJsonInt(json, "sizing", 0);
  if (sizing < 0 || sizing > 1)
    throw EJobFile("FileInfo invalid. Sizing out of range");
}

std::unique_ptr<TJobFileInfo> ReadPDF(const Json& json) {
  auto info = std::make_unique<TJobFilePDFInfo>();
  ReadDuplexable(json, *info);
  info->Grayscale = ReadJsonBool(json, "grayscale", false);
  info->Annotations = ReadJsonBool(json, "annotations", false);
  info->AutoRotate = ReadJsonBool(json, "auto_rotate", false);
  info->AutoCenter = ReadJsonBool(json, "auto_center", false);
  // Both axes are centred by default, but only when auto_center is set.
  info->AutoCenterV = ReadJsonBool(json, "auto_center_v", true);
  info->AutoCenterH = ReadJsonBool(json, "auto_center_h", true);
  info->Password = ReadJsonString(json, "password");
  ReadRotationAndSizing(json, info->Rotation, info->Sizing);
  // A percentage with no upper bound; 100 leaves the size as it is.
  info->Scale = ReadJsonInt(json, "scale", 100);
  if (info->Scale < 1)
    throw EJobFile("FileInfo invalid. Scale out of range");
  return info;
}

// TIF options have no password, scale or single-axis centring.
std::unique_ptr<TJobFileInfo> ReadTIF(const Json& json) {
  auto info = std::make_unique<TJobFileTIFInfo>();
  ReadDuplexable(json, *info);
  info->Grayscale = ReadJsonBool(json, "grayscale", false);
  info->AutoRotate = ReadJsonBool(json, "auto_rotate", false);
  info->AutoCenter = ReadJsonBool(json, "auto_center", false);
  ReadRotationAndSizing(json, info->Rotation, info->Sizing);
  return info;
}

std::unique_ptr<TJobFileInfo> ReadTXT(const Json& json) {
  auto info = std::make_unique<TJobFileTXTInfo>();
  ReadDuplexable(json, *info);
  info->FontName = ReadJsonString(json, "font_name");
  info->Color = ReadJsonString(json, "color", "#000000");
  // The font size is not range-checked here.
  info->FontSize = ReadJsonInt(json, "font_size", 10);
  // Margins are in inches; their sign is checked only when the text is laid out.
  info->MarginLeft = ReadJsonDouble(json, "margin_left", 0.5);
  info->MarginTop = ReadJsonDouble(json, "margin_top", 0.5);
  info->MarginRight = ReadJsonDouble(json, "margin_right", 0.5);
  info->MarginBottom = ReadJsonDouble(json, "margin_bottom", 0.5);
  info->Bold = ReadJsonBool(json, "bold", false);
  info->Italic = ReadJsonBool(json, "italic", false);
  info->Underline = ReadJsonBool(json, "underline", false);
  info->Strikethrough = ReadJsonBool(json, "strikethrough", false);
  // 0 left, 1 centred, 2 right, 3 justified, 4 unwrapped, as TFileWTXT lays them out.
  info->Alignment = ReadJsonInt(json, "alignment", 0);
  if (info->Alignment < 0 || info->Alignment > 4)
    throw EJobFile("FileInfo invalid. Alignment out of range");
  // TFileWTXT::PrintableArea casts this to a printer orientation and sets it.
  info->Orientation = ReadJsonInt(json, "orientation", 0);
  if (info->Orientation < 0 || info->Orientation > 3)
    throw EJobFile("FileInfo invalid. Orientation out of range");
  return info;
}

std::unique_ptr<TJobFileInfo> ReadDOC(const Json& json) {
  auto info = std::make_unique<TJobFileDOCInfo>();
  ReadDuplexable(json, *info);
  info->Password = ReadJsonString(json, "password");
  return info;
}

std::unique_ptr<TJobFileInfo> ReadXLS(const Json& json) {
  auto info = std::make_unique<TJobFileXLSInfo>();
  // XLS infos read no duplex options; both page numbers default to 0.
  info->FromPage = ReadJsonInt(json, "from_page", 0);
  info->ToPage = ReadJsonInt(json, "to_page", 0);
  info->Password = ReadJsonString(json, "password");
  // Items of the wrong kind are skipped, and a missing or non-array key leaves the list empty.
  if (auto it = json.find("sheet_names"); it != json.end() && it->is_array())
    for (const Json& item : *it)
      if (item.is_string())
        info->SheetNames.push_back(item.get<std::string>());
  if (auto it = json.find("sheet_indexes"); it != json.end() && it->is_array())
    for (const Json& item : *it)
      if (item.is_number())
        info->SheetIndexes.push_back(static_cast<int32_t>(item.get<double>()));
  return info;
}

// Kinds without options of their own; the JSON is not read.
template <class Info> std::unique_ptr<TJobFileInfo> Plain(const Json&) {
  return std::make_unique<Info>();
}

// Checked in this order, by name alone: a readable image format first, then an office extension,
// otherwise generic. The image check raises when the image library cannot be loaded.
std::unique_ptr<TJobFileInfo> Detect(const std::string& fileName) {
  if (IsReadableImageName(fileName))
    return std::make_unique<TJobFileImageInfo>();
  if (TJobFileInfoFactory::IsOfficeDocumentExtension(fileName))
    return std::make_unique<TJobFileDocumentGenericInfo>();
  return std::make_unique<TJobFileGenericInfo>();
}

} // namespace

std::unique_ptr<TJobFileInfo> TJobFileInfoFactory::CreateFromJSON(const Json& json) {
  std::string fileName = ReadJsonString(json, "file_name");
  // An empty string counts as missing.
  if (fileName.empty())
    throw EJobFile("FileInfo invalid. Must have file_name property");
  std::string docName = ReadJsonString(json, "doc_name");
  int32_t contentType = ReadJsonInt(json, "file_content_type", -1);
  int32_t copies = ReadJsonInt(json, "copies", 0);
  // An absent copies key reads as 0 and fails here.
  if (copies < 1)
    throw EJobFile("FileInfo invalid. Must have copies property and must be greater than 0");

  std::unique_ptr<TJobFileInfo> info;
  // An absent file_type reads as 1, which has no case, so the kind is detected from the name, as
  // for any other unlisted value.
  switch (ReadJsonInt(json, "file_type", 1)) {
  case 0:
    info = Plain<TJobFileImageInfo>(json);
    break;
  case 2:
    info = Plain<TJobFileDocumentGenericInfo>(json);
    break;
  case 3:
    info = ReadDOC(json);
    break;
  case 4:
    info = ReadXLS(json);
    break;
  case 5:
    info = ReadPDF(json);
    break;
  case 6:
    info = ReadTXT(json);
    break;
  // A group reads only the duplex options.
  case 7: {
    auto group = std::make_unique<TJobFileGroupInfo>();
    ReadDuplexable(json, *group);
    info = std::move(group);
    break;
  }
  case 8:
    info = ReadTIF(json);
    break;
  default:
    info = Detect(fileName);
    break;
  }
  // Set after the reader has run, so these common values are present on every kind.
  info->DocName = docName;
  info->FileName = fileName;
  info->Copies = copies;
  info->FileContentType = contentType;
  return info;
}

TJobFileInfoList TJobFileInfoFactory::CreateListFromArray(const Json& array) {
  if (!array.is_array())
    throw EJobFile("FileInfo invalid. The file list must be a JSON array");
  TJobFileInfoList list;
  // An empty array gives an empty list; any item that fails ends the call with no list.
  for (const Json& item : array)
    list.push_back(CreateFromJSON(item));
  return list;
}

TJobFileInfoList TJobFileInfoFactory::CreateListFromText(const std::string& text) {
  Json json;
  try {
    // A parse failure is raised again as EJobFile with the reader's message.
    json = ParseJsonText(text);
  } catch (const EJsonText& error) {
    throw EJobFile(JsonReaderMessage(error));
  }
  return CreateListFromArray(json);
}

bool TJobFileInfoFactory::IsOfficeDocumentExtension(const std::string& fileName) {
  auto slash = fileName.find_last_of('/');
  auto dot = fileName.find_last_of('.');
  // The extension counts only when its dot comes after the last slash: "dir.v2/readme" has none.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return false;
  // Compared lower-cased, dot included: "A.DOCX" matches, "report.doc.bak" does not, and a name
  // that is only ".doc" does.
  std::string extension = AsciiLowerCase(fileName.substr(dot));
  for (const char* office :
       {".doc", ".docx", ".rtf", ".xls", ".xlsx", ".ppt", ".pps", ".pptx", ".odt"})
    if (extension == office)
      return true;
  return false;
}

} // namespace pellion
