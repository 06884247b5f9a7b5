#pragma once
// The Bluetooth devices that the system's Bluetooth service knows, read over the system D-Bus,
// and the provider that answers the page's device list with them.

#include <string>

#include "core/Nullable.h"
#include "platform/JsonWriter.h"

namespace pellion {

struct TBTDeviceInfo {
  TNullableString Name;
  TNullableString Address;
  TNullableLongWord Class;
  TNullableBoolean Connected;
  // Never filled: the service offers no such properties under these names.
  TNullableBoolean Remembered;
  TNullableBoolean Authenticated;

  // {"name", "address", "class", "connected", "remembered", "authenticated"}, absent as null.
  Json ToJSON() const;
};

class TBTDeviceManager {
public:
  // The devices of the first adapter. Raises when the system bus cannot be reached; any later
  // failure gives fewer devices or null values.
  Json GetDevices();
};

// Answers the Bluetooth device list of the small queries through TBTDeviceManager.
void InstallBluetoothQueries();

} // namespace pellion
