#pragma once
// A TCP connection to a page's endpoint with its read thread. Bytes that arrive with gaps of
// less than kTcpReceivePause gather and are handed over together once the stream pauses, once
// kMaxReceiveBufferSize has gathered, or with the first receive kLatestLinkDelivery after the
// first of them, whichever comes first.
//
// Lifetime: Disconnect (and the destructor) ends the read thread before the socket is closed;
// called on the main thread it keeps serving the hand-overs the thread waits for. A client
// connects once.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/AgentException.h"
#include "platform/ConnectionBacklog.h"
#include "platform/InputLimits.h"
#include "platform/ReceiveBuffer.h"
#include "platform/Thread.h"
#include "platform/WriteWait.h"

namespace pellion {

PELLION_EXCEPTION(ETcpClient, EAgent);

class TTcpClient {
public:
  TTcpClient() = default;
  ~TTcpClient();
  TTcpClient(const TTcpClient&) = delete;
  TTcpClient& operator=(const TTcpClient&) = delete;

  // Connects within Timeout ms and starts the read thread; raises ETcpClient.
  void Connect();
  void Disconnect();
  // Asks the read thread to end without waiting for it (Disconnect then waits), so that many
  // links end together.
  void BeginClose();
  // Disconnect, under the name the links' devices share.
  void Close() { Disconnect(); }
  // Everything received and not yet taken.
  std::string ReadData() { return received_.Take(); }
  // Sends every byte: 0, or the errno of the failed send (ECANCELED or ETIMEDOUT for a send that
  // `wait` ended).
  int Send(std::string_view bytes, const TWriteWait& wait = {});

  std::string Address;
  int Port = 0;
  int Timeout = 1000;
  // Bytes per receive, within 1..kMaxReceiveBufferSize.
  void SetReceiveBufferSize(int size) { receiveBufferSize_ = ClampReceiveBufferSize(size); }
  int ReceiveBufferSize() const { return receiveBufferSize_; }

  // Called on the main thread after bytes were received, while the read thread waits.
  std::function<void()> OnReadData;
  // When set, the read thread receives only while the page has room (TakeLinkRoom).
  std::shared_ptr<TConnectionBacklog> Backlog;

  int Socket() const { return socket_; }

private:
  // The read thread's body (TTcpReadThread of the design).
  void ReadLoop();

  int socket_ = -1;
  int receiveBufferSize_ = 8192;
  TReceiveBuffer received_;
  std::unique_ptr<Thread> readThread_;
};

} // namespace pellion
