#pragma once
// A plain-text job file: read and laid out when the object is made (wrapped to the printable
// width with the chosen font, cut into pages of a fixed number of lines), then the listed pages
// are written aligned left, centred, right or justified.

#include <string>
#include <vector>

#include "printing/canvas/CanvasTypes.h"
#include "printing/files/FileBase.h"

namespace pellion {

// "#rgb", "#rrggbb" (the "#" optional, cut at the first character that is not a letter, digit or
// "_") as a canvas colour; anything else gives `defaultColor`. `length` is the length of the
// text that was looked at.
TColor HexToColor(const std::string& text, int& length, TColor defaultColor);

class TFileWTXT : public TFileBase {
public:
  // Reads and lays out the file; raises the file-system error, or "FileInfo invalid. ..." for
  // margins that leave no room.
  TFileWTXT(std::string fileName, TCUPSPrinter* printer, TJobFileTXTInfo* info);

  int32_t GetPageCount() override { return PageCount; }
  uint32_t PrintPages(const TPageList& pages) override;

  const std::vector<std::string>& Lines() const { return LaidOutLines; }
  int32_t GetLinesPerPage() const { return LinesPerPage; }

private:
  struct TArea {
    int32_t Left, Top, Width, Height;
  };
  // Margins and printable size under the info's orientation.
  TArea PrintableArea();
  TFont InfoFont() const;
  void Layout();

  TJobFileTXTInfo* TXTInfo;
  int32_t PageCount = 0;
  std::vector<std::string> LaidOutLines;
  int32_t LineHeight = 0;
  int32_t LinesPerPage = 0;
};

// The words of a line, read as a blank-delimited list: runs of characters up to 32 separate
// words; a word starting with a double quote runs to the closing quote ("" inside is one ").
std::vector<std::string> SplitWords(const std::string& line);

// Doubles blanks of `line` one at a time until `count` were added (see the text layout).
std::string JustifyLine(std::string line, int count);

} // namespace pellion
