// Bluetooth links through the RFCOMM client's connector seam: the device's end of a socketpair
// stands in for the RFCOMM socket, the test plays the device on the other end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "LinkPage.h"
#include "platform/bluetooth/BTDevice.h"
#include "server/SiteLists.h"
#include "server/SubscriberManager.h"
#include "support/DispatchingServer.h"
#include "support/Polling.h"

namespace pellion::test {
namespace {

// The one address the allow list is given in Open; any other address is refused.
constexpr const char* kAddress = "00:11:22:33:44:55";

// Each test gets a fresh page, and every RFCOMM connect the link makes is answered by a socketpair
// whose far end the test reads and writes as the device.
class BTLink : public testing::Test {
protected:
  void SetUp() override {
    // The connector records the peer address the link built and hands the link one socketpair end
    // in place of a real RFCOMM socket.
    SetBTConnector([this](const sockaddr_rc& peer, int&) {
      int ends[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
      peer_ = peer;
      // Kept so the test can play the device; closed in TearDown unless a test has already closed
      // it and set it back to -1.
      device_ = ends[1];
      return ends[0];
    });
  }
  void TearDown() override {
    SetBTConnector(nullptr);
    if (device_ >= 0)
      close(device_);
  }
  // Adds the address to the allow list first, since an address not on it is refused; the link must
  // answer a single "Connected" reply before a test goes on.
  void Open(Json request = {{"address", kAddress}}) {
    AddSiteToList(kAddress, true);
    page_.Send("b", "bt", request);
    ASSERT_EQ(page_.Frames(), std::vector<Json>{Reply("b", {{"result", "Connected"}})});
    page_.ClearFrames();
  }
  // Loops because a stream read may return fewer bytes than asked; stops early at end of stream or
  // error, so a closed peer yields a shorter string, "" when nothing came.
  std::string ReadDevice(size_t size) {
    std::string data(size, '\0');
    size_t done = 0;
    while (done < size) {
      ssize_t got = read(device_, data.data() + done, size - done);
      if (got <= 0)
        break;
      done += static_cast<size_t>(got);
    }
    data.resize(done);
    return data;
  }
  void WriteDevice(const std::string& bytes) {
    ASSERT_EQ(write(device_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  LinkPage page_;
  sockaddr_rc peer_{};
  int device_ = -1;
};

TEST_F(BTLink, ConnectsToTheAddressAndChannelAsTheSocketAddressHasThem) {
  Open({{"address", kAddress}, {"channel", 3}});
  // The socket address holds the Bluetooth address least significant byte first: 00:11:22:33:44:55
  // becomes 55 44 33 22 11 00.
  const uint8_t leastSignificantFirst[] = {0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
  EXPECT_EQ(peer_.rc_family, AF_BLUETOOTH);
  EXPECT_EQ(std::memcmp(&peer_.rc_bdaddr, leastSignificantFirst, 6), 0);
  EXPECT_EQ(peer_.rc_channel, 3);
}

TEST_F(BTLink, AWriteTheDeviceDoesNotTakeGivesUp) {
  Open();
  // The device never reads.
  ExpectAWriteNotTakenToGiveUp(page_, "b", "bt", "Error at Send: 110");
}

TEST_F(BTLink, DataGoesBothWaysOneReplyPerReceive) {
  Open();
  page_.Send("b", "bt", {{"data", "print \xC3\xA9"}});
  // "print " is 6 bytes and the UTF-8 é is 2, so 8 bytes reach the device.
  EXPECT_EQ(ReadDevice(8), "print \xC3\xA9");
  WriteDevice("first");
  ASSERT_EQ(page_.WaitForData("b", 5), "first");
  // The device's raw byte 0xE9 arrives at the page as the character é, encoded C3 A9, and the NUL
  // is kept; WaitForData counts characters, so 5 + 2 = 7.
  WriteDevice(std::string("\xE9\x00", 2));
  EXPECT_EQ(page_.WaitForData("b", 7), std::string("first\xC3\xA9\x00", 8));
  EXPECT_EQ(DataOf(page_.Frames(), "b"),
            (std::vector<std::string>{"first", std::string("\xC3\xA9\x00", 3)}));
}

TEST_F(BTLink, TheRemoteClosingEndsTheReceiveThread) {
  // Opening starts exactly one receive thread; closing the device's end must make it exit, which
  // is checked by the process thread count returning to this value.
  int before = ThreadCount();
  Open();
  EXPECT_EQ(ThreadCount(), before + 1);
  close(device_);
  device_ = -1;
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == before; }, std::chrono::seconds(60)));
  EXPECT_TRUE(page_.Frames().empty());
  // A write to the closed connection is an error reply that ends the link, nothing worse.
  page_.Send("b", "bt", {{"data", "x"}});
  std::vector<Json> frames = page_.WaitForFrames(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]["type"], "error");
  EXPECT_EQ(frames[0]["data"], "Error at Send: " + std::to_string(EPIPE));
  EXPECT_EQ(frames[1], Closing("b"));
}

TEST_F(BTLink, CloseGivesOnlyTheClosingReply) {
  Open();
  page_.Send("b", "bt", {{"close", true}, {"data", "never"}});
  EXPECT_EQ(page_.Frames(), std::vector<Json>{Closing("b")});
  // read returns 0 at end of stream, so ReadDevice gives "" once the link has closed its end.
  EXPECT_EQ(ReadDevice(1), "") << "the device sees the end of the stream";
}

TEST_F(BTLink, Refusals) {
  const char* invalid = "Bluetooth Comm required parameters were not specified or are invalid";
  struct Case {
    Json data;
    std::string text;
  } cases[] = {
      {{{"channel", 1}}, invalid},
      {{{"address", kAddress}, {"channel", -1}}, invalid},
      {{{"address", "AA:BB:CC:DD:EE:FF"}},
       "Cannot connect to Bluetooth device (AA:BB:CC:DD:EE:FF) because it's not in the allow "
       "list."},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A distinct id per case (r0, r1, r2) keeps each refusal's frames apart.
    std::string id = "r" + std::to_string(n++);
    page_.ClearFrames();
    page_.Send(id, "bt", c.data);
    EXPECT_EQ(page_.Frames(), Refusal(id, c.text)) << c.data;
  }
}

// No connector is set here, so the link opens a real RFCOMM socket; the expected error is computed
// the same way from this kernel.
TEST(BTLinkWithoutSeam, TheOpenFailureIsTheKernelsAnswer) {
  LinkPage page;
  AddSiteToList(kAddress, true);
  // What this kernel answers for an RFCOMM socket.
  int error = 0;
  int fd = socket(AF_BLUETOOTH, SOCK_STREAM, BTPROTO_RFCOMM);
  if (fd < 0) {
    error = errno;
  } else {
    sockaddr_rc peer{AF_BLUETOOTH, {{0x55, 0x44, 0x33, 0x22, 0x11, 0x00}}, 0};
    // If socket succeeds, the errno of connect is taken instead, or 0 when connect succeeds.
    error = connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0 ? 0 : errno;
    close(fd);
  }
  page.Send("k", "bt", {{"address", kAddress}, {"channel", 0}});
  EXPECT_EQ(page.Frames(),
            Refusal("k", std::string("Could not connect to `") + kAddress +
                             "` Channel `0` - Error at Socket: " + std::to_string(error)));
}

// The device's end of each connection the link makes: a non-blocking socketpair end.
class PairedDevice {
public:
  // Unlike the fixture's connector, the device end is made non-blocking so the pattern writer sees
  // EAGAIN when the link stops receiving, instead of blocking.
  PairedDevice() {
    SetBTConnector([this](const sockaddr_rc&, int&) {
      int ends[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
      fcntl(ends[1], F_SETFL, O_NONBLOCK);
      device_ = ends[1];
      return ends[0];
    });
  }
  ~PairedDevice() {
    SetBTConnector(nullptr);
    if (device_ >= 0)
      close(device_);
  }
  int Fd() const { return device_; }

private:
  // Atomic because the connector runs while the test thread polls Fd until it turns non-negative.
  std::atomic<int> device_{-1};
};

// A page that does not read while its device streams: the link stops receiving at its bound,
// the device stalls; once the page reads, every byte comes, in order.
TEST(BTLinkOverWebSocket, ADeviceStreamingToAPageThatDoesNotReadIsHeldBack) {
  // 64 MiB is well above the 40 MiB that ExpectAStreamToWaitForThePage treats as far above the
  // link's bound.
  constexpr size_t kTotal = 64 * 1024 * 1024;
  PairedDevice device;
  WebSocketLinkPage page;
  AddSiteToList(kAddress, true);
  ASSERT_TRUE(page.Send("b", "bt", {{"address", kAddress}, {"receive_buffer_size", 65536}}));
  // The connector runs after Send returns, so the test waits until the device end exists before
  // streaming into it.
  ASSERT_TRUE(WaitUntil([&] { return device.Fd() >= 0; }, std::chrono::seconds(60)));
  PatternStream stream(device.Fd(), kTotal);
  ExpectAStreamToWaitForThePage(
      page.Client(), "b", [&] { return stream.Sent(); }, kTotal);
}

// An unopened device refuses to send with EBTDevice, reports socket -1, and Close does nothing.
TEST(BTDevice, NeverOpened) {
  TBTDevice device;
  try {
    device.SendText("x");
    FAIL() << "sent on a device that was never opened";
  } catch (const EBTDevice& error) {
    EXPECT_STREQ(error.what(), "Bluetooth comm is not open.");
  }
  EXPECT_EQ(device.Socket(), -1);
  device.Close(); // nothing to close
}

} // namespace
} // namespace pellion::test
