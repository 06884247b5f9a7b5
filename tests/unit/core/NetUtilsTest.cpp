/*
 * Checks how a MAC address is picked out of `ip addr` style listings, and that the live lookup
 * agrees with the system's own link listing. The table test builds synthetic listings from a fixed
 * loopback block and Interface blocks, so each parser rule on state, interface name, header
 * numbering and line breaks is pinned by one case. The second test needs /bin/ip and skips when
 * the machine has no qualifying interface up.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/NetUtils.h"
#include "platform/Process.h"

using namespace pellion;

namespace {

// A loopback block laid out as ip prints it, ending with an inet6 entry; every case that starts
// with it expects the address of the interface that follows, so its link/loopback line is never
// the result.
const char* const kLoopback =
    "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN group default qlen 1000\n"
    "    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00\n"
    "    inet 127.0.0.1/8 scope host lo\n"
    "       valid_lft forever preferred_lft forever\n"
    "    inet6 ::1/128 scope host \n"
    "       valid_lft forever preferred_lft forever\n";

// The same loopback block cut after its inet entry, so the next interface header follows an IPv4
// validity line directly.
const char* const kLoopbackWithoutIPv6 =
    "1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN group default qlen 1000\n"
    "    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00\n"
    "    inet 127.0.0.1/8 scope host lo\n"
    "       valid_lft forever preferred_lft forever\n";

std::string Interface(const std::string& number, const std::string& name, const std::string& state,
                      const std::string& mac, int ipv4Count = 1) {
  std::string block =
      number + ": " + name + ": <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc fq_codel state " +
      state + " group default qlen 1000\n" + "    link/ether " + mac + " brd ff:ff:ff:ff:ff:ff\n";
  for (int i = 0; i < ipv4Count; ++i)
    block += "    inet 192.168.1." + std::to_string(10 + i) +
             "/24 brd 192.168.1.255 scope global " + name +
             "\n       valid_lft forever preferred_lft forever\n";
  return block + "    inet6 fe80::5054:ff:feab:cdef/64 scope link \n"
                 "       valid_lft forever preferred_lft forever\n";
}

} // namespace

TEST(NetUtils, MACAddressFromIpOutput) {
  // Listings carry the lower-case form, and the parser must return it upper-cased.
  const std::string mac = "52:54:00:ab:cd:ef", MAC = "52:54:00:AB:CD:EF";
  // Each case pairs a label, the full listing and the expected address, where an empty string
  // means no interface qualified.
  struct Case {
    const char* what;
    std::string output, expected;
  } cases[] = {
      {"loopback, then eth0 up", kLoopback + Interface("2", "eth0", "UP", mac), MAC},
      {"wireless", kLoopback + Interface("3", "wlp2s0", "UP", mac), MAC},
      {"enp name", kLoopback + Interface("2", "enp3s0", "UP", mac), MAC},
      {"short loopback block no longer hides eth0",
       kLoopbackWithoutIPv6 + Interface("2", "eth0", "UP", mac), MAC},
      {"two IPv4 addresses on the first interface",
       Interface("2", "eth0", "DOWN", "11:11:11:11:11:11", 2) + Interface("3", "eth1", "UP", mac),
       MAC},
      {"first qualifying wins",
       Interface("2", "eth0", "UP", "aa:bb:cc:dd:ee:01") + Interface("3", "eth1", "UP", mac),
       "AA:BB:CC:DD:EE:01"},
      {"docker0 and virbr0 never qualify",
       kLoopback + Interface("3", "docker0", "UP", mac) + Interface("4", "virbr0", "UP", mac), ""},
      {"down or unknown",
       Interface("2", "eth0", "DOWN", mac) + Interface("3", "wlan0", "UNKNOWN", mac), ""},
      {"five-digit interface number", Interface("12345", "eth0", "UP", mac), ""},
      {"four-digit interface number", Interface("1234", "eth0", "UP", mac), MAC},
      {"CR LF line breaks",
       std::regex_replace(kLoopback + Interface("2", "eth0", "UP", mac), std::regex("\n"), "\r\n"),
       MAC},
      {"CR line breaks",
       std::regex_replace(kLoopback + Interface("2", "eth0", "UP", mac), std::regex("\n"), "\r"),
       MAC},
      {"header as the last line",
       kLoopback + std::string("2: eth0: <UP> mtu 1500 state UP group default\n"), ""},
      {"no link address, then a good one",
       std::string("2: eth0: <UP> mtu 1500 state UP\n    link/none \n") +
           Interface("3", "eth1", "UP", mac),
       MAC},
      {"empty output", "", ""},
  };
  // Together the cases require that only state UP qualifies, that docker0 and virbr0 are passed
  // over even when up, that a header numbered with five digits is not recognised while four digits
  // are, that CR and CR LF line ends parse like LF, and that a header with no link/ether line is
  // skipped instead of ending the search.
  for (const auto& c : cases)
    EXPECT_EQ(TNetUtils::MACAddressFromIpOutput(c.output), c.expected) << c.what;
}

TEST(NetUtils, GetMACAddressOnThisMachine) {
  // The one-line link listing is the reference the returned address is checked against.
  auto links = RunProcess("/bin/ip", {"-o", "link", "show"});
  ASSERT_TRUE(links.Succeeded());
  std::string address = TNetUtils::GetMACAddress();
  // An empty result means no interface qualified, which is a valid outcome on build machines, so
  // the test is skipped instead of failed.
  if (address.empty())
    GTEST_SKIP() << "no wired or wireless interface is up here";
  // Exactly six colon-separated pairs of upper-case hex digits.
  EXPECT_TRUE(std::regex_match(address, std::regex("([0-9A-F]{2}:){5}[0-9A-F]{2}"))) << address;
  std::string lower = address;
  // The listing prints addresses in lower case, so the result is lowered before searching; the
  // cast through unsigned char keeps tolower defined for every byte value.
  for (auto& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(links.output.find("link/ether " + lower), std::string::npos) << links.output;
}
