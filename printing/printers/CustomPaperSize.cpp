/*
 * Parses paper names of the form Custom.<width>x<height>[unit] into a width, a height and a unit,
 * and converts the pair between millimetres, centimetres and inches. The throwing constructor and
 * the non-throwing IsCustomPaper both go through Parse, so they accept exactly the same names.
 * ConvertTo takes a factor and a direction from ConversionOf and applies them to both lengths.
 */
#include "printing/printers/CustomPaperSize.h"

#include <charconv>
#include <string_view>

namespace pellion {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads "[0-9]+(\.[0-9]+)?" at the front of `text` and removes it.
bool ReadNumber(std::string_view& text, double& value) {
  // Only ASCII digits count, so a sign, a leading point or an exponent is rejected before
  // from_chars sees the text.
  size_t length = 0;
  while (length < text.size() && IsDigit(text[length]))
    ++length;
  if (length == 0)
    return false;
  if (length < text.size() && text[length] == '.') {
    size_t fraction = length + 1;
    while (fraction < text.size() && IsDigit(text[fraction]))
      ++fraction;
    if (fraction == length + 1)
      return false; // "4." has no digits after the point
    length = fraction;
  }
  // from_chars is limited to the matched length. For "100.5x150mm" it reads 100.5 and leaves
  // "x150mm" for the caller.
  auto [end, error] = std::from_chars(text.data(), text.data() + length, value);
  if (error != std::errc() || end != text.data() + length)
    return false;
  text.remove_prefix(length);
  return true;
}

bool Parse(const std::string& name, double& width, double& height,
           TCustomPaperSize::TUnits& units) {
  std::string_view text(name);
  constexpr std::string_view prefix = "Custom.";
  if (text.substr(0, prefix.size()) != prefix)
    return false;
  text.remove_prefix(prefix.size());
  if (!ReadNumber(text, width) || text.empty() || text.front() != 'x')
    return false;
  text.remove_prefix(1);
  if (!ReadNumber(text, height))
    return false;
  // An empty tail means inches, so "Custom.4x6" is 4 by 6 inches. Any other suffix, such as "MM"
  // or "mm " with a trailing space, fails the match.
  if (text.empty() || text == "in")
    units = TCustomPaperSize::Inches;
  else if (text == "mm")
    units = TCustomPaperSize::Millimetres;
  else if (text == "cm")
    units = TCustomPaperSize::Centimetres;
  else
    return false;
  return true;
}

// How a length goes from one unit to another: multiplied or divided by 10, 2.54 or 25.4.
struct Conversion {
  double factor;
  bool divide;
};

// Example: Inches to Millimetres gives {25.4, false}, so 4x6 becomes 101.6x152.4. Millimetres to
// Inches gives {25.4, true}. Equal units are never passed, because ConvertTo returns early when
// they match.
Conversion ConversionOf(TCustomPaperSize::TUnits from, TCustomPaperSize::TUnits to) {
  using U = TCustomPaperSize;
  if (from == U::Millimetres)
    return {to == U::Centimetres ? 10.0 : 25.4, true};
  if (from == U::Centimetres)
    return to == U::Millimetres ? Conversion{10.0, false} : Conversion{2.54, true};
  return {to == U::Millimetres ? 25.4 : 2.54, false};
}

} // namespace

TCustomPaperSize::TCustomPaperSize(const std::string& paperName) {
  if (!Parse(paperName, Width, Height, Units))
    throw ECustomPaperSize("Invalid custom paper format");
}

bool TCustomPaperSize::IsCustomPaper(const std::string& paperName) {
  // The parsed values are thrown away; only whether the name matches is returned.
  double width = 0, height = 0;
  TUnits units = Inches;
  return Parse(paperName, width, height, units);
}

void TCustomPaperSize::ConvertTo(TUnits target) {
  if (target == Units)
    return;
  Conversion conversion = ConversionOf(Units, target);
  if (conversion.divide) {
    Width /= conversion.factor;
    Height /= conversion.factor;
  } else {
    Width *= conversion.factor;
    Height *= conversion.factor;
  }
  Units = target;
}

} // namespace pellion
