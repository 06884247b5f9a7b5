#pragma once
// The drawing state of the printer canvas: pen, brush, font, text style. Their values are read
// at each drawing operation; none of them holds a handle.

#include <cstdint>
#include <string>

namespace pellion {

// 0x00BBGGRR; only the three low bytes are used (system colour bits are not resolved).
using TColor = uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;

enum class TPenStyle {
  psSolid,
  psDash,
  psDot,
  psDashDot,
  psDashDotDot,
  psInsideFrame,
  psPattern,
  psClear
};
enum class TPenMode {
  pmBlack,
  pmWhite,
  pmNop,
  pmNot,
  pmCopy,
  pmNotCopy,
  pmMergePenNot,
  pmMaskPenNot,
  pmMergeNotPen,
  pmMaskNotPen,
  pmMerge,
  pmNotMerge,
  pmMask,
  pmNotMask,
  pmXor,
  pmNotXor
};
enum class TPenEndCap { pecRound, pecSquare, pecFlat };
enum class TPenJoinStyle { pjsRound, pjsBevel, pjsMiter };
enum class TBrushStyle {
  bsSolid,
  bsClear,
  bsHorizontal,
  bsVertical,
  bsFDiagonal,
  bsBDiagonal,
  bsCross,
  bsDiagCross
};
enum class TFontPitch { fpDefault, fpVariable, fpFixed };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class TTextLayout { tlTop, tlCenter, tlBottom };

struct TPen {
  TColor Color = clBlack;
  int32_t Width = 1;
  TPenStyle Style = TPenStyle::psSolid;
  TPenMode Mode = TPenMode::pmCopy;
  TPenEndCap EndCap = TPenEndCap::pecRound;
  TPenJoinStyle JoinStyle = TPenJoinStyle::pjsRound;
};

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = TBrushStyle::bsSolid;
};

struct TFont {
  std::string Name;
  double Size = 0; // points; 0 prints at 10
  TFontPitch Pitch = TFontPitch::fpDefault;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  TColor Color = clBlack;
  int32_t Orientation = 0; // tenths of a degree, counter-clockwise
};

struct TTextStyle {
  TAlignment Alignment = TAlignment::taLeftJustify;
  TTextLayout Layout = TTextLayout::tlTop;
  bool SingleLine = false;
  bool Clipping = false;
  bool ExpandTabs = false;
  bool Wordbreak = false;
  bool Opaque = false;
  bool SystemFont = false;
};

struct TPoint {
  int32_t X = 0, Y = 0;
};

struct TTextMetric {
  int32_t Ascender = 0;
  int32_t Descender = 0;
  int32_t Height = 0;
};

} // namespace pellion
