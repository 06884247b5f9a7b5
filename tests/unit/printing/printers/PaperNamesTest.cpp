// Paper names and numbers that travel to CUPS: custom paper names, resolutions, custom sizes;
// all locale-free.
#include <gtest/gtest.h>

#include "printing/printers/CustomPaperSize.h"
#include "printing/printers/OSPrinters.h"
#include "support/Locale.h"

namespace pellion {
namespace {

// The non-matching rows leave the size and units zero; only the rows that match use them.
struct CustomCase {
  const char* name;
  bool matches;
  double width, height;
  TCustomPaperSize::TUnits units;
};

// A name is "Custom." plus width x height with an optional in, mm or cm suffix, and no suffix
// means inches. A trailing dot, the pt unit, a missing number, a lowercase prefix, a trailing
// space and a negative width are all rejected.
const CustomCase kCustomCases[] = {
    {"Custom.4x6", true, 4, 6, TCustomPaperSize::Inches},
    {"Custom.4x6in", true, 4, 6, TCustomPaperSize::Inches},
    {"Custom.100.5x150mm", true, 100.5, 150, TCustomPaperSize::Millimetres},
    {"Custom.10x15cm", true, 10, 15, TCustomPaperSize::Centimetres},
    {"Custom.4.x6", false},
    {"Custom.4x6pt", false},
    {"Custom.x6", false},
    {"custom.4x6", false},
    {"Custom.4x6 ", false},
    {"Custom.4x", false},
    {"Custom.-4x6", false},
    {"A4", false},
};

// Every name that IsCustomPaper rejects must also make the constructor throw ECustomPaperSize.
void CheckCustomNames() {
  for (const CustomCase& c : kCustomCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TCustomPaperSize::IsCustomPaper(c.name), c.matches);
    if (!c.matches) {
      EXPECT_THROW(TCustomPaperSize{c.name}, ECustomPaperSize);
      continue;
    }
    TCustomPaperSize size(c.name);
    EXPECT_DOUBLE_EQ(size.Width, c.width);
    EXPECT_DOUBLE_EQ(size.Height, c.height);
    EXPECT_EQ(size.Units, c.units);
  }
}

TEST(CustomPaperSize, Names) {
  CheckCustomNames();
}

// Under a locale whose decimal mark is a comma, parsing and the generated names must still use a
// dot. The test is skipped when no such locale can be built on the host.
TEST(CustomPaperSize, NamesUnderADecimalCommaLocale) {
  test::DecimalCommaLocale locale;
  if (!locale.Available())
    GTEST_SKIP() << "no decimal-comma locale could be built";
  CheckCustomNames();
  EXPECT_EQ(CustomPageSizeName(612, 792), "Custom.612.00x792.00");
  EXPECT_EQ(CustomPageSizeName(283.4645, 425.1968), "Custom.283.46x425.20");
}

// 100.5 mm gives 10.05 cm, and 10.05 / 2.54 gives about 3.956693 in; converting back to mm returns
// 100.5 within 1e-9. 4 in times 72 is 288 points, and 6 in is 15.24 cm.
TEST(CustomPaperSize, Conversions) {
  TCustomPaperSize size("Custom.100.5x150mm");
  size.ConvertTo(TCustomPaperSize::Centimetres);
  EXPECT_DOUBLE_EQ(size.Width, 10.05);
  EXPECT_DOUBLE_EQ(size.Height, 15);
  EXPECT_EQ(size.Units, TCustomPaperSize::Centimetres);
  size.ConvertTo(TCustomPaperSize::Inches);
  EXPECT_NEAR(size.Width, 3.956693, 1e-6);
  size.ConvertTo(TCustomPaperSize::Millimetres);
  EXPECT_NEAR(size.Width, 100.5, 1e-9);

  TCustomPaperSize inches("Custom.4x6");
  inches.ConvertTo(TCustomPaperSize::Inches);
  EXPECT_DOUBLE_EQ(inches.Width * 72, 288);
  inches.ConvertTo(TCustomPaperSize::Centimetres);
  EXPECT_DOUBLE_EQ(inches.Height, 15.24);
}

TEST(Resolution, Texts) {
  struct Case {
    const char* text;
    int x, y;
  } cases[] = {{"600dpi", 600, 600},  {"600x1200dpi", 600, 1200},
               {"300x300", 300, 300}, {"1200DPI", 1200, 1200},
               {"dpi", 300, 300},     {"", 300, 300},
               {"600x", 300, 300},    {" 600 x 600 dpi", 600, 600},
               {"abc", 300, 300}};
  // A single number sets both axes, "dpi" matches in any case, and spaces are skipped. Text with
  // no usable number leaves both values at 300.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    int x = 0, y = 0;
    ParseResolution(c.text, x, y);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
}

TEST(CustomPageSize, NameHasTwoDecimals) {
  EXPECT_EQ(CustomPageSizeName(612, 792), "Custom.612.00x792.00");
  // 100.005 is stored as a double slightly below itself, so with two decimals it prints as 100.00,
  // while 0.5 is padded to 0.50.
  EXPECT_EQ(CustomPageSizeName(100.005, 0.5), "Custom.100.00x0.50");
}

} // namespace
} // namespace pellion
