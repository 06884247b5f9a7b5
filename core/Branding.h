#pragma once
// The branding values of this build: written once at start-up, read-only afterwards.

#include <string>

namespace pellion {

extern std::string ProductName;
extern std::string InternalName;
extern std::string CompanyName;
extern std::string ShortCompanyName;
extern std::string CompanyCountry;
extern std::string WebSite;
extern int DefaultPort;

// Sets the values from the build, then gives each value still equal to its placeholder its
// fallback. Runs first in main, before any other code reads a value.
void InitBrandingValues();

// `value` unless it is exactly `placeholder`, then `fallback`.
std::string BrandingValueOrFallback(const std::string& value, const std::string& placeholder,
                                    const std::string& fallback);
// The decimal port text as a number; 29443 when it does not parse or is 0.
int PortFromText(const std::string& text);

} // namespace pellion
