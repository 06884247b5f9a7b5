#pragma once
// What an accepted WebSocket connection offers to the code that answers its messages, and the
// events through which it hands messages on. Implemented by the connection thread; used by the
// dispatcher. Send calls are safe from any thread (the connection queues them).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ConnectionBacklog.h"
#include "platform/net/MessageSource.h"
#include "platform/net/Socket.h"

namespace pellion {

class TMemoryStream;

// The close code of a message too big to take (RFC 6455 7.4.1).
inline constexpr uint16_t kCloseMessageTooBig = 1009;

class IWebSocketConnection {
public:
  virtual ~IWebSocketConnection() = default;

  virtual void SendText(const std::string& text) = 0;
  virtual void SendBinary(const std::vector<uint8_t>& bytes) = 0;
  // A binary message whose bytes are read from `source` while it is sent, so that a large one
  // is never held here whole. A connection that cannot stream gathers the bytes and sends them
  // as SendBinary does; one whose source fails sends nothing.
  virtual void SendBinarySource(std::shared_ptr<IMessageSource> source) {
    std::vector<uint8_t> bytes;
    uint8_t piece[65536];
    for (bool end = false; !end;) {
      ssize_t count = source->Read(piece, sizeof piece, end);
      if (count < 0 || (count == 0 && !end))
        return;
      bytes.insert(bytes.end(), piece, piece + count);
    }
    SendBinary(bytes);
  }
  // Like SendText; `sent` runs (on any thread) once the text has been written to the page, or
  // dropped because the connection is closing. A sender that bounds what it has on its way
  // counts on it.
  virtual void SendTextNotifying(std::string text, std::function<void()> sent) {
    SendText(text);
    if (sent)
      sent();
  }

  virtual std::string RequestPath() const = 0;
  virtual std::string Origin() const = 0;
  virtual int PeerPort() const = 0;
  // Both ends of the TCP connection: the registry finds the user of a page by the whole
  // connection (a port alone repeats across destinations).
  virtual TcpEndpoint PeerEndpoint() const { return {}; }
  virtual TcpEndpoint LocalEndpoint() const { return {}; }
  // The page has closed its end, or the connection is being ended. Asked on the connection
  // thread by a handler that is busy there (and so reads nothing meanwhile) during a long send.
  virtual bool PeerGone() const { return false; }
  // Asked as PeerGone is: offers each text message that the page sent behind the running one
  // (as far as the connection reads ahead) to `match`, once; true once one matches.
  virtual bool TextArrivedMeanwhile(const std::function<bool(const std::string& text)>& match) {
    (void)match;
    return false;
  }
  // Asked on the connection thread by a handler that is busy there: writes the messages queued
  // since, so that replies keep flowing while the handler waits for a peer that in turn waits
  // for the page to take them.
  virtual void SendQueuedMeanwhile() {}
  // Ends the connection with a close frame of `code` and `reason` (cut to what a close frame
  // carries) once the message being handled is done: for a message refused before its id was
  // read, so that the page learns why.
  virtual void CloseForMessage(uint16_t code, const std::string& reason) {
    (void)code;
    (void)reason;
  }

  // What this connection has taken on and not finished (platform/ConnectionBacklog.h): while it
  // is full the connection reads nothing from the page. Its queued replies count there by
  // themselves; a producer whose work the page causes counts that in too (a link's writes queued
  // for its device). It outlives the connection for whoever holds it.
  const std::shared_ptr<TConnectionBacklog> Backlog = std::make_shared<TConnectionBacklog>();

  // Set by the dispatcher; run on the connection thread.
  std::function<void(const std::string& text)> OnTextMessage;
  // The whole binary message, positioned at 0; the receiver may keep it.
  std::function<void(std::shared_ptr<TMemoryStream> message)> OnBinaryMessage;
  std::function<void()> OnClose;
  // Run on the connection thread at the end of each pass of its loop (after the queued replies
  // went out); Nudge makes a pass come soon from any thread.
  std::function<void()> OnPassEnd;
  virtual void Nudge() {}
  // Run on the connection thread each time a send waits for the page to take more (it does not
  // read for now); set before the first message is sent.
  std::function<void()> OnSendWaits;
};

} // namespace pellion
