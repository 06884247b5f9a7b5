// The owner of the other end of a local connection, from the kernel's connection tables: the
// whole connection must match, in the IPv4 and in the IPv6 table.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/SocketUtils.h"

using namespace pellion;

namespace {

constexpr const char* kHeader = "  sl  local_address rem_address   st tx_queue rx_queue tr "
                                "tm->when retrnsmt   uid  timeout inode\n";

// One table line; addresses as the kernel prints them.
std::string Line(const std::string& local, const std::string& remote, const std::string& state,
                 const std::string& uid) {
  return "   0: " + local + " " + remote + " " + state +
         " 00000000:00000000 00:00000000 00000000  " + uid + "        0 4242 1 0000000000000000 " +
         "20 4 30 10 -1\n";
}

TEST(OwnerLookup, MatchesTheWholeEstablishedConnection) {
  // The page's end 127.0.0.1:40000 (9C40), our end 127.0.0.1:8080 (1F90).
  const TcpEndpoint peer = TcpEndpoint::FromIPv4(0x7F000001, 40000);
  const TcpEndpoint local = TcpEndpoint::FromIPv4(0x7F000001, 8080);
  const std::string pageEnd = "0100007F:9C40";
  const std::string ourEnd = "0100007F:1F90";
  const std::string mappedPageEnd = "0000000000000000FFFF00000100007F:9C40";
  const std::string mappedOurEnd = "0000000000000000FFFF00000100007F:1F90";
  struct Case {
    const char* what;
    std::string table;
    std::optional<uint32_t> uid;
  };
  const Case cases[] = {
      {"the connection", Line(pageEnd, ourEnd, "01", "1000"), 1000},
      {"the same port towards another destination comes first",
       Line(pageEnd, "0100007F:01BB", "01", "1111") + Line(pageEnd, ourEnd, "01", "2222"), 2222},
      {"the same port on another address comes first",
       Line("0200007F:9C40", ourEnd, "01", "1111") + Line(pageEnd, ourEnd, "01", "2222"), 2222},
      {"our own end of it is not the page's",
       Line(ourEnd, pageEnd, "01", "0") + Line(pageEnd, ourEnd, "01", "1000"), 1000},
      {"only a closing entry", Line(pageEnd, ourEnd, "06", "1000"), std::nullopt},
      {"IPv6 table, mapped address", Line(mappedPageEnd, mappedOurEnd, "01", "3000"), 3000},
      {"IPv6 loopback is another address",
       Line("00000000000000000000000001000000:9C40", mappedOurEnd, "01", "3000"), std::nullopt},
      {"a short line", "   0: " + pageEnd + " " + ourEnd + " 01 0:0 0:0 0 1000\n", std::nullopt},
      {"a uid that is no number", Line(pageEnd, ourEnd, "01", "x1"), std::nullopt},
      {"a port of three digits", Line("0100007F:C40", ourEnd, "01", "1000"), std::nullopt},
      {"nothing but the header", "", std::nullopt},
  };
  for (const auto& item : cases) {
    uint32_t uid = 0;
    bool found = TSocketJSONHelper::FindUidInProcNetTcp(kHeader + item.table, peer, local, uid);
    EXPECT_EQ(found ? std::optional<uint32_t>(uid) : std::nullopt, item.uid) << item.what;
  }
  // The header line is never read as an entry.
  uint32_t uid = 0;
  EXPECT_FALSE(TSocketJSONHelper::FindUidInProcNetTcp(Line(pageEnd, ourEnd, "01", "1000"), peer,
                                                      local, uid));
}

// A live connection to a listener of ours, from an IPv4 and from an IPv6 socket: the client end
// is found in /proc/net/tcp or /proc/net/tcp6 and belongs to this process's user.
TEST(OwnerLookup, FindsTheUserOfALiveConnectionInBothTables) {
  TcpSocket listener;
  ASSERT_TRUE(listener.Bind(0, false));
  ASSERT_TRUE(listener.Listen());
  for (int family : {AF_INET, AF_INET6}) {
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    int rc = -1;
    if (family == AF_INET) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(listener.LocalPort()));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(static_cast<uint16_t>(listener.LocalPort()));
      inet_pton(AF_INET6, "::ffff:127.0.0.1", &address.sin6_addr);
      rc = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (rc != 0 && family == AF_INET6) {
      close(fd);
      continue; // no IPv6 on this machine
    }
    ASSERT_EQ(rc, 0) << family;
    auto accepted = listener.Accept(10000);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(TSocketJSONHelper::GetUidTextOfConnection(accepted->PeerEndpoint(),
                                                        accepted->LocalEndpoint()),
              std::to_string(getuid()))
        << family;
    // Another port on the page's side names no connection.
    TcpEndpoint elsewhere = accepted->PeerEndpoint();
    elsewhere.port = static_cast<uint16_t>(elsewhere.port ^ 1);
    EXPECT_EQ(TSocketJSONHelper::GetUidTextOfConnection(elsewhere, accepted->LocalEndpoint()), "")
        << family;
    close(fd);
  }
}

} // namespace
