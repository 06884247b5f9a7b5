/*
 * Holds the build's branding values as process-wide globals and fills them once from build-time
 * texts. Any text the build left as its literal placeholder takes a fixed fallback instead.
 */
#include "core/Branding.h"

#include <charconv>

#include "core/BrandingBuild.h"

namespace pellion {

std::string ProductName;
std::string InternalName;
std::string CompanyName;
std::string ShortCompanyName;
std::string CompanyCountry;
std::string WebSite;
// This fallback port applies until InitBrandingValues replaces it with the build's port or the
// same fallback.
int DefaultPort = 29443;

std::string BrandingValueOrFallback(const std::string& value, const std::string& placeholder,
                                    const std::string& fallback) {
  return value == placeholder ? fallback : value;
}

int PortFromText(const std::string& text) {
  int port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // Empty text, trailing characters such as "80x", values beyond int and 0 all give the fallback
  // port.
  if (error != std::errc() || end != text.data() + text.size() || port == 0)
    return 29443;
  return port;
}

// Each value is compared with its literal placeholder, so a build that substituted nothing gets
// every fallback.
void InitBrandingValues() {
  ProductName =
      BrandingValueOrFallback(PELLION_BUILD_PRODUCT_NAME, "{product_name}", "ORVA DEBUG MODE");
  InternalName =
      BrandingValueOrFallback(PELLION_BUILD_INTERNAL_NAME, "{internal_name}", "orvadebug");
  CompanyName = BrandingValueOrFallback(PELLION_BUILD_COMPANY_NAME, "{company_name}", "COMPANY");
  ShortCompanyName = BrandingValueOrFallback(PELLION_BUILD_SHORT_COMPANY_NAME,
                                             "{short_company_name}", "SHORTCOMPANY");
  CompanyCountry =
      BrandingValueOrFallback(PELLION_BUILD_COMPANY_COUNTRY, "{company_country}", "AR");
  WebSite = BrandingValueOrFallback(PELLION_BUILD_WEBSITE, "{website}", "https://www.example.com");
  DefaultPort = PortFromText(PELLION_BUILD_PORT_TEXT);
}

} // namespace pellion
