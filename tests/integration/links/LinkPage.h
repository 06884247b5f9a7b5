#pragma once
// A page with the agent's links in this process: a dispatcher on an in-process connection routed
// as the agent routes, a loop main thread for the device hand-overs, and a private home for the
// site lists.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/JsonWriter.h"
#include "support/DispatchingServer.h"
#include "support/FakeConnection.h"
#include "support/PrivateHome.h"

namespace pellion {
class LoopMainThread;
class THandlerRouter;
class TSubscriberManager;
} // namespace pellion

namespace pellion::test {

class LinkPage {
public:
  LinkPage();
  ~LinkPage();

  // A request (or a follow-up with the same id): "data" is sent as JSON text.
  void Send(const std::string& id, const std::string& type, const Json& data);
  // Every frame so far, parsed.
  std::vector<Json> Frames();
  // Waits (generously) until at least `count` frames came; returns them all.
  std::vector<Json> WaitForFrames(size_t count);
  // Waits until the data replies of `id` carry `size` characters (as code points) in all.
  std::string WaitForData(const std::string& id, size_t size);
  void ClearFrames() { connection_->ClearFrames(); }
  // How often a handler has asked whether the page is gone (from inside a task's loop).
  size_t PageGoneAsks() const { return connection_->PeerGoneAsks(); }
  // The page goes: the dispatcher frees its handlers.
  void Close();
  TSubscriberManager& Dispatcher() { return *dispatcher_; }
  const PrivateHome& Home() const { return home_; }

private:
  PrivateHome home_;
  std::shared_ptr<LoopMainThread> mainThread_;
  std::shared_ptr<FakeConnection> connection_;
  std::shared_ptr<TSubscriberManager> dispatcher_;
};

// A page that reaches the agent's links over a real WebSocket connection (TLS) to a server in
// this process routed as the agent routes, with a private home for the site lists.
class WebSocketLinkPage {
public:
  WebSocketLinkPage();
  ~WebSocketLinkPage();
  // A request (or a follow-up with the same id): "data" is sent as JSON text.
  bool Send(const std::string& id, const std::string& type, const Json& data);
  // The next frame, parsed (kept ones first); null once nothing came for `timeoutMs`.
  Json Receive(int timeoutMs = 60000);
  // The next frame of `id`; frames of other ids on the way are kept for later.
  Json Next(const std::string& id, int timeoutMs = 60000);
  // Sends a request and waits for its closing reply: all its frames (fewer on a time-out).
  std::vector<Json> Ask(const std::string& id, const std::string& type, const Json& data,
                        int timeoutMs = 60000);
  PageClient& Client() { return *page_; }
  DispatchingServer& Server() { return *server_; }

private:
  PrivateHome home_;
  std::shared_ptr<const THandlerRouter> router_;
  std::unique_ptr<DispatchingServer> server_;
  std::unique_ptr<PageClient> page_;
  std::vector<Json> kept_;
};

// The page writes far more than its link's peer takes (16 MiB): the write gives up, the link
// ends with `failure` (both replies of the link's own), and the page's next request is answered.
void ExpectAWriteNotTakenToGiveUp(LinkPage& page, const std::string& id, const std::string& type,
                                  const std::string& failure);

// The bytes a device streams: letters, and a line end every 64 bytes (a serial link sends
// complete lines).
char StreamPatternAt(size_t i);

// Writes `total` bytes of the pattern to a non-blocking descriptor as fast as it takes them,
// counting what it took; ends early at `stop` or a failed write.
void WritePattern(int fd, size_t total, std::atomic<size_t>& sent, const std::atomic<bool>& stop);

// WritePattern on a thread of its own, stopped when this goes.
class PatternStream {
public:
  PatternStream(int fd, size_t total);
  ~PatternStream();
  size_t Sent() const { return sent_; }

private:
  std::atomic<size_t> sent_{0};
  std::atomic<bool> stop_{false};
  std::thread writer_;
};

class PageClient;

// Waits until the devices stall (`sent` does not move over a whole second) or have sent
// `farAbove`; returns what they sent.
size_t WaitForTheDevicesToStall(const std::function<size_t()>& sent, size_t farAbove);

// A device streams `total` bytes (a multiple of 64) to a page that does not read them: the link
// stops reading its device at its bound, so the device stalls far below the total (`sent` stops
// moving); once the page reads, every byte comes to `id`, in order.
void ExpectAStreamToWaitForThePage(PageClient& page, const std::string& id,
                                   const std::function<size_t()>& sent, size_t total);

// The frames a link ends with: an error reply and the closing reply.
std::vector<Json> Refusal(const std::string& id, const std::string& text);
Json Reply(const std::string& id, const Json& data);
Json Closing(const std::string& id);
// The data replies' texts of `id`, in order.
std::vector<std::string> DataOf(const std::vector<Json>& frames, const std::string& id);
// Threads of this process now (a link's read thread is one of them).
int ThreadCount();

} // namespace pellion::test
