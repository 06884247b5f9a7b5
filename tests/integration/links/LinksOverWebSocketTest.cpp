// One page on a real wss connection holding a serial, a TCP and a Bluetooth link at once, with
// data both ways on each.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "LinkPage.h"
#include "platform/bluetooth/BTDevice.h"
#include "server/SiteLists.h"
#include "server/SubscriberManager.h"
#include "support/DispatchingServer.h"
#include "support/EchoServer.h"
#include "support/SocatPty.h"

namespace pellion::test {
namespace {

TEST(LinksOverWebSocket, APageHoldsThreeLinksWithDataBothWays) {
  SocatPty pty;
  EchoServer echo;
  int device = -1;
  // The Bluetooth link gets one end of a local socket pair instead of a real Bluetooth socket; the
  // test keeps the other end in `device` and plays the device on it.
  SetBTConnector([&](const sockaddr_rc&, int&) {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    device = ends[1];
    return ends[0];
  });
  {
    // The page lives in its own scope so that it, and with it its links, is gone before the
    // connector is reset and the device end closed below.
    WebSocketLinkPage page;
    // The TCP and Bluetooth requests are refused unless the allow list names their endpoints.
    AddSiteToList("127.0.0.1:" + std::to_string(echo.Port()), true);
    AddSiteToList("00:11:22:33:44:55", true);

    ASSERT_TRUE(page.Send("s", "serial",
                          {{"port", pty.A()},
                           {"baud_rate", 115200},
                           {"data_bits", 0},
                           {"flow_control", 0},
                           {"parity", 0},
                           {"stop_bits", 0}}));
    EXPECT_EQ(page.Next("s"), Reply("s", {{"result", "Open"}}));
    ASSERT_TRUE(page.Send("t", "tcp", {{"address", "127.0.0.1"}, {"port", echo.Port()}}));
    EXPECT_EQ(page.Next("t"), Reply("t", {{"result", "Connected"}}));
    ASSERT_TRUE(page.Send("b", "bt", {{"address", "00:11:22:33:44:55"}}));
    EXPECT_EQ(page.Next("b"), Reply("b", {{"result", "Connected"}}));

    // The TCP endpoint echoes, so its data comes back as a reply further down.
    ASSERT_TRUE(page.Send("s", "serial", {{"data", "to serial"}}));
    ASSERT_TRUE(page.Send("t", "tcp", {{"data", "to tcp"}}));
    ASSERT_TRUE(page.Send("b", "bt", {{"data", "to bt"}}));
    EXPECT_EQ(pty.ReadB(9), "to serial");
    char buffer[5] = {};
    ASSERT_EQ(read(device, buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), "to bt");

    // The line end matters: the serial link hands bytes over once a line is complete.
    pty.WriteB("from serial\n");
    ASSERT_EQ(write(device, "from bt", 7), 7);
    // Next keeps frames of other ids for later, so the replies of the three links may arrive in
    // any order.
    EXPECT_EQ(page.Next("s"), Reply("s", {{"data", "from serial\n"}}));
    EXPECT_EQ(page.Next("t"), Reply("t", {{"data", "to tcp"}}));
    EXPECT_EQ(page.Next("b"), Reply("b", {{"data", "from bt"}}));

    for (auto [id, type] :
         {std::pair{"s", "serial"}, std::pair{"t", "tcp"}, std::pair{"b", "bt"}}) {
      // Each link answers "close" with its closing reply alone.
      ASSERT_TRUE(page.Send(id, type, {{"close", true}}));
      EXPECT_EQ(page.Next(id), Closing(id));
    }
  }
  SetBTConnector(nullptr);
  close(device);
}

} // namespace
} // namespace pellion::test
