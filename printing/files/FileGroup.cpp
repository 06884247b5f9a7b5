/*
 * Turns a group archive into member files and prints a chosen set of the group's pages through
 * them. The constructor extracts the archive into a new folder, then reads metadata.json to build
 * one info and one printable file per listed member, in metadata order. MemberInfos and Members
 * stay parallel, index for index. PrintPages maps each group page onto a member and a page within
 * it, then prints each stretch of one member's pages as a run, all inside one document.
 */
#include "printing/files/FileGroup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/JsonKeys.h"
#include "platform/Stream.h"
#include "platform/TempFiles.h"
#include "platform/ZipArchive.h"
#include "platform/image/ImageConversion.h"
#include "printing/files/DocumentScope.h"
#include "printing/files/FileImage.h"
#include "printing/files/FileWPDF.h"
#include "printing/files/FileWTXT.h"
#include "printing/printers/OSPrinters.h"

namespace pellion {

std::unique_ptr<TFileBase> TJobFileGroupInfo::CreateFile(TCUPSPrinter& printer) {
  return std::make_unique<TFileGroup>(FilePath(), &printer, this);
}

namespace {

// The string is sized from the stream's reported size. A short read ends the loop, and the string
// is cut to what was actually read.
std::string ReadText(const std::string& path) {
  TFileStream file(path, TFileStream::Mode::Read);
  std::string text(static_cast<size_t>(file.GetSize()), '\0');
  int64_t done = 0;
  while (done < static_cast<int64_t>(text.size())) {
    int32_t n = file.Read(text.data() + done, static_cast<int32_t>(text.size() - done));
    if (n <= 0)
      break;
    done += n;
  }
  text.resize(static_cast<size_t>(done));
  return text;
}

// lstat does not follow symbolic links, so a link, even one pointing to a regular file, is
// rejected.
bool IsRegularFile(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Infos without options: a PDF at actual size, scale 100; a text in the canvas's default font,
// black, without margins, left aligned with wrapping, portrait.
std::unique_ptr<TJobFileInfo> MemberInfo(int type) {
  // BuildMembers lets only types 0, 1, 5, 6 and 8 reach this switch, so only 0 and 1 take the
  // default.
  switch (type) {
  case 5: {
    auto info = std::make_unique<TJobFilePDFInfo>();
    info->AutoCenterV = info->AutoCenterH = false;
    return info;
  }
  case 6: {
    auto info = std::make_unique<TJobFileTXTInfo>();
    info->Color.clear();
    info->FontSize = 0;
    info->MarginLeft = info->MarginTop = info->MarginRight = info->MarginBottom = 0;
    return info;
  }
  case 8:
    return std::make_unique<TJobFileTIFInfo>();
  default:
    return std::make_unique<TJobFileImageInfo>();
  }
}

} // namespace

TFileGroup::TFileGroup(std::string fileName, TCUPSPrinter* printer, TJobFileGroupInfo* info)
    : TFileBase(std::move(fileName), printer, info) {
  // Members are freed before the folder they read from is removed, and the original error is then
  // passed on.
  try {
    Extract();
    BuildMembers();
  } catch (...) {
    Members.clear();
    MemberInfos.clear();
    if (!Folder.empty())
      RemoveTree(Folder);
    throw;
  }
}

TFileGroup::~TFileGroup() {
  Members.clear();
  MemberInfos.clear();
  if (!Folder.empty())
    RemoveTree(Folder);
}

void TFileGroup::Extract() {
  const size_t slash = FileName.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : FileName.substr(0, slash);
  std::string name = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
  // Cut at the first dot, so "job.grp.zip" gives "job".
  name = name.substr(0, name.find('.'));
  // A folder of its own: two groups of one job never share or overwrite their members.
  std::string pattern = dir + "/" + name + "_files_XXXXXX";
  if (!mkdtemp(pattern.data()))
    throw EJobFile("Could not create the group file folder");
  // Folder is set only after mkdtemp succeeds, so cleanup removes only a folder that this object
  // created.
  Folder = pattern;

  TFileStream file(FileName, TFileStream::Mode::Read);
  ZipArchive archive(file);
  // A small group file may expand to far more than the outer archive's sizes told.
  archive.CheckRoomIn(Folder);
  for (int64_t i = 0, count = archive.EntryCount(); i < count; ++i) {
    const std::string entry = archive.EntryName(i);
    if (!entry.empty() && entry.back() == '/')
      continue; // folders are made for the files in them
    if (!IsSafeRelativeName(entry) || archive.IsSymlink(i))
      throw EJobFile("Corrupted File range. Unsafe entry " + entry);
    int fd = CreateFileBelow(Folder, entry);
    // On a failed extraction the descriptor is closed before rethrowing. A failing close is raised
    // with the system's reason.
    try {
      archive.ExtractTo(i, fd);
    } catch (...) {
      close(fd);
      throw;
    }
    if (close(fd) != 0)
      throw EJobFile(Folder + "/" + entry + ": " + std::strerror(errno));
  }
}

void TFileGroup::BuildMembers() {
  const std::string metadataPath = Folder + "/metadata.json";
  if (!IsRegularFile(metadataPath))
    throw EJobFile("Corrupted File range. Metadata file missing");
  Json metadata;
  try {
    metadata = ParseJsonText(ReadText(metadataPath));
  } catch (const EJsonText& error) {
    throw EJobFile(JsonReaderMessage(error));
  }
  if (!metadata.is_array())
    throw EJobFile("Corrupted File range. Metadata corrupt");
  for (const Json& element : metadata) {
    if (!element.is_object() || !element.contains("file_name") || !element.contains("file_type"))
      throw EJobFile("Corrupted File range. Metadata corrupt");
    const std::string memberName = ReadJsonString(element, "file_name");
    const int type = ReadJsonInt(element, "file_type", 0);
    if (!IsSafeRelativeName(memberName))
      throw EJobFile("Corrupted File range. Metadata corrupt");
    const std::string path = Folder + "/" + memberName;
    if (!IsRegularFile(path))
      throw EJobFile("Corrupted file range. " + path + " not found");
    // A type-1 member whose format cannot be read is skipped rather than treated as an error, so
    // it adds no pages.
    if (type == 1 && ReadableFormatOf(path) == FIF_UNKNOWN)
      continue;
    if (type != 0 && type != 1 && type != 5 && type != 6 && type != 8)
      throw EJobFile("Invalid File Range. File " + path + " not supported");
    std::unique_ptr<TJobFileInfo> memberInfo = MemberInfo(type);
    memberInfo->FileName = memberName;
    memberInfo->Folder = Folder + "/";
    memberInfo->Copies = 1;
    MemberInfos.push_back(std::move(memberInfo));
    // Members is declared before MemberInfos, so MemberInfos would be destroyed first. The
    // destructor therefore clears Members explicitly first, because each member points into its
    // info.
    Members.push_back(MemberInfos.back()->CreateFile(*Printer));
  }
}

int32_t TFileGroup::GetPageCount() {
  // Cached on the first call. A group whose members total 0 pages is recounted on every call.
  if (PageCount == 0)
    for (auto& member : Members)
      PageCount += member->GetPageCount();
  return PageCount;
}

uint32_t TFileGroup::PrintPages(const TPageList& pages) {
  struct TRun {
    size_t Member;
    std::vector<int32_t> Pages;
  };
  std::vector<TRun> runs;
  // Take members of 3 and 2 pages. Group page 4 skips member 0 (4 > 3, leaving 1) and lands on
  // member 1, page 1. Page 6 runs past the last member, and page 0 gives page 0 < 1; both raise.
  // The list "1,4,2" makes three runs.
  for (const std::string& text : pages) {
    int32_t page = std::stoi(text);
    size_t member = 0;
    for (; member < Members.size(); ++member) {
      const int32_t count = Members[member]->GetPageCount();
      if (page <= count)
        break;
      page -= count;
    }
    if (member == Members.size() || page < 1)
      throw EJobFile(Info->FileName + ": Invalid Page Range");
    if (runs.empty() || runs.back().Member != member)
      runs.push_back({member, {}});
    runs.back().Pages.push_back(page);
  }
  // A failure leaves nothing half-printed: the group's document is dropped.
  return DrawInDocument(
      *Printer, pages.empty(), TEmptyDocument::Abort, TFailedDocument::Abort, [&] {
        for (size_t r = 0; r < runs.size(); ++r) {
          TFileBase& member = *Members[runs[r].Member];
          auto* info = dynamic_cast<TJobFileInfoDuplexable*>(MemberInfos[runs[r].Member].get());
          // Only duplexable infos take a range. A run's pages become its Range, for example "1,2",
          // which the member's DoPrint reads.
          if (info) {
            std::string range;
            for (int32_t page : runs[r].Pages)
              range += (range.empty() ? "" : ",") + std::to_string(page);
            info->Range = range;
          }
          member.DoPrint();
          // A page break is added only between runs; each member's own page breaks come from its
          // printing.
          if (r + 1 < runs.size())
            Printer->NewPage();
        }
      });
}

} // namespace pellion
