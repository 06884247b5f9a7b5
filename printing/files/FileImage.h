#pragma once
// Single images (one page) and multi-page images such as TIFF (one printed page per frame),
// decoded by the image library in the document's decoding helper (DecodeHost.h). A single
// image's size and place come from tokens in its name (PW=, PH=, PX=, PY= in inches, PO=L
// turns it), otherwise it is fitted to the page.

#include <memory>

#include "platform/image/TiffFrames.h"
#include "printing/files/DecodeHost.h"
#include "printing/files/FileBase.h"
#include "printing/files/FileWPDF.h"

namespace pellion {

// The name tokens of a single image (inches; 0 when absent).
struct TImageNameTokens {
  double PW = 0, PH = 0, PX = 0, PY = 0;
  bool Landscape = false;
};
// Raises EJobFile for a number that is only ".".
TImageNameTokens ReadImageNameTokens(const std::string& name);

class TFileImage : public TFileBase {
public:
  using TFileBase::TFileBase;
  uint32_t Print() override;
  uint32_t PrintPages(const TPageList&) override { return Print(); }
  int32_t GetPageCount() override { return 1; }
};

class TFileWTIF : public TFileBase {
public:
  // Opens the file read-only; raises "Could not load TIF file." when the library cannot.
  TFileWTIF(std::string fileName, TCUPSPrinter* printer, TJobFileTIFInfo* info);
  ~TFileWTIF() override;
  uint32_t PrintPages(const TPageList& pages) override;
  int32_t GetPageCount() override;

  // Where a frame of iw x ih printer pixels goes and by which angle (degrees counter-clockwise)
  // it is turned.
  static TPagePlacement Place(const TJobFileTIFInfo& info, int32_t iw, int32_t ih,
                              const TPlacementPaper& paper, int& angle);

private:
  // The helper, started for the first frame that needs it (with the file open there).
  TDecodeHost& Host();
  void PrintFrame(int index);
  // Draws frame `index` when it is a plain TIFF frame drawn unturned (TiffFrames::Plain); false
  // when it is not.
  bool PrintPlainFrame(int index);
  // The place of a frame of width x height pixels at its resolution, and its angle.
  TRect FrameRect(unsigned width, unsigned height, double dpiX, double dpiY, int& angle) const;
  bool MayTurn() const { return TIFInfo->AutoRotate || TIFInfo->Rotation != 0; }

  TJobFileTIFInfo* TIFInfo;
  // A TIFF file's frames as its directories declare them: plain frames are read here, the
  // others by the helper, which also reads every frame of the other multi-page formats.
  TiffFrames TiffFrameList;
  int32_t FrameCount = 0;
  std::unique_ptr<TDecodeHost> Decoder;
};

} // namespace pellion
