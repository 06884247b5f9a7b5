#pragma once
// Shared helpers: plain functions without state, safe on any thread.

#include <string>

namespace pellion {

// Major, minor, release and build of this program's version, joined with ".".
std::string GetAppVersion();
// Major and minor.
std::string GetAppVersionShort();

} // namespace pellion
