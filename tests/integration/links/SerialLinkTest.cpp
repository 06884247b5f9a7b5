// Serial links on a socat pty pair: the agent holds end A, the test plays the device on end B.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "LinkPage.h"
#include "devices/links/SerialHandler.h"
#include "platform/InputLimits.h"
#include "platform/serial/SerialPort.h"
#include "server/MessageTypes.h"
#include "server/SiteLists.h"
#include "server/SubscriberManager.h"
#include "support/DispatchingServer.h"
#include "support/EchoServer.h"
#include "support/Polling.h"
#include "support/SocatPty.h"

namespace pellion::test {
namespace {

Json SerialRequest(const std::string& port, Json changes = Json::object()) {
  Json data = {{"port", port},      {"baud_rate", 9600}, {"data_bits", 0},
               {"flow_control", 0}, {"parity", 0},       {"stop_bits", 0}};
  data.update(changes);
  return data;
}

// The terminal settings of a pty end as another process would read them.
termios SettingsOf(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  termios tty{};
  EXPECT_GE(fd, 0);
  EXPECT_EQ(tcgetattr(fd, &tty), 0);
  close(fd);
  return tty;
}

class SerialLink : public testing::Test {
protected:
  // Opens the link on end A and checks the answer.
  void Open(Json changes = Json::object()) {
    page_.Send("s", "serial", SerialRequest(pty_.A(), std::move(changes)));
    ASSERT_EQ(page_.WaitForFrames(1)[0], Reply("s", {{"result", "Open"}}));
    page_.ClearFrames();
  }

  SocatPty pty_;
  LinkPage page_;
};

TEST_F(SerialLink, ALineSplitAcrossTwoWritesGivesOneReplyWithBothLineEnds) {
  Open();
  ASSERT_TRUE(pty_.WriteB("weight: 12"));
  // The read thread has seen the first piece well before the second comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(page_.Frames().empty());
  ASSERT_TRUE(pty_.WriteB(" kg\r\n"));
  EXPECT_EQ(page_.WaitForFrames(1), std::vector<Json>{Reply("s", {{"data", "weight: 12 kg\r\n"}})});
}

TEST_F(SerialLink, TextGoesOutAsLatin1AndBytesComeBackAsTheirCodePoints) {
  Open();
  page_.Send("s", "serial", {{"data", "caf\xC3\xA9 \xE2\x82\xAC"}});
  EXPECT_EQ(pty_.ReadB(6), "caf\xE9 ?");
  ASSERT_TRUE(pty_.WriteB(std::string("\xE9\xFF\x00\n", 4)));
  EXPECT_EQ(page_.WaitForData("s", 4), std::string("\xC3\xA9\xC3\xBF\x00\n", 6));
}

TEST_F(SerialLink, SettingsReachTheTerminal) {
  Open({{"baud_rate", 19200},
        {"data_bits", 1},
        {"parity", 2},
        {"stop_bits", 2},
        {"flow_control", 2}});
  // A pty keeps eight data bits and no parity whatever it is told; the rest it keeps.
  termios tty = SettingsOf(pty_.A());
  EXPECT_EQ(cfgetospeed(&tty), static_cast<speed_t>(B19200));
  EXPECT_FALSE(tty.c_cflag & PARODD);
  EXPECT_TRUE(tty.c_cflag & CSTOPB);
  EXPECT_TRUE(tty.c_cflag & CRTSCTS);
  EXPECT_FALSE(tty.c_iflag & IXON);
}

TEST_F(SerialLink, MarkParityXonXoffAndARateWithoutItsOwnConstant) {
  Open({{"baud_rate", 250000}, {"parity", 3}, {"flow_control", 1}});
  termios tty = SettingsOf(pty_.A());
  EXPECT_TRUE(tty.c_cflag & CMSPAR);
  EXPECT_TRUE(tty.c_cflag & PARODD);
  EXPECT_TRUE(tty.c_iflag & IXON);
  EXPECT_TRUE(tty.c_iflag & IXOFF);
  EXPECT_FALSE(tty.c_cflag & CSTOPB);
  int fd = open(pty_.A().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_EQ(SerialPortSpeed(fd), 250000);
  close(fd);
}

TEST_F(SerialLink, ParametersThatAreMissingOrOutOfRange) {
  const char* invalid = "Serial Port required parameters were not specified or are invalid";
  Json cases[] = {
      {{"data_bits", nullptr}}, {{"flow_control", 3}}, {{"parity", 5}}, {{"stop_bits", -1}},
      {{"baud_rate", 0}},       {{"port", ""}},        {{"port", 7}},   {{"data_bits", "0"}},
  };
  int n = 0;
  for (const Json& change : cases) {
    std::string id = "p" + std::to_string(n++);
    Json data = SerialRequest(pty_.A());
    for (auto& [key, value] : change.items())
      if (value.is_null())
        data.erase(key);
      else
        data[key] = value;
    page_.ClearFrames();
    page_.Send(id, "serial", data);
    EXPECT_EQ(page_.Frames(), Refusal(id, invalid)) << change;
  }
}

TEST_F(SerialLink, WhatIsNoSerialPortIsRefusedAtOnce) {
  page_.Send("n", "serial", SerialRequest("/dev/null"));
  EXPECT_EQ(page_.Frames(), Refusal("n", "/dev/null is not a serial port"));
  page_.ClearFrames();
  const std::string& folder = page_.Home().Path();
  page_.Send("f", "serial", SerialRequest(folder));
  EXPECT_EQ(page_.Frames(), Refusal("f", folder + " is not a serial port"));
}

// The dispatcher makes serial handlers with a short time-out instead of three minutes.
void ShortOpenTimeout(LinkPage& page) {
  page.Dispatcher().TextHandlerFactory = [](const std::shared_ptr<SubscriberManager>& dispatcher,
                                            int code, const std::string& id, Json data) {
    auto handler = std::make_shared<TSerialHandler>(dispatcher, code, id, std::move(data));
    handler->OpenTimeout = std::chrono::milliseconds(300);
    return handler;
  };
}

TEST_F(SerialLink, TheOpeningTriesEndWithThePage) {
  std::string missing = page_.Home().Path() + "/ttyMissing";
  // Three minutes of tries unless the page's going ends them.
  std::thread request([&] { page_.Send("m", "serial", SerialRequest(missing)); });
  // The handler asks after each failed try whether the page is still there.
  EXPECT_TRUE(WaitUntil([&] { return page_.PageGoneAsks() > 0; }, std::chrono::seconds(60)));
  auto started = std::chrono::steady_clock::now();
  // What the connection's end does (its events stay: the request still runs in one).
  page_.Dispatcher().HandleConnectionClosed();
  request.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
}

TEST_F(SerialLink, APortALinkHoldsDoesNotOpenForAnother) {
  Open();
  ShortOpenTimeout(page_);
  page_.Send("second", "serial", SerialRequest(pty_.A()));
  EXPECT_EQ(page_.Frames(), Refusal("second", "Could not open the port " + pty_.A() + ". Timeout"));
  page_.ClearFrames();
  // The first link keeps every line.
  ASSERT_TRUE(pty_.WriteB("all of it\n"));
  EXPECT_EQ(page_.WaitForFrames(1), std::vector<Json>{Reply("s", {{"data", "all of it\n"}})});
  page_.Send("s", "serial", {{"close", true}});
  page_.ClearFrames();
  // Once let go, the port opens again.
  page_.Send("third", "serial", SerialRequest(pty_.A()));
  EXPECT_EQ(page_.Frames(), std::vector<Json>{Reply("third", {{"result", "Open"}})});
}

TEST_F(SerialLink, AWriteTheDeviceDoesNotTakeGivesUp) {
  Open();
  // The test never reads end B: the ptys and the relay between them fill up.
  ExpectAWriteNotTakenToGiveUp(page_, "s", "serial",
                               "Error while writing to " + pty_.A() + ": Connection timed out");
}

// The device end B as the device holds it, read or written by the test.
class DeviceEnd {
public:
  explicit DeviceEnd(const std::string& path)
      : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~DeviceEnd() {
    if (fd_ >= 0)
      close(fd_);
  }
  bool Opened() const { return fd_ >= 0; }
  bool Write(const std::string& bytes) {
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Reads at most `most` bytes of what has come (waiting for some); false once nothing came for
  // a long while after `writerDone` was set.
  bool ReadSome(std::string& into, size_t most, const std::atomic<bool>& writerDone) {
    char buffer[4096];
    for (;;) {
      pollfd reader{fd_, POLLIN, 0};
      bool done = writerDone;
      if (poll(&reader, 1, 2000) > 0) {
        ssize_t got = read(fd_, buffer, std::min(most, sizeof buffer));
        if (got > 0) {
          into.append(buffer, static_cast<size_t>(got));
          return true;
        }
      } else if (done) {
        return false;
      }
    }
  }

private:
  int fd_;
};

std::string Letters(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// A device that takes bytes about as fast as 115200 baud does (10 KB/s), or as the port's 9600
// baud (1 KB/s): a write of many times the stall wait goes out whole, since bytes keep leaving.
// A pty takes such a write in steps that lie further apart than the stall wait.
TEST_F(SerialLink, ASlowDeviceTakesAWriteOfManySecondsWhole) {
  constexpr size_t kTotal = 60 * 1024;
  Open();
  DeviceEnd device(pty_.B());
  ASSERT_TRUE(device.Opened());
  const std::string text = Letters(kTotal);
  for (auto pause : {std::chrono::milliseconds(100), std::chrono::milliseconds(1000)}) {
    SCOPED_TRACE("1 KiB every " + std::to_string(pause.count()) + " ms");
    std::atomic<bool> written{false};
    std::string arrived;
    std::thread reader([&] {
      // The pace of the device, not a wait for the agent.
      while (arrived.size() < kTotal && device.ReadSome(arrived, 1024, written))
        std::this_thread::sleep_for(pause);
    });
    page_.Send("s", "serial", {{"data", text}});
    written = true;
    reader.join();
    EXPECT_EQ(page_.Frames(), std::vector<Json>{});
    EXPECT_EQ(arrived.size(), kTotal);
    EXPECT_TRUE(arrived == text) << "the bytes came out of order";
  }
}

// With XON/XOFF a device that pauses (XOFF) for longer than kStalledWriteWait has not failed:
// the write waits and goes on after XON.
TEST_F(SerialLink, AWritePausedByXoffGoesOnAfterXon) {
  constexpr size_t kTotal = 64 * 1024;
  Open({{"flow_control", 1}});
  DeviceEnd device(pty_.B());
  ASSERT_TRUE(device.Opened());
  // The port handles what it receives in order: once the line after the XOFF has come, the port
  // is paused.
  ASSERT_TRUE(device.Write("\x13paused\n"));
  ASSERT_EQ(page_.WaitForFrames(1), std::vector<Json>{Reply("s", {{"data", "paused\n"}})});
  page_.ClearFrames();
  const std::string text = Letters(kTotal);
  std::atomic<bool> written{false};
  std::string arrived;
  // The write asks whether the page is gone each time it waits for the device.
  const size_t asksBefore = page_.PageGoneAsks();
  std::thread reader([&] {
    // The device's pause: from the write's first wait until it has waited longer than the stall
    // wait of a device without flow control and then looked at its stall again, twice (the
    // third ask comes after the second look).
    bool waited =
        WaitUntil([&] { return page_.PageGoneAsks() > asksBefore; }, std::chrono::seconds(60));
    if (waited) {
      std::this_thread::sleep_for(kStalledWriteWait);
      const size_t asked = page_.PageGoneAsks();
      waited =
          WaitUntil([&] { return page_.PageGoneAsks() >= asked + 3; }, std::chrono::seconds(60));
    }
    // (the XON goes in any case: without it a failed wait would hold the write for ever)
    EXPECT_TRUE(waited) << "the write did not wait for the device";
    ASSERT_TRUE(device.Write("\x11"));
    while (arrived.size() < kTotal && device.ReadSome(arrived, kTotal, written)) {
    }
  });
  page_.Send("s", "serial", {{"data", text}});
  written = true;
  reader.join();
  EXPECT_EQ(page_.Frames(), std::vector<Json>{});
  EXPECT_EQ(arrived.size(), kTotal);
  EXPECT_TRUE(arrived == text) << "the bytes came out of order";
}

TEST_F(SerialLink, APortThatNeverAppearsTimesOut) {
  std::string missing = page_.Home().Path() + "/ttyMissing";
  ShortOpenTimeout(page_);
  page_.Send("m", "serial", SerialRequest(missing));
  EXPECT_EQ(page_.Frames(), Refusal("m", "Could not open the port " + missing + ". Timeout"));
  EXPECT_FALSE(std::filesystem::exists(missing)) << "a port is never created";
}

// Records the modem-line calls; CTS reads low and DSR high.
class ModemLines : public ISerialModemLines {
public:
  void Set(int, SerialLine line, bool on) override {
    std::lock_guard lock(mutex_);
    calls_.push_back((line == SerialLine::Rts ? "rts=" : "dtr=") + std::to_string(on));
  }
  bool Get(int, SerialLine line) override { return line == SerialLine::Dsr; }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class SerialModemLines : public SerialLink {
protected:
  void SetUp() override { SetSerialModemLines(lines_); }
  void TearDown() override { SetSerialModemLines(nullptr); }
  std::shared_ptr<ModemLines> lines_ = std::make_shared<ModemLines>();
};

TEST_F(SerialModemLines, LinesAreSetAndReadWithoutFlowControl) {
  Open();
  page_.Send("s", "serial", {{"rts", true}, {"dtr", "false"}, {"cts", 1}, {"dsr", nullptr}});
  EXPECT_EQ(lines_->Calls(), (std::vector<std::string>{"rts=1", "dtr=0"}));
  EXPECT_EQ(page_.Frames(),
            (std::vector<Json>{Reply("s", {{"cts", false}}), Reply("s", {{"dsr", true}})}));
}

TEST_F(SerialModemLines, AValueThatIsNoBooleanEndsTheLineCommandsButNotTheData) {
  Open();
  page_.Send("s", "serial", {{"rts", nullptr}, {"dtr", true}, {"cts", true}, {"data", "ok"}});
  EXPECT_EQ(pty_.ReadB(2), "ok");
  EXPECT_TRUE(lines_->Calls().empty());
  EXPECT_TRUE(page_.Frames().empty());
}

TEST_F(SerialModemLines, AWordThatIsNoBooleanIsAnErrorReplyNotALostConnection) {
  Open();
  page_.Send("s", "serial", {{"rts", "maybe"}});
  EXPECT_EQ(page_.Frames(), Refusal("s", "'maybe' is not a valid boolean value"));
  // The page's connection still serves its requests.
  page_.ClearFrames();
  page_.Send("p", "ping", Json::object());
  EXPECT_EQ(page_.Frames().size(), 2u);
}

TEST_F(SerialModemLines, FlowControlLeavesTheLinesAlone) {
  Open({{"flow_control", 2}});
  page_.Send("s", "serial", {{"rts", true}, {"cts", true}});
  EXPECT_TRUE(lines_->Calls().empty());
  EXPECT_TRUE(page_.Frames().empty());
}

TEST_F(SerialLink, CloseOnlyClosesAndNothingFollows) {
  Open();
  int threads = ThreadCount();
  page_.Send("s", "serial", {{"close", true}, {"data", "never"}});
  EXPECT_EQ(page_.Frames(), std::vector<Json>{Closing("s")});
  EXPECT_EQ(pty_.ReadB(1, 500), "");
  // The port is closed at once: its read thread has ended.
  EXPECT_EQ(ThreadCount(), threads - 1);
  pty_.WriteB("late\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(page_.Frames(), std::vector<Json>{Closing("s")});
}

// A page that does not read while its device streams: the link stops reading the port at its
// bound, the ptys and the relay between them fill and the device stalls; once the page reads,
// every byte comes, in order.
TEST(SerialLinkOverWebSocket, ADeviceStreamingToAPageThatDoesNotReadIsHeldBack) {
  constexpr size_t kTotal = 64 * 1024 * 1024;
  SocatPty pty;
  WebSocketLinkPage page;
  ASSERT_TRUE(page.Send("s", "serial", SerialRequest(pty.A())));
  ASSERT_EQ(page.Receive(), Reply("s", {{"result", "Open"}}));
  int device = open(pty.B().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(device, 0);
  {
    PatternStream stream(device, kTotal);
    ExpectAStreamToWaitForThePage(
        page.Client(), "s", [&] { return stream.Sent(); }, kTotal);
  }
  close(device);
}

// Sends `total` bytes of writes to the link `id` in messages of 64 KiB, as a page that writes a
// large document piece by piece.
testing::AssertionResult WriteInPieces(WebSocketLinkPage& page, const std::string& id,
                                       size_t total) {
  constexpr size_t kPiece = 64 * 1024;
  for (size_t done = 0; done < total; done += kPiece)
    if (!page.Send(id, "serial", {{"data", std::string(std::min(kPiece, total - done), 'p')}}))
      return testing::AssertionFailure() << "a write was not sent";
  return testing::AssertionSuccess();
}

// A device paused by XOFF holds writes without end: "close" sent behind 8 MiB of them ends the
// link at once, with the closing reply alone, drops what waits and lets go of the port; after
// XON only what the ptys already held reaches the device.
TEST(SerialLinkOverWebSocket, CloseEndsWritesPausedByXoff) {
  constexpr size_t kQueued = 8 * 1024 * 1024;
  SocatPty pty;
  WebSocketLinkPage page;
  ASSERT_TRUE(page.Send("s", "serial", SerialRequest(pty.A(), {{"flow_control", 1}})));
  ASSERT_EQ(page.Receive(), Reply("s", {{"result", "Open"}}));
  ASSERT_TRUE(pty.WriteB("\x13paused\n"));
  ASSERT_EQ(page.Receive(), Reply("s", {{"data", "paused\n"}}));
  ASSERT_TRUE(WriteInPieces(page, "s", kQueued));
  ASSERT_TRUE(page.Send("s", "serial", {{"close", true}}));
  EXPECT_EQ(page.Receive(), Closing("s")) << "the writes still wait for XON";
  ASSERT_TRUE(page.Send("s2", "serial", SerialRequest(pty.A())));
  EXPECT_EQ(page.Receive(), Reply("s2", {{"result", "Open"}}));
  ASSERT_TRUE(pty.WriteB("\x11"));
  EXPECT_LT(pty.ReadB(kQueued, 2000).size(), size_t(1024 * 1024));
}

// Five links held by XOFF with 1.9 MB of writes each (more than the page may have on its way
// altogether): the page's going is seen all the same, and ends them at once: their threads end,
// and after XON not one of their devices gets more than the ptys already held.
TEST(SerialLinkOverWebSocket, APageThatGoesEndsLinksThatHoldItsWrites) {
  constexpr int kLinks = 5;
  constexpr size_t kQueued = 1900 * 1000;
  std::vector<std::unique_ptr<SocatPty>> ptys;
  auto page = std::make_unique<WebSocketLinkPage>();
  const int before = ThreadCount();
  for (int i = 0; i < kLinks; ++i) {
    ptys.push_back(std::make_unique<SocatPty>());
    const std::string id = "x" + std::to_string(i);
    ASSERT_TRUE(page->Send(id, "serial", SerialRequest(ptys.back()->A(), {{"flow_control", 1}})));
    ASSERT_EQ(page->Next(id), Reply(id, {{"result", "Open"}}));
    ASSERT_TRUE(ptys.back()->WriteB("\x13paused\n"));
    ASSERT_EQ(page->Next(id), Reply(id, {{"data", "paused\n"}}));
    ASSERT_TRUE(WriteInPieces(*page, id, kQueued));
  }
  // The last write has been taken once the page's ping behind it is answered.
  std::vector<Json> pong = page->Ask("p", "ping", Json::object());
  ASSERT_FALSE(pong.empty());
  EXPECT_EQ(pong.back(), Closing("p"));
  page->Client().Client().Reset();
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() < before; }, std::chrono::seconds(60)))
      << ThreadCount() - before << " threads more than before the links";
  for (auto& pty : ptys) {
    ASSERT_TRUE(pty->WriteB("\x11"));
    EXPECT_LT(pty->ReadB(kQueued, 1000).size(), size_t(256 * 1024));
  }
  page.reset();
}

// A device paused by XOFF with a write of the page waiting for it holds its own link only: the
// page's pings are answered during the pause, and its other links open, carry data and close;
// after XON the waiting write goes out whole.
TEST(SerialLinkOverWebSocket, AWritePausedByXoffHoldsOnlyItsLink) {
  constexpr size_t kTotal = 50 * 1024;
  constexpr int kReplyWaitMs = 60000;
  SocatPty pty;
  EchoServer echo;
  WebSocketLinkPage page;
  AddSiteToList("127.0.0.1:" + std::to_string(echo.Port()), true);
  ASSERT_TRUE(page.Send("s", "serial", SerialRequest(pty.A(), {{"flow_control", 1}})));
  ASSERT_EQ(page.Receive(), Reply("s", {{"result", "Open"}}));
  ASSERT_TRUE(pty.WriteB("\x13paused\n"));
  ASSERT_EQ(page.Receive(), Reply("s", {{"data", "paused\n"}}));
  const std::string text = Letters(kTotal);
  ASSERT_TRUE(page.Send("s", "serial", {{"data", text}}));

  // During the pause: a ping, and a link that opens, echoes and closes.
  ASSERT_TRUE(page.Send("p", "ping", Json::object()));
  ASSERT_TRUE(page.Send("t", "tcp", {{"address", "127.0.0.1"}, {"port", echo.Port()}}));
  ASSERT_TRUE(page.Send("t", "tcp", {{"data", "echoed meanwhile"}}));
  std::vector<Json> frames;
  while (frames.size() < 4) {
    Json frame = page.Receive(kReplyWaitMs);
    if (frame.is_null())
      break;
    frames.push_back(frame);
  }
  ASSERT_EQ(frames.size(), 4u) << "the page waited for the paused write";
  EXPECT_EQ(frames[0].value("id", ""), "p");
  EXPECT_EQ(frames[1], Closing("p"));
  EXPECT_EQ(frames[2], Reply("t", {{"result", "Connected"}}));
  EXPECT_EQ(frames[3], Reply("t", {{"data", "echoed meanwhile"}}));
  ASSERT_TRUE(page.Send("t", "tcp", {{"close", true}}));
  EXPECT_EQ(page.Receive(kReplyWaitMs), Closing("t"));

  ASSERT_TRUE(pty.WriteB("\x11"));
  std::string arrived = pty.ReadB(kTotal, kReplyWaitMs);
  EXPECT_EQ(arrived.size(), kTotal);
  EXPECT_TRUE(arrived == text) << "the bytes came out of order";
  // Nothing went wrong with the serial link meanwhile: it answers as before.
  std::vector<Json> after = page.Ask("q", "ping", Json::object(), kReplyWaitMs);
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), Closing("q"));
}

} // namespace
} // namespace pellion::test
