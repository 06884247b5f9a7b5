/*
 * Implements the two transports behind AgentPage. InProcessPage binds one dispatcher to a
 * FakeConnection and hands bytes straight to that connection. WebSocketPage starts a TLS
 * connection server on a free port, whose connect callback builds and sets up a dispatcher for
 * each accepted connection, and then opens a client to it. Texts from that client are pulled on
 * demand and kept until cleared. OpenAgentPage chooses between the two.
 */
#include "support/AgentPage.h"

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/MainThread.h"
#include "server/ServerThread.h"
#include "server/SubscriberManager.h"
#include "support/FakeConnection.h"
#include "support/Polling.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"
#include "support/WsTestClient.h"

namespace pellion::test {

namespace {

constexpr const char* kPageOrigin = "https://shop.example.com";

class InProcessPage : public AgentPage {
public:
  explicit InProcessPage(const DispatcherSetup& setup)
      : connection_(std::make_shared<FakeConnection>(kPageOrigin)),
        dispatcher_(TSubscriberManager::Create(nullptr, nullptr, connection_)) {
    // The setup runs once, before any bytes are delivered, so the watchers it adds see every
    // request.
    setup(*dispatcher_);
  }
  ~InProcessPage() override { Close(); }

  void SendBinary(const std::string& bytes) override {
    connection_->Deliver(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  std::vector<std::string> Texts() override { return connection_->Texts(); }
  void ClearTexts() override { connection_->ClearFrames(); }
  void Close() override {
    // The connection is closed before the dispatcher is released. After that, FreeFinishedHandlers
    // finds no dispatcher and does nothing.
    connection_->Close();
    dispatcher_.reset();
  }
  void FreeFinishedHandlers() override {
    if (dispatcher_)
      dispatcher_->FreeFinishedSubscribers();
  }

private:
  std::shared_ptr<FakeConnection> connection_;
  std::shared_ptr<TSubscriberManager> dispatcher_;
};

class WebSocketPage : public AgentPage {
public:
  explicit WebSocketPage(DispatcherSetup setup) : setup_(std::move(setup)) {
    // A program with a GUI thread of its own keeps it: forms show there.
    if (!HasMainThread()) {
      mainThread_ = std::make_shared<LoopMainThread>();
      SetMainThread(mainThread_);
    }
    listener_ = std::make_unique<THTTPSServerListeningThread>(FreeLocalPort());
    listener_->CertStorage = GetTestCertificates().credentials;
    // As the main form: a dispatcher for every accepted page.
    listener_->Events.OnConnect = [this](const std::string&,
                                         const std::shared_ptr<IWebSocketConnection>& connection,
                                         std::string& firstText) {
      // This runs for each accepted connection. The newest dispatcher replaces dispatcher_, under
      // the mutex because the page's own calls read it from other threads.
      auto dispatcher = TSubscriberManager::Create(nullptr, nullptr, connection);
      setup_(*dispatcher);
      {
        std::lock_guard lock(mutex_);
        dispatcher_ = dispatcher;
      }
      // This greeting is the first frame the client gets. The constructor consumes it, so Texts
      // never includes it.
      firstText = R"({"version": "test", "connection": "CONNECTED"})";
      return true;
    };
    listener_->Start();
    // OwnPort stays 0 until the server is listening, and the client can only connect after that.
    if (!WaitUntil([&] { return listener_->OwnPort() != 0; }, std::chrono::seconds(60)))
      throw std::runtime_error("the connection server did not start");
    if (!client_.Open(listener_->OwnPort(), true, "/", kPageOrigin))
      throw std::runtime_error("cannot open the page's WebSocket: " + client_.Error());
    if (!client_.Receive(60000))
      throw std::runtime_error("no first frame from the agent");
  }
  ~WebSocketPage() override {
    client_.Close();
    listener_.reset();
    // The loop is stopped last, after the server that hands work to it is gone.
    if (mainThread_) {
      mainThread_->Stop();
      SetMainThread(nullptr);
    }
  }

  void SendBinary(const std::string& bytes) override {
    std::lock_guard lock(mutex_);
    if (!client_.SendBinary(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
      throw std::runtime_error("cannot send the message");
  }
  std::vector<std::string> Texts() override {
    std::lock_guard lock(mutex_);
    bool isText = false;
    // A zero timeout drains only the frames already in, without blocking. Binary frames are
    // dropped and text ones are appended to texts_, so each call returns every text since the last
    // clear. After Close or Reset, nothing more is read and the cached list is returned.
    while (open_) {
      std::optional<std::string> frame = client_.Receive(0, &isText);
      if (!frame)
        break;
      if (isText)
        texts_.push_back(*frame);
    }
    return texts_;
  }
  void ClearTexts() override {
    // Pending frames are drained first so that they cannot show up after the clear. Texts takes
    // the mutex itself, so the lock is taken only after it returns.
    Texts();
    std::lock_guard lock(mutex_);
    texts_.clear();
  }
  void Close() override {
    std::lock_guard lock(mutex_);
    open_ = false;
    client_.Close();
  }
  void Reset() override {
    std::lock_guard lock(mutex_);
    open_ = false;
    client_.Reset();
  }
  void FreeFinishedHandlers() override {
    std::shared_ptr<TSubscriberManager> dispatcher;
    {
      std::lock_guard lock(mutex_);
      // Only the weak reference is read under the mutex. The call runs outside it, and it does
      // nothing once the connection's callbacks have dropped the dispatcher.
      dispatcher = dispatcher_.lock();
    }
    if (dispatcher)
      dispatcher->FreeFinishedSubscribers();
  }

private:
  DispatcherSetup setup_;
  std::shared_ptr<LoopMainThread> mainThread_;
  std::unique_ptr<THTTPSServerListeningThread> listener_;
  std::mutex mutex_;
  WsTestClient client_;
  bool open_ = true;
  std::vector<std::string> texts_;
  // The connection's callbacks own it; the page only looks.
  std::weak_ptr<TSubscriberManager> dispatcher_;
};

} // namespace

std::string TransportName(PageTransport transport) {
  return transport == PageTransport::InProcess ? "InProcess" : "WebSocket";
}

std::unique_ptr<AgentPage> OpenAgentPage(PageTransport transport,
                                         AgentPage::DispatcherSetup setup) {
  // The in-process page calls setup only once, so a copy is enough. The WebSocket page keeps its
  // own for every connection it accepts.
  if (transport == PageTransport::InProcess)
    return std::make_unique<InProcessPage>(setup);
  return std::make_unique<WebSocketPage>(std::move(setup));
}

} // namespace pellion::test
