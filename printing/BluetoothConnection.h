#pragma once
// The RFCOMM connection the Bluetooth printer kind sends through. A seam: the agent's RFCOMM
// client registers itself here, and tests put a stand-in in (this kernel has no RFCOMM sockets).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pellion {

class IBluetoothConnection {
public:
  virtual ~IBluetoothConnection() = default;
  // Connects; raises with the connect failure's text.
  virtual void Open() = 0;
  // Sends every byte; raises on failure.
  virtual void SendBytes(const std::vector<uint8_t>& bytes) = 0;
};

using BluetoothConnectionFactory =
    std::function<std::unique_ptr<IBluetoothConnection>(const std::string& address, int channel)>;

// A new, not yet opened connection to address/channel.
std::unique_ptr<IBluetoothConnection> CreateBluetoothConnection(const std::string& address,
                                                                int channel);
// Replaces the factory; an empty one restores the built-in RFCOMM socket.
void SetBluetoothConnectionFactory(BluetoothConnectionFactory factory);

} // namespace pellion
