/*
 * Drives the link handlers as a page would, in two ways: LinkPage delivers frames straight to a
 * subscriber manager through a fake connection on its own main-thread loop, and WebSocketLinkPage
 * talks to a dispatching server over a real WebSocket. Each request is an envelope of id, type and
 * the data encoded as a JSON string. Free helpers build the expected error, message and closing
 * frames, pull payloads out of frames, and run a device that streams a known pattern so a test can
 * check that the link holds it back and then delivers it in order.
 */
#include "LinkPage.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "app/HandlerTable.h"
#include "platform/MainThread.h"
#include "server/SubscriberManager.h"
#include "support/DispatchingServer.h"
#include "support/Polling.h"

namespace pellion::test {

LinkPage::LinkPage()
    : mainThread_(std::make_shared<LoopMainThread>()),
      connection_(std::make_shared<FakeConnection>()) {
  // The main thread must be installed before the subscriber manager is created.
  SetMainThread(mainThread_);
  dispatcher_ = TSubscriberManager::Create(nullptr, nullptr, connection_, CreateHandlerRouter());
}

LinkPage::~LinkPage() {
  // The connection and dispatcher go first, then the loop is stopped and the main thread cleared,
  // the reverse of the constructor.
  Close();
  mainThread_->Stop();
  SetMainThread(nullptr);
}

void LinkPage::Send(const std::string& id, const std::string& type, const Json& data) {
  // data is encoded a second time as a string, so the frame's "data" field is JSON text, not an
  // object.
  connection_->Deliver(WriteJson(Json{{"id", id}, {"type", type}, {"data", WriteJson(data)}}));
}

std::vector<Json> LinkPage::Frames() {
  std::vector<Json> frames;
  for (const std::string& text : connection_->Texts())
    frames.push_back(Json::parse(text));
  return frames;
}

std::vector<Json> LinkPage::WaitForFrames(size_t count) {
  connection_->WaitForFrames(count);
  return Frames();
}

std::string LinkPage::WaitForData(const std::string& id, size_t size) {
  std::string all;
  // Rebuilds the concatenation from every frame on each poll, so repeated calls never
  // double-count.
  auto complete = [&] {
    all.clear();
    size_t characters = 0;
    for (const std::string& piece : DataOf(Frames(), id))
      all += piece;
    for (unsigned char c : all)
      characters += (c & 0xC0) != 0x80;
    return characters >= size;
  };
  // After 60 seconds whatever arrived is returned, possibly shorter than asked.
  WaitUntil(complete, std::chrono::seconds(60));
  return all;
}

void LinkPage::Close() {
  // Close runs again from the destructor; the empty dispatcher makes the second call a no-op.
  if (!dispatcher_)
    return;
  connection_->Close();
  dispatcher_.reset();
}

WebSocketLinkPage::WebSocketLinkPage() : router_(CreateHandlerRouter()) {
  // The router is copied into the callback so every dispatcher the server creates routes to this
  // same router.
  auto router = router_;
  server_ = std::make_unique<DispatchingServer>(
      [router](TSubscriberManager& dispatcher) { dispatcher.RouteTo(router); });
  page_ = std::make_unique<PageClient>(server_->Port());
}

WebSocketLinkPage::~WebSocketLinkPage() {
  // The client goes first, before the server it is connected to.
  page_.reset();
  server_.reset();
}

bool WebSocketLinkPage::Send(const std::string& id, const std::string& type, const Json& data) {
  return page_->Client().SendText(
      WriteJson(Json{{"id", id}, {"type", type}, {"data", WriteJson(data)}}));
}

Json WebSocketLinkPage::Receive(int timeoutMs) {
  // Frames set aside by Next are handed out first, oldest first.
  if (!kept_.empty()) {
    Json frame = kept_.front();
    kept_.erase(kept_.begin());
    return frame;
  }
  auto text = page_->Client().Receive(timeoutMs);
  return text ? Json::parse(*text) : Json();
}

// Returns the next frame with this id, first from frames set aside, otherwise reading on and
// keeping any frame for another id; null when a read times out.
Json WebSocketLinkPage::Next(const std::string& id, int timeoutMs) {
  for (auto it = kept_.begin(); it != kept_.end(); ++it)
    if (it->value("id", "") == id) {
      Json frame = *it;
      kept_.erase(it);
      return frame;
    }
  while (auto text = page_->Client().Receive(timeoutMs)) {
    Json frame = Json::parse(*text);
    if (frame.value("id", "") == id)
      return frame;
    kept_.push_back(frame);
  }
  return nullptr;
}

std::vector<Json> WebSocketLinkPage::Ask(const std::string& id, const std::string& type,
                                         const Json& data, int timeoutMs) {
  std::vector<Json> frames;
  if (!Send(id, type, data))
    return frames;
  // Collects frames until one marked "last" or a timeout; empty when the send itself fails.
  for (Json frame = Next(id, timeoutMs); !frame.is_null(); frame = Next(id, timeoutMs)) {
    frames.push_back(frame);
    if (frame.value("last", false))
      break;
  }
  return frames;
}

void ExpectAWriteNotTakenToGiveUp(LinkPage& page, const std::string& id, const std::string& type,
                                  const std::string& failure) {
  page.ClearFrames();
  // 16 MiB is more than the device's socket can take while it never reads, so the link's writer
  // must stall.
  page.Send(id, type, {{"data", std::string(16 * 1024 * 1024, 'x')}});
  // The link's writer gives up once the stall wait has passed after the last byte left, or would
  // have at a serial port's speed: long after the page's message was taken.
  WaitUntil([&] { return page.Frames().size() >= 2; }, std::chrono::minutes(5));
  EXPECT_EQ(page.Frames(), Refusal(id, failure));
  page.ClearFrames();
  // A ping still answered with a closing frame shows the dispatcher survived the failed write.
  page.Send("p", "ping", Json::object());
  EXPECT_EQ(page.Frames().back(), Closing("p"));
}

std::vector<Json> Refusal(const std::string& id, const std::string& text) {
  return {Json{{"id", id}, {"type", "error"}, {"data", text}}, Closing(id)};
}

Json Reply(const std::string& id, const Json& data) {
  return Json{{"id", id}, {"type", "message"}, {"data", data}};
}

Json Closing(const std::string& id) {
  return Json{{"id", id}, {"type", "message"}, {"last", true}};
}

// Only frames whose data is an object carrying "data" are taken, so error and closing frames add
// nothing.
std::vector<std::string> DataOf(const std::vector<Json>& frames, const std::string& id) {
  std::vector<std::string> data;
  for (const Json& frame : frames)
    if (frame.value("id", "") == id && frame.contains("data") && frame["data"].is_object() &&
        frame["data"].contains("data"))
      data.push_back(frame["data"]["data"].get<std::string>());
  return data;
}

char StreamPatternAt(size_t i) {
  // Byte i is a letter cycling from 'a' every 26 bytes, except each 64th byte (i = 63, 127, ...)
  // is a newline; i = 62 gives 'k'.
  return i % 64 == 63 ? '\n' : static_cast<char>('a' + i % 26);
}

void WritePattern(int fd, size_t total, std::atomic<size_t>& sent, const std::atomic<bool>& stop) {
  std::string chunk(64 * 1024, '\0');
  while (sent < total && !stop) {
    // The chunk is regenerated from the current offset, so after a partial write the next write
    // continues the pattern exactly.
    size_t size = std::min(chunk.size(), total - sent);
    for (size_t i = 0; i < size; ++i)
      chunk[i] = StreamPatternAt(sent + i);
    ssize_t done = write(fd, chunk.data(), size);
    if (done > 0) {
      sent += static_cast<size_t>(done);
    } else if (done < 0 && errno != EAGAIN && errno != EINTR) {
      return;
    } else {
      pollfd writer{fd, POLLOUT, 0};
      poll(&writer, 1, 50);
    }
  }
}

PatternStream::PatternStream(int fd, size_t total)
    : writer_([this, fd, total] { WritePattern(fd, total, sent_, stop_); }) {}

PatternStream::~PatternStream() {
  // stop_ makes the writer loop exit within one poll, so the join cannot wait for all bytes to go.
  stop_ = true;
  writer_.join();
}

size_t WaitForTheDevicesToStall(const std::function<size_t()>& sent, size_t farAbove) {
  size_t last = 0;
  // Samples once a second for up to 120 seconds; a count unchanged and nonzero means the device is
  // blocked, and reaching farAbove ends the wait as well.
  for (int second = 0; second < 120; ++second) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    size_t now = sent();
    if ((now == last && now > 0) || now >= farAbove)
      break;
    last = now;
  }
  testing::Test::RecordProperty("stalled_after_bytes", std::to_string(sent()));
  return sent();
}

void ExpectAStreamToWaitForThePage(PageClient& page, const std::string& id,
                                   const std::function<size_t()>& sent, size_t total) {
  // Far above the link's bound and what the sockets between the device and the page hold.
  constexpr size_t kFarAboveTheBound = 40 * 1024 * 1024;
  size_t stalled = WaitForTheDevicesToStall(sent, kFarAboveTheBound);
  EXPECT_LT(stalled, kFarAboveTheBound) << "the device stalled at " << stalled;
  size_t received = 0;
  bool inOrder = true;
  // Each receive may wait 60 seconds; frames for other ids or without a payload are skipped.
  while (received < total) {
    auto text = page.Client().Receive(60000);
    ASSERT_TRUE(text) << "after " << received << " bytes";
    Json frame = Json::parse(*text);
    if (frame.value("id", "") != id || !frame["data"].is_object() ||
        !frame["data"].contains("data"))
      continue;
    const std::string& data = frame["data"]["data"].get_ref<const std::string&>();
    // Each byte is checked against the pattern at its stream offset; after the first mismatch
    // checking stops but bytes are still counted.
    for (size_t i = 0; i < data.size() && inOrder; ++i)
      inOrder = data[i] == StreamPatternAt(received + i);
    received += data.size();
  }
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(sent(), total);
}

int ThreadCount() {
  int count = 0;
  // Each thread of the process is one entry under /proc/self/task; "." and ".." are skipped, and 0
  // is returned if the directory cannot be opened.
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

} // namespace pellion::test
