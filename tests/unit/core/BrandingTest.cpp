/*
 * Tests the branding values. A value still equal to its placeholder is replaced by a fallback, and
 * a port text must be a plain positive number. InitBrandingValues fills the globals with fallbacks
 * in an unbranded build or with the branded values otherwise.
 */
#include <gtest/gtest.h>

#include "core/Branding.h"
#include "core/BrandingBuild.h"

using namespace pellion;

// Only an exact match with the placeholder is replaced. A value with extra text around it,
// different case, a trailing blank or an empty value is returned as given.
TEST(Branding, ValueOrFallback) {
  struct Case {
    std::string value, placeholder, fallback, expected;
  } cases[] = {
      {"{product_name}", "{product_name}", "ORVA DEBUG MODE", "ORVA DEBUG MODE"},
      {"Pellion", "{product_name}", "ORVA DEBUG MODE", "Pellion"},
      {"x{internal_name}", "{internal_name}", "orvadebug", "x{internal_name}"},
      {"{INTERNAL_NAME}", "{internal_name}", "orvadebug", "{INTERNAL_NAME}"},
      {"{internal_name} ", "{internal_name}", "orvadebug", "{internal_name} "},
      {"", "{website}", "https://x", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BrandingValueOrFallback(c.value, c.placeholder, c.fallback), c.expected) << c.value;
}

// Any text that is not plain digits within range, and zero too, gives the default port 29443. A
// leading blank or eleven digits is already enough to fail.
TEST(Branding, PortFromText) {
  struct Case {
    std::string text;
    int port;
  } cases[] = {{"29503", 29503}, {"{port}", 29443}, {"0", 29443},   {"", 29443},
               {"12ab", 29443},  {" 80", 29443},    {"8080", 8080}, {"99999999999", 29443}};
  for (const auto& c : cases)
    EXPECT_EQ(PortFromText(c.text), c.port) << c.text;
}

TEST(Branding, BuildValues) {
  InitBrandingValues();
  // The build macro still holding its placeholder marks the unbranded build.
  if (std::string(PELLION_BUILD_PRODUCT_NAME) == "{product_name}") {
    // The unbranded build runs with the fallbacks.
    EXPECT_EQ(ProductName, "ORVA DEBUG MODE");
    EXPECT_EQ(InternalName, "orvadebug");
    EXPECT_EQ(CompanyName, "COMPANY");
    EXPECT_EQ(ShortCompanyName, "SHORTCOMPANY");
    EXPECT_EQ(CompanyCountry, "AR");
    EXPECT_EQ(DefaultPort, 29443);
    return;
  }
  EXPECT_EQ(ProductName, "Pellion");
  EXPECT_EQ(InternalName, "pellion");
  EXPECT_EQ(ShortCompanyName, "Brindle");
  EXPECT_EQ(CompanyCountry, "NL");
  EXPECT_EQ(DefaultPort, 29503);
  EXPECT_FALSE(CompanyName.empty());
  EXPECT_FALSE(WebSite.empty());
}
