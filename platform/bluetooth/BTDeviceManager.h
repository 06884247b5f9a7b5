#pragma once
// The Bluetooth devices that the system's Bluetooth service knows, read over the system D-Bus.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/JsonWriter.h"

namespace pellion {

struct TBTDeviceInfo {
  std::optional<std::string> Name;
  std::optional<std::string> Address;
  std::optional<uint32_t> Class;
  std::optional<bool> Connected;
  // Never filled: the service offers no such properties under these names.
  std::optional<bool> Remembered;
  std::optional<bool> Authenticated;

  // {"name", "address", "class", "connected", "remembered", "authenticated"}, absent as null.
  Json ToJSON() const;
};

class TBTDeviceManager {
public:
  // The devices of the first adapter. Raises when the system bus cannot be reached; any later
  // failure gives fewer devices or null values.
  Json GetDevices();
};

} // namespace pellion
