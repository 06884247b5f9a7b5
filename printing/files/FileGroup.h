#pragma once
// A file group: a ZIP archive inside the print job holding several documents and a
// "metadata.json" that lists them in printing order. The group prints as one document and one
// CUPS job whose pages are the members' pages one after the other, so the group's range,
// reverse order and manual duplex apply across the members.

#include <memory>
#include <vector>

#include "printing/files/FileBase.h"

namespace pellion {

class TFileGroup : public TFileBase {
public:
  // Extracts the archive into a folder of its own and builds the members; raises on failure.
  TFileGroup(std::string fileName, TCUPSPrinter* printer, TJobFileGroupInfo* info);
  // Frees the members, then removes the extracted files.
  ~TFileGroup() override;

  int32_t GetPageCount() override;
  uint32_t PrintPages(const TPageList& pages) override;

  const std::string& ExtractionFolder() const { return Folder; }

private:
  void Extract();
  void BuildMembers();

  int32_t PageCount = 0; // 0: not computed yet
  std::vector<std::unique_ptr<TFileBase>> Members;
  std::vector<std::unique_ptr<TJobFileInfo>> MemberInfos;
  std::string Folder;
};

} // namespace pellion
