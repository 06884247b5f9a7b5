/*
 * Prints plain text: the constructor reads the file, lays it out and counts the pages, and
 * PrintPages draws the listed pages from that layout. Layout splits each source line into words,
 * rejoins them greedily with single blanks up to the printable width, and for justified text
 * widens the blanks of every wrapped line except a paragraph's last. The line height comes from
 * one sample measured with the job's font, and the printable area comes from the margins and
 * orientation. PrintableArea sets the printer's orientation each time it runs, so it is called
 * again before drawing.
 */
#include "printing/files/FileWTXT.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/Text.h"
#include "printing/canvas/CairoCanvas.h"
#include "printing/files/DocumentScope.h"
#include "printing/files/FileWPDF.h"
#include "printing/printers/CustomPaperSize.h"
#include "printing/printers/OSPrinters.h"

namespace pellion {

// The file object keeps a pointer to this info, so the info must outlive it.
std::unique_ptr<TFileBase> TJobFileTXTInfo::CreateFile(TCUPSPrinter& printer) {
  return std::make_unique<TFileWTXT>(FilePath(), &printer, this);
}

// The '#' is not counted in `length`: "#abc;" gives length 3 and the colour of "aabbcc". The first
// pair goes to the low byte, so "#ff8000" is 0xFF + 256 x 0x80 = 33023. A cut run of any other
// length, or one with a non-hex character such as "12345g", gives the default.
TColor HexToColor(const std::string& text, int& length, TColor defaultColor) {
  std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  size_t end = 0;
  while (end < digits.size() &&
         (std::isalnum(static_cast<unsigned char>(digits[end])) || digits[end] == '_'))
    ++end;
  digits.resize(end);
  length = static_cast<int>(digits.size());
  if (digits.size() != 3 && digits.size() != 6)
    return defaultColor;
  for (char c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return defaultColor;
  if (digits.size() == 3)
    digits = {digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
  auto pair = [&](int at) {
    return static_cast<TColor>(std::stoul(digits.substr(at, 2), nullptr, 16));
  };
  return pair(0) + 256 * pair(2) + 65536 * pair(4);
}

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  // Any byte up to 32 separates words, control characters included. Bytes above 127 never do, so
  // UTF-8 letters stay inside words.
  auto separator = [&](size_t at) { return static_cast<unsigned char>(line[at]) <= 32; };
  while (true) {
    while (i < line.size() && separator(i))
      ++i;
    if (i >= line.size())
      break;
    std::string word;
    // The quotes are dropped from the word. Traced: a "b ""c"" d"e f gives a, b "c" de and f. A
    // quote that is never closed runs to the end of the line, and "" alone gives an empty word.
    if (line[i] == '"') {
      ++i;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            word += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        word += line[i++];
      }
      // What follows the closing quote up to the next separator belongs to the word.
      while (i < line.size() && !separator(i))
        word += line[i++];
    } else {
      while (i < line.size() && !separator(i))
        word += line[i++];
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::string JustifyLine(std::string line, int count) {
  // The search starts after the first character, and each later search resumes past the doubled
  // blank, so blanks widen left to right; when none is left it starts over from the line's first
  // blank. Traced: "a b c" with 3 gives "a   b  c". A line without blanks comes back unchanged.
  size_t from = 1;
  for (int added = 0; added < count; ++added) {
    size_t at = line.find(' ', from);
    if (at == std::string::npos)
      at = line.find(' ');
    if (at == std::string::npos)
      break;
    line.insert(at, 1, ' ');
    from = at + 2;
  }
  return line;
}

namespace {

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // errno gives the reason the open failed, in the system's words.
  if (!in)
    throw EJobFile(path + ": " + std::strerror(errno));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // pango takes only UTF-8: a stray byte (a Latin-1 letter) prints as U+FFFD, not as a failed job.
  return SplitLines(SanitizeUtf8(std::move(bytes).str()));
}

} // namespace

TFileWTXT::TFileWTXT(std::string fileName, TCUPSPrinter* printer, TJobFileTXTInfo* info)
    : TFileBase(std::move(fileName), printer, info), TXTInfo(info) {
  // Layout runs here, so read, font and margin errors surface when the object is made, and the
  // printer's orientation is set as a side effect.
  Layout();
}

TFont TFileWTXT::InfoFont() const {
  TFont font;
  font.Name = TXTInfo->FontName;
  font.Size = TXTInfo->FontSize;
  font.Bold = TXTInfo->Bold;
  font.Italic = TXTInfo->Italic;
  font.Underline = TXTInfo->Underline;
  font.StrikeOut = TXTInfo->Strikethrough;
  int length = 0;
  // The length from HexToColor is not needed here; a colour that cannot be read prints black.
  font.Color = HexToColor(TXTInfo->Color, length, clBlack);
  return font;
}

TFileWTXT::TArea TFileWTXT::PrintableArea() {
  const int X = Printer->GetXDPI(), Y = Printer->GetYDPI();
  const TJobFileTXTInfo& i = *TXTInfo;
  // Margins are in inches; at 600 dpi a margin of 0.5 inch is 300 pixels.
  if (i.MarginLeft < 0 || i.MarginTop < 0 || i.MarginRight < 0 || i.MarginBottom < 0)
    throw EJobFile("FileInfo invalid. Margins must not be negative");
  // Laid out on the page as it will be printed: a landscape page is wider than tall.
  Printer->SetOrientation(static_cast<TPrinterOrientation>(i.Orientation));
  int32_t width = 0, height = 0;
  // Custom paper is in inches and has its sides swapped for either landscape value; otherwise the
  // printer's page size is used as it stands after the orientation just set.
  if (HasCustomPaper()) {
    width = Rnd(X * CustomPaper->Width);
    height = Rnd(Y * CustomPaper->Height);
    if (i.Orientation == poLandscape || i.Orientation == poReverseLandscape)
      std::swap(width, height);
  } else {
    width = Printer->GetPageWidth();
    height = Printer->GetPageHeight();
  }
  TArea area{Rnd(X * i.MarginLeft), Rnd(Y * i.MarginTop), 0, 0};
  area.Width = width - area.Left - Rnd(X * i.MarginRight);
  area.Height = height - area.Top - Rnd(Y * i.MarginBottom);
  // Example: a 5100 x 6600 page with 300-pixel margins leaves 4500 x 6000.
  if (area.Width <= 0 || area.Height <= 0)
    throw EJobFile("FileInfo invalid. The margins leave no room on the page");
  return area;
}

void TFileWTXT::Layout() {
  const std::vector<std::string> lines = ReadLines(FileName);
  const double X = Printer->GetXDPI(), Y = Printer->GetYDPI();
  TTextMeasure measure(InfoFont());
  // Measures come in points and become printer pixels at X / 72.
  auto widthOf = [&](const std::string& text) { return Rnd(X / 72 * measure.Width(text)); };
  // The sample mixes tall capitals, accented capitals and descenders, so one height fits every
  // line.
  LineHeight = Rnd(Y / 72 * measure.Height("MOQqpjÑÓ"));
  const TArea area = PrintableArea();
  const int32_t Wa = area.Width, Ha = area.Height;
  const int alignment = TXTInfo->Alignment;

  LaidOutLines.clear();
  // Alignment 4 keeps the source lines as they are, unwrapped however wide.
  if (alignment == 4) {
    LaidOutLines = lines;
  } else {
    const double space = X / 72 * measure.Width(" ");
    auto finish = [&](const std::string& line) {
      // Only wrapped lines that contain a blank are widened, by as many blanks as the spare width
      // holds, rounded down: 300 spare pixels with a 50-pixel blank adds 6.
      if (alignment == 3 && line.find(' ') != std::string::npos && space > 0) {
        const double spare = Wa - X / 72 * measure.Width(line);
        LaidOutLines.push_back(JustifyLine(line, static_cast<int>(std::floor(spare / space))));
      } else {
        LaidOutLines.push_back(line);
      }
    };
    // Words are rejoined with single blanks, so runs of blanks and tabs collapse and the quotes
    // around a quoted word are lost; a quoted word is never split across lines.
    for (const std::string& line : lines) {
      const std::vector<std::string> words = SplitWords(line);
      // A line with no words stays as an empty line.
      if (words.empty()) {
        LaidOutLines.emplace_back();
        continue;
      }
      std::string current = words[0];
      // The wrap is greedy: a word that does not fit starts a new line, and a word wider than the
      // area stands alone on its own line.
      for (size_t w = 1; w < words.size(); ++w) {
        std::string candidate = current + " " + words[w];
        if (widthOf(candidate) <= Wa) {
          current = std::move(candidate);
        } else {
          finish(current);
          current = words[w];
        }
      }
      // The last line of a paragraph is stored as it is.
      LaidOutLines.push_back(current);
    }
  }

  const int32_t count = static_cast<int32_t>(LaidOutLines.size());
  // A font measuring under one pixel gives one line per page and a page count of 1, whatever the
  // number of lines.
  if (LineHeight < 1) {
    LinesPerPage = 1;
    PageCount = 1;
  } else {
    LinesPerPage = Ha / LineHeight;
    // Not one line fits: every sheet would come out blank.
    if (LinesPerPage < 1)
      throw EJobFile("FileInfo invalid. The font is too large: not one line fits on the page");
    // Rounded up, with at least one page for an empty file: at 6000 / 120 = 50 lines per page, 101
    // lines give 3 pages.
    PageCount = std::max(1, (count + LinesPerPage - 1) / LinesPerPage);
  }
}

uint32_t TFileWTXT::PrintPages(const TPageList& pages) {
  // Called again so the printer has this file's orientation before drawing.
  const TArea area = PrintableArea();
  return DrawInDocument(
      *Printer, pages.empty(), TEmptyDocument::Abort, TFailedDocument::Submit, [&] {
        TCairoPrinterCanvas& canvas = CairoCanvasOf(*Printer);
        // The font is set once and serves every page.
        canvas.Font = InfoFont();
        for (const std::string& page : pages) {
          const int32_t p = std::stoi(page);
          Printer->BeginPage();
          // A page without lines is still a sheet.
          canvas.MakeSureOfContext();
          int32_t y = area.Top;
          if (LinesPerPage >= 1) {
            // Pages are one-based; a page beyond the laid-out lines comes out as an empty sheet.
            const size_t first = static_cast<size_t>(p - 1) * LinesPerPage;
            for (size_t i = first; i < first + LinesPerPage && i < LaidOutLines.size(); ++i) {
              const std::string& line = LaidOutLines[i];
              int32_t x = area.Left;
              // Centre and right use the canvas's own width of the line; every other alignment,
              // justified included, starts at the left margin.
              if (TXTInfo->Alignment == 1)
                x += Rnd((area.Width - canvas.TextWidth(line)) * 0.5);
              else if (TXTInfo->Alignment == 2)
                x += area.Width - canvas.TextWidth(line);
              canvas.TextOut(x, y, line);
              y += LineHeight;
            }
          }
          Printer->EndPage();
        }
      });
}

} // namespace pellion
