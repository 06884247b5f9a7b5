#pragma once
// An in-process WebSocket connection for dispatcher and handler tests: records every frame the
// dispatcher sends and delivers messages through the connection's events.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/WebSocketConnection.h"

namespace pellion::test {

class FakeConnection : public IWebSocketConnection {
public:
  struct Frame {
    bool binary = false;
    std::string text;           // text frames
    std::vector<uint8_t> bytes; // binary frames
  };

  explicit FakeConnection(std::string origin = "https://shop.example.com")
      : origin_(std::move(origin)) {}

  void SendText(const std::string& text) override;
  void SendBinary(const std::vector<uint8_t>& bytes) override;
  std::string RequestPath() const override { return "/"; }
  std::string Origin() const override { return origin_; }
  int PeerPort() const override { return 40000; }
  // Never gone while open; each ask is counted (a handler asks between the steps of a long task).
  bool PeerGone() const override {
    ++peerGoneAsks_;
    return false;
  }
  // How often a handler has asked whether the page is gone.
  size_t PeerGoneAsks() const { return peerGoneAsks_; }

  // Runs the events as the connection thread would.
  void Deliver(const std::string& text);
  void Deliver(const std::vector<uint8_t>& bytes);
  // The connection ends: OnClose, then the events are dropped (releasing the dispatcher).
  void Close();

  std::vector<Frame> Frames();
  // The text frames only.
  std::vector<std::string> Texts();
  // Waits (generously) until at least `count` frames were sent; false on time-out.
  bool WaitForFrames(size_t count);
  void ClearFrames();

private:
  std::string origin_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  mutable std::atomic<size_t> peerGoneAsks_{0};
};

} // namespace pellion::test
