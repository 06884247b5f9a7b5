#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/Branding.h"
#include "core/Utils.h"
#include "platform/bluetooth/BTDevice.h"
#include "printing/files/JobFileInfo.h"
#include "printing/jobs/LodexPrinterParser.h"
#include "printing/printers/OSPrinters.h"
#include "server/SiteLists.h"
#include "support/LoopbackListener.h"
#include "support/SocatPty.h"
#include "support/TestSupport.h"

namespace pellion {
namespace {

using test::TempDir;

// A private home (for the site lists) and a job folder with one file.
class DevicePrintersTest : public ::testing::Test {
protected:
  // HOME points at a fresh temporary folder and the config folder is created under it, so whatever
  // AddSiteToList writes stays inside this test and every test starts with no allowed sites.
  void SetUp() override {
    InitBrandingValues();
    setenv("USER", "pellion-test", 1);
    setenv("HOME", home_.Path().c_str(), 1);
    std::filesystem::create_directories(GetHomeFolder() + GetConfigFolder());
    info_.Folder = folder_.Path() + "/";
    info_.FileName = "data.bin";
  }
  // Clears the injected Bluetooth connector, because its lambda captures a peer that lives on the
  // finished test's stack.
  void TearDown() override { SetBTConnector(nullptr); }

  void File(const std::string& content) { test::WriteFile(folder_ / "data.bin", content); }

  // Dereferences the created kind without a check, so it is only called with a type that
  // CreatePrinterKind accepts; PrinterKindsTest shows that unknown types return null.
  std::unique_ptr<TLodexPrinterParser> Kind(const Json& json, int copies) {
    auto kind = CreatePrinterKind(json);
    kind->Copies = copies;
    return kind;
  }

  // Returns the EAgent message, or an empty string when Print finishes. Any other exception
  // escapes and fails the test.
  std::string FailureOf(TLodexPrinterParser& kind) {
    try {
      kind.Print(info_, printer_);
    } catch (const EAgent& error) {
      return error.what();
    }
    return "";
  }

  TempDir home_{"home"};
  TempDir folder_{"job"};
  TJobFileGenericInfo info_;
  // The device kinds never touch the CUPS printer object.
  TCUPSPrinter printer_;
};

// Three copies of a file over 10 MiB must arrive back to back on one connection. Marking the first
// and last bytes catches a missing or reordered chunk at either end.
TEST_F(DevicePrintersTest, NetworkSendsTheFileOncePerCopyAcrossChunks) {
  test::LoopbackListener listener;
  AddSiteToList("127.0.0.1:" + std::to_string(listener.Port()), true);
  // 10 * 1024 * 1024 + 5 = 10485765 bytes, which is no whole multiple of any power-of-two chunk
  // size, so the last chunk sent is a partial one.
  std::string content(10 * 1024 * 1024 + 5, 'x');
  content[0] = 'A';
  content.back() = 'Z';
  File(content);
  // Both "ip" and "dns" are given; the Name check below shows that the kind uses the ip.
  auto kind = Kind(
      {{"type", 4}, {"ip", "127.0.0.1"}, {"dns", "ignored.invalid"}, {"port", listener.Port()}}, 3);
  EXPECT_EQ(FailureOf(*kind), "");
  EXPECT_EQ(kind->Name, "127.0.0.1:" + std::to_string(listener.Port()));
  auto received = listener.WaitForConnections(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_TRUE(received[0] == content + content + content);
}

// With zero copies the kind still opens one connection and closes it without writing anything. A
// dns-only target is allowed here through a wildcard port entry.
TEST_F(DevicePrintersTest, NetworkWithNoCopiesConnectsAndSendsNothing) {
  test::LoopbackListener listener;
  AddSiteToList("localhost:*", true);
  File("data");
  auto kind = Kind({{"type", 4}, {"dns", "localhost"}, {"port", listener.Port()}}, 0);
  EXPECT_EQ(FailureOf(*kind), "");
  auto received = listener.WaitForConnections(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], "");
}

// The same refusal text appears when the target is missing from the list and when it was added
// with false.
TEST_F(DevicePrintersTest, NetworkRefusals) {
  File("data");
  int closedPort = test::FreeLocalPort();
  std::string target = "127.0.0.1:" + std::to_string(closedPort);
  auto kind = Kind({{"type", 4}, {"ip", "127.0.0.1"}, {"port", closedPort}}, 1);
  EXPECT_EQ(FailureOf(*kind),
            "Cannot connect to `" + target + "` because it's not in the allow list.");
  AddSiteToList(target, false);
  EXPECT_EQ(FailureOf(*kind),
            "Cannot connect to `" + target + "` because it's not in the allow list.");
}

// The target is allowed but nothing listens on the port, so the connect error code is carried into
// the message.
TEST_F(DevicePrintersTest, NetworkClosedPort) {
  File("data");
  int closedPort = test::FreeLocalPort();
  AddSiteToList("127.0.0.1:" + std::to_string(closedPort), true);
  auto kind = Kind({{"type", 4}, {"ip", "127.0.0.1"}, {"port", closedPort}}, 1);
  EXPECT_EQ(FailureOf(*kind), "Could not connect to the network printer. Connection Error: 111");
}

// No data.bin is written. The test only requires some failure that is not wrapped in the network
// printer's message.
TEST_F(DevicePrintersTest, MissingFileFailsUnwrapped) {
  auto kind = Kind({{"type", 4}, {"ip", "127.0.0.1"}, {"port", 9}}, 1);
  std::string failure = FailureOf(*kind);
  EXPECT_NE(failure, "");
  EXPECT_EQ(failure.find("network printer"), std::string::npos) << failure;
}

// Serial settings that pass the construction checks in PrinterKindsTest; only the port varies
// between tests.
Json SerialJob(const std::string& port) {
  return {{"type", 3},         {"port", port}, {"baud_rate", 115200}, {"data_bits", 0},
          {"flow_control", 0}, {"parity", 2},  {"stop_bits", 2}};
}

// The bytes cycle through every value from 0 to 250, so a port that translated or dropped control
// bytes would change the data read back.
TEST_F(DevicePrintersTest, SerialWritesEveryCopyToThePort) {
  test::SocatPty pty;
  std::string content;
  for (int i = 0; i < 3000; ++i)
    content.push_back(static_cast<char>(i % 251));
  File(content);
  auto kind = Kind(SerialJob(pty.A()), 2);
  EXPECT_EQ(FailureOf(*kind), "");
  EXPECT_EQ(kind->Name, pty.A());
  // ReadB reads exactly two copies' worth (6000 bytes) from the other end of the pair.
  EXPECT_TRUE(pty.ReadB(2 * content.size()) == content + content);
}

TEST_F(DevicePrintersTest, SerialRefusesWhatIsNoSerialPort) {
  File("data");
  // A regular file and /dev/null both open fine but are not terminals, so both are refused with
  // the same text.
  for (const std::string& path : {folder_ / "data.bin", std::string("/dev/null")}) {
    auto kind = Kind(SerialJob(path), 1);
    EXPECT_EQ(FailureOf(*kind), path + " is not a serial port");
  }
  EXPECT_FALSE(std::filesystem::exists(folder_ / "never"));
  auto kind = Kind(SerialJob(folder_ / "never"), 1);
  // Type 3 builds a TSerialPrinter, and the cast relies on that. The short timeout keeps the wait
  // for a path that never appears to 300 ms.
  static_cast<TSerialPrinter&>(*kind).OpenTimeout = std::chrono::milliseconds(300);
  EXPECT_EQ(FailureOf(*kind), "Could not open port " + (folder_ / "never") + ". Timeout");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "never")) << "a port is never created";
}

// The parallel kind refuses every job, but it still records the port as its Name.
TEST_F(DevicePrintersTest, ParallelAlwaysRefuses) {
  File("data");
  auto kind = Kind({{"type", 2}, {"port", "LPT1"}}, 1);
  EXPECT_EQ(FailureOf(*kind),
            "Direct printing to LPT port is not supported. Use CUPS to install the LPT printer and "
            "then specify the assigned printer name instead of the LPT port number.");
  EXPECT_EQ(kind->Name, "LPT1");
}

// The device's end of a socketpair stands in for the RFCOMM socket; the test keeps the other.
struct BluetoothPeer {
  // The address the code under test asked to connect to, recorded by the injected connector.
  sockaddr_rc address{};
  int connects = 0;
  // The test's end of the socketpair; the destructor closes it.
  int fd = -1;
  ~BluetoothPeer() {
    if (fd >= 0)
      close(fd);
  }
  // Reads until read returns 0 or fails. It returns only once the device's end has been closed, so
  // it would block if the printer left its socket open.
  std::string ReadAll() {
    std::string data;
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
      data.append(buffer, static_cast<size_t>(got));
    return data;
  }
};

// The first print is refused before the connector is ever called. Once allowed, two copies go over
// a single connection.
TEST_F(DevicePrintersTest, BluetoothSendsEachCopyWhenAllowed) {
  File("label");
  BluetoothPeer peer;
  SetBTConnector([&](const sockaddr_rc& address, int&) {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    peer.address = address;
    ++peer.connects;
    peer.fd = ends[1];
    return ends[0];
  });
  auto kind = Kind({{"type", 6}, {"address", "00:1A:2B:3C:4D:5E"}, {"channel", 3}}, 2);
  EXPECT_EQ(FailureOf(*kind),
            "Error while printing to bluetooth printer. Details: Cannot connect to Bluetooth "
            "device (00:1A:2B:3C:4D:5E) because it's not in the allow list.");
  EXPECT_EQ(peer.connects, 0);
  AddSiteToList("00:1A:2B:3C:4D:5E", true);
  EXPECT_EQ(FailureOf(*kind), "");
  ASSERT_EQ(peer.connects, 1);
  // The textual address 00:1A:2B:3C:4D:5E must reach the socket address with its bytes reversed.
  const uint8_t leastSignificantFirst[] = {0x5E, 0x4D, 0x3C, 0x2B, 0x1A, 0x00};
  EXPECT_EQ(std::memcmp(&peer.address.rc_bdaddr, leastSignificantFirst, 6), 0);
  EXPECT_EQ(peer.address.rc_channel, 3);
  // The device was closed after the job: the peer reads everything, then the end.
  EXPECT_EQ(peer.ReadAll(), "labellabel");
}

// No connector is injected (TearDown cleared it), so a real RFCOMM connect is tried and fails.
// Only the prefix is checked because the socket error text depends on the host.
TEST_F(DevicePrintersTest, BluetoothWithoutRfcommReportsTheConnectFailure) {
  File("label");
  AddSiteToList("00:1A:2B:3C:4D:5E", true);
  auto kind = Kind({{"type", 6}, {"address", "00:1A:2B:3C:4D:5E"}, {"channel", 3}}, 1);
  std::string failure = FailureOf(*kind);
  EXPECT_EQ(failure.rfind("Error while printing to bluetooth printer. Details: Could not connect "
                          "to `00:1A:2B:3C:4D:5E` Channel `3` - Error at Socket: ",
                          0),
            0u)
      << failure;
}

} // namespace
} // namespace pellion
