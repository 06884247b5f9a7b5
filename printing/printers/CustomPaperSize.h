#pragma once
// A paper named by its size: "Custom.<width>x<height>[mm|cm|in]" (inches without a unit), for
// example Custom.4x6, Custom.100.5x150mm, Custom.10x15cm. Numbers use "." whatever the locale.

#include <string>

#include "platform/AgentException.h"

namespace pellion {

PELLION_EXCEPTION(ECustomPaperSize, EAgent);

class TCustomPaperSize {
public:
  enum TUnits { Millimetres = 0, Centimetres = 1, Inches = 2 };

  // Raises ECustomPaperSize "Invalid custom paper format" when the name does not match.
  explicit TCustomPaperSize(const std::string& paperName);
  static bool IsCustomPaper(const std::string& paperName);
  // Converts Width and Height into `target` and sets Units to it.
  void ConvertTo(TUnits target);

  double Width = 0;
  double Height = 0;
  TUnits Units = Inches;
};

} // namespace pellion
