#pragma once
// A client for one RFCOMM connection (a byte stream to a Bluetooth device on a channel) with its
// receive thread. The Bluetooth printer kind opens one, sends and frees it; the Bluetooth link
// keeps one open and relays data both ways.
//
// Lifetime: Close (and the destructor) ends the receive thread before the socket is closed;
// called on the main thread it keeps serving the hand-overs the thread waits for. OnReadData
// runs on the main thread and must not outlive its receiver: the receiver closes the device
// first.

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/AgentException.h"
#include "platform/ConnectionBacklog.h"
#include "platform/ReceiveBuffer.h"
#include "platform/Thread.h"
#include "platform/WriteWait.h"

namespace pellion {

PELLION_EXCEPTION(EBTDevice, EAgent);

// The text of a send that failed with the system error `error`.
std::string BTSendErrorText(int error);

// Connects a stream socket to the peer: the socket, or -1 with `error` set to the errno of the
// failed connect. The default is an RFCOMM socket; tests hand in one end of a socketpair (this
// kind of kernel may have no RFCOMM sockets).
using TBTConnector = std::function<int(const sockaddr_rc& peer, int& error)>;
// An empty connector puts the RFCOMM socket back.
void SetBTConnector(TBTConnector connector);

class TBTDevice {
public:
  TBTDevice() = default;
  ~TBTDevice();
  TBTDevice(const TBTDevice&) = delete;
  TBTDevice& operator=(const TBTDevice&) = delete;

  // Connects and starts the receive thread; raises EBTDevice with the connect failure's text.
  void Open();
  // Ends the receive thread and closes the socket; nothing for a device that is not open.
  void Close();
  // Asks the receive thread to end without waiting for it (Close then waits), so that many
  // devices end together.
  void BeginClose();
  // Everything received and not yet taken.
  std::string ReadData() { return received_.Take(); }
  // The text's bytes unchanged through SendBytes.
  int SendText(const std::string& text, const TWriteWait& wait = {});
  // 0 once every byte is sent; raises EBTDevice otherwise ("Error at Send: " with the errno, with
  // ETIMEDOUT or ECANCELED for a send that `wait` ended).
  int SendBytes(const void* data, size_t size, const TWriteWait& wait = {});
  int SendBytes(const std::vector<uint8_t>& bytes) { return SendBytes(bytes.data(), bytes.size()); }

  int Socket() const { return socket_; }
  const std::string& Address() const { return address_; }
  int Channel() const { return channel_; }
  int Timeout() const { return timeout_; }
  int ReceiveBufferSize() const { return receiveBufferSize_; }
  void SetAddress(std::string address) { address_ = std::move(address); }
  // Only its low 8 bits reach the socket address.
  void SetChannel(int channel) { channel_ = channel; }
  // Kept; the connect waits as long as the system's RFCOMM connect does.
  void SetTimeout(int timeout) { timeout_ = timeout; }
  // Bytes per receive, within 1..kMaxReceiveBufferSize.
  void SetReceiveBufferSize(int size) { receiveBufferSize_ = ClampReceiveBufferSize(size); }

  // Called on the main thread after bytes were received, while the receive thread waits. Without
  // one the device does not keep what it receives.
  std::function<void()> OnReadData;
  // When set, the receive thread receives only while the page has room for it
  // (TConnectionBacklog::TakeLinkRoom).
  std::shared_ptr<TConnectionBacklog> Backlog;

private:
  void ReceiveLoop();

  int socket_ = -1;
  std::string address_;
  int channel_ = 0;
  int timeout_ = 0;
  int receiveBufferSize_ = 1024;
  TReceiveBuffer received_;
  // The receive thread (TBTReadThread of the design): exists while open.
  std::unique_ptr<Thread> readThread_;
};

} // namespace pellion
