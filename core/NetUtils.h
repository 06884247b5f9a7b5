#pragma once
// The MAC address of the machine's first wired or wireless interface that is up.

#include <string>

namespace pellion {

class TNetUtils {
public:
  // From the output of "ip a": six upper-case hexadecimal pairs joined by ":", or "" when no
  // interface qualifies. Raises EProcessError when ip cannot be started.
  static std::string GetMACAddress();

  // The rule itself, on a given "ip a" output.
  static std::string MACAddressFromIpOutput(const std::string& output);
};

} // namespace pellion
