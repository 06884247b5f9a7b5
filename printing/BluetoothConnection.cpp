/*
 * Makes the connection objects for Bluetooth printing. When a factory is set, a process-wide
 * factory swapped under a mutex builds them. Otherwise a built-in RFCOMM stream socket connects to
 * an address and channel and sends whole byte vectors.
 */
#include "printing/BluetoothConnection.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/AgentException.h"
#include "platform/net/TcpConnect.h"

namespace pellion {

namespace {

// A plain RFCOMM stream socket: enough to send print data.
class RfcommSocket : public IBluetoothConnection {
public:
  RfcommSocket(std::string address, int channel)
      : address_(std::move(address)), channel_(channel) {}
  ~RfcommSocket() override {
    if (fd_ >= 0)
      close(fd_);
  }

  void Open() override {
    fd_ = socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM);
    // errno is read at once, so a failed socket call is reported with its own error number.
    int error = errno;
    if (fd_ >= 0) {
      sockaddr_rc peer{};
      peer.rc_family = AF_BLUETOOTH;
      str2ba(address_.c_str(), &peer.rc_bdaddr);
      // Only the low byte of the channel is used.
      peer.rc_channel = static_cast<uint8_t>(channel_ & 0xFF);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0)
        return;
      error = errno;
      // On a failed connect the descriptor is closed and reset to -1, so SendBytes refuses and the
      // destructor does not close it again.
      shutdown(fd_, SHUT_RDWR);
      close(fd_);
      fd_ = -1;
    }
    throw EAgent("Could not connect to `" + address_ + "` Channel `" + std::to_string(channel_) +
                 "` - Error at Socket: " + std::to_string(error));
  }

  void SendBytes(const std::vector<uint8_t>& bytes) override {
    if (fd_ < 0)
      throw EAgent("Bluetooth comm is not open.");
    if (int error = SendAll(fd_, bytes.data(), bytes.size()))
      throw EAgent("Error at Send: " + std::to_string(error));
  }

private:
  std::string address_;
  int channel_;
  int fd_ = -1;
};

std::mutex factoryMutex;
BluetoothConnectionFactory factory;

} // namespace

std::unique_ptr<IBluetoothConnection> CreateBluetoothConnection(const std::string& address,
                                                                int channel) {
  // The factory is copied under the lock and called outside it, so a slow factory never holds up a
  // replacement.
  BluetoothConnectionFactory current;
  {
    std::lock_guard lock(factoryMutex);
    current = factory;
  }
  if (current)
    return current(address, channel);
  return std::make_unique<RfcommSocket>(address, channel);
}

void SetBluetoothConnectionFactory(BluetoothConnectionFactory replacement) {
  std::lock_guard lock(factoryMutex);
  factory = std::move(replacement);
}

} // namespace pellion
