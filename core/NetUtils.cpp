#include "core/NetUtils.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/Utils.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace pellion {
namespace {

// "2: eth0: <...> ... state UP ...": an interface's header starts with its number.
bool IsHeaderLine(const std::string& line) {
  return !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]));
}

// An interface that is up, numbered with one to four digits, named e... (wired) or w...
// (wireless).
bool QualifiesAsHeader(const std::string& line) {
  if (line.find("state UP") == std::string::npos)
    return false;
  size_t colon = line.find(':');
  if (colon == std::string::npos || colon < 1 || colon > 4)
    return false;
  size_t nameStart = colon + 2;
  return nameStart < line.size() && (line[nameStart] == 'e' || line[nameStart] == 'w');
}

// The link line: four blanks, the link type and a blank stand before the address.
std::string AddressOfLinkLine(const std::string& line) {
  constexpr size_t kAddressStart = 15, kAddressLength = 17;
  if (line.size() < kAddressStart + kAddressLength)
    return {};
  std::string address = line.substr(kAddressStart, kAddressLength);
  std::transform(address.begin(), address.end(), address.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return address;
}

} // namespace

std::string TNetUtils::MACAddressFromIpOutput(const std::string& output) {
  // Interface blocks begin at their header lines; their length varies with the number of
  // addresses, so the header is found by its form, never by counting lines.
  auto lines = SplitLines(output);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!IsHeaderLine(lines[i]) || !QualifiesAsHeader(lines[i]))
      continue;
    // An interface without a usable link line (a truncated output) gives no address; the
    // search goes on with the next interface.
    std::string address = i + 1 < lines.size() ? AddressOfLinkLine(lines[i + 1]) : "";
    if (IsMACAddress(address))
      return address;
  }
  return {};
}

std::string TNetUtils::GetMACAddress() {
  ProcessOptions options;
  options.extraEnvironment = {"LC_ALL=C"};
  return MACAddressFromIpOutput(RunProcessOrThrow("/bin/ip", {"a"}, options).output);
}

} // namespace pellion
