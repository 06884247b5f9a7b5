/*
 * Pins the general helpers: trimming and splitting text, address and URL parsing, byte packing,
 * temporary names, line files, version and folder naming, user and root detection, shell expansion
 * and machine queries. Several tests change globals or environment variables; branding and product
 * names are restored at the end of their tests, and ScopedEnv restores each variable when it
 * leaves scope. Tests that read /etc or /proc or run /bin/ip compare against this machine, and
 * some checks run only when the effective uid is, or is not, 0.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "core/Branding.h"
#include "core/Utils.h"
#include "platform/Process.h"
#include "platform/Stream.h"
#include "support/TestSupport.h"

using namespace pellion;
using pellion::test::ScopedEnv;
using pellion::test::TempDir;

TEST(Utils, TrimSpacesRemovesOnlySpaces) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""},           {"   ", ""},     {"  a b  ", "a b"},
               {"\ta\t", "\ta\t"}, {" x\n", "x\n"}, {"abc", "abc"}};
  // Only space characters are trimmed, from both ends; tabs and newlines count as content, so a
  // line ending in a newline loses only its leading spaces.
  for (const auto& c : cases)
    EXPECT_EQ(TrimSpaces(c.in), c.out) << "[" << c.in << "]";
}

TEST(Utils, SplitAtFirst) {
  struct Case {
    std::string text, separator, head, rest;
  } cases[] = {{"a = b = c", "=", "a", "b = c"},     {"abc", "=", "abc", ""},
               {"  abc  ", "=", "abc", ""},          {"=x", "=", "", "x"},
               {"key::value", "::", "key", "value"}, {"a=", "=", "a", ""}};
  for (const auto& c : cases) {
    // head starts non-empty to show it is overwritten. Both halves come back trimmed, only the
    // first separator splits, so "a = b = c" gives a and "b = c", and without a separator head
    // gets the trimmed whole text and text becomes empty.
    std::string head = "old", text = c.text;
    SplitAtFirst(head, text, c.separator);
    EXPECT_EQ(head, c.head) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

TEST(Utils, IsIPv4Address) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {{"192.168.1.10", true}, {"010.0.0.1", true},
               {"0.0.0.0", true},      {"255.255.255.255", true},
               {" 1 . 2.3.4 ", true},  {"256.1.1.1", false},
               {"1.2.3", false},       {"1.2.3.4.5", false},
               {"1.2.3.a", false},     {"", false},
               {"1..2.3", false},      {"1.2.3.", false},
               {"-1.2.3.4", false},    {"99999999999.1.1.1", false},
               {"1.2.3.4 5", false}};
  // Four dot-separated numbers from 0 to 255; leading zeros and spaces around a part are accepted,
  // but a space between digits, an empty part, a sign or a value too large for a byte fails.
  for (const auto& c : cases)
    EXPECT_EQ(IsIPv4Address(c.text), c.valid) << "[" << c.text << "]";
}

TEST(Utils, IsMACAddress) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {{"00:1A:2B:3C:4D:5E", true},
               {"00:1a:2b:3c:4d:5e", false},
               {"link/ether 00:1A:2B:3C:4D:5E brd", true},
               {"00:1A:2B:3C:4D", false},
               {"00-1A-2B-3C-4D-5E", false},
               {"", false}};
  // Needs six upper-case hex pairs joined by colons, found anywhere in the text; lower-case digits
  // or dashes fail.
  for (const auto& c : cases)
    EXPECT_EQ(IsMACAddress(c.text), c.valid) << c.text;
}

TEST(Utils, ExtractURLPath) {
  struct Case {
    std::string url, path;
  } cases[] = {{"/getClientAppInfo", "/getClientAppInfo"},
               {"/a?b=c", "/a?b=c"},
               {"https://localhost:29503/ws/x?y=1#z", "/ws/x"},
               {"wss://user:pw@host/", "/"},
               {"http://host", "/"},
               {"http://host?q=1", "/"},
               {"http://host#frag", "/"},
               {"localhost:29503/getInstances", "/getInstances"},
               {"", "/"}};
  // Text starting with / is returned whole, query included. Otherwise the scheme, credentials and
  // host are dropped together with query and fragment, a missing path gives /, and a host:port
  // without scheme counts as a host.
  for (const auto& c : cases)
    EXPECT_EQ(ExtractURLPath(c.url), c.path) << c.url;
}

TEST(Utils, BytesHelpers) {
  EXPECT_EQ(BoolToText(true), "true");
  EXPECT_EQ(BoolToText(false), "false");
  // Little-endian: the lowest byte comes first, and -2 shows the two's complement pattern.
  EXPECT_EQ(Int64ToBytes(0x0102030405060708LL), (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(Int64ToBytes(-2),
            (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Reads exactly four little-endian bytes; any other length returns 0.
  EXPECT_EQ(BytesToLongWord({1, 2, 3, 4}), 0x04030201u);
  EXPECT_EQ(BytesToLongWord({0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFFu);
  EXPECT_EQ(BytesToLongWord({1, 2, 3}), 0u);
  EXPECT_EQ(BytesToLongWord({1, 2, 3, 4, 5}), 0u);
  // Each space becomes one underscore, doubled spaces included, with no trimming.
  EXPECT_EQ(SpacesToUnderscores(" HP Laser  Jet "), "_HP_Laser__Jet_");
}

TEST(Utils, StreamToBytesReadsFromTheStart) {
  TMemoryStream stream({1, 2, 3, 4, 5});
  stream.SetPosition(3);
  // The whole stream is returned even though the position was 3.
  EXPECT_EQ(StreamToBytes(stream), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  TMemoryStream empty;
  EXPECT_TRUE(StreamToBytes(empty).empty());
}

TEST(Utils, GetTempName) {
  // The prefix followed by 32 upper-case hex digits; two calls must give different names.
  std::regex form("tmp[0-9A-F]{32}");
  std::string first = GetTempName("");
  EXPECT_TRUE(std::regex_match(first, form)) << first;
  EXPECT_NE(GetTempName(""), first);
  EXPECT_TRUE(std::regex_match(GetTempName("pfg"), std::regex("pfg[0-9A-F]{32}")));
}

TEST(Utils, LoadLinesFileCreatesAMissingFileEmpty) {
  TempDir dir;
  std::string path = dir / "san";
  // A missing file is created as a regular empty file with no group or other permission bits and
  // yields an empty list; a missing folder throws EAgent.
  EXPECT_TRUE(LoadLinesFile(path).empty());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_THROW(LoadLinesFile(dir / "missing/folder/file"), EAgent);
}

TEST(Utils, LoadLinesFileSplitsAtLineFeeds) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  } cases[] = {
      {"a\nb\n", {"a", "b"}},       {"a\nb", {"a", "b"}},           {"\n", {""}},
      {"a\n\nb\n", {"a", "", "b"}}, {"a\r\nb\r\n", {"a\r", "b\r"}}, {" spaced \n", {" spaced "}}};
  TempDir dir;
  for (const auto& c : cases) {
    pellion::test::WriteFile(dir / "list", c.content);
    // Splits at LF only: a last line without LF still counts, a trailing LF adds no empty line, a
    // lone LF gives one empty line, and CR and spaces stay in the lines.
    EXPECT_EQ(LoadLinesFile(dir / "list"), c.lines) << c.content;
  }
}

TEST(Utils, VersionAndAbout) {
  EXPECT_TRUE(std::regex_match(GetAppVersion(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+")));
  // The short version must be the start of the full one followed by a dot.
  EXPECT_EQ(GetAppVersion().rfind(GetAppVersionShort() + ".", 0), 0u);
  // The about object holds exactly version, os and arch, in that order.
  EXPECT_EQ(WriteJson(GetAboutJSON()), "{ \"version\" : \"" + GetAppVersion() +
                                           "\", \"os\" : \"Linux\", \"arch\" : \"x86_64\" }");
}

TEST(Utils, FoldersFollowTheBranding) {
  std::string oldShort = ShortCompanyName, oldInternal = InternalName;
  struct Case {
    std::string shortCompany, internal, config, install;
  } cases[] = {{"Brindle", "pellion", "/.brindle/pellion/", "/usr/local/pellion/"},
               {"SHORTCOMPANY", "OrvaDebug", "/.shortcompany/orvadebug/", "/usr/local/orvadebug/"}};
  // Both folders use lower-cased branding values: the config folder joins the short company name
  // and the internal name, and the install folder puts the internal name under /usr/local.
  for (const auto& c : cases) {
    ShortCompanyName = c.shortCompany;
    InternalName = c.internal;
    EXPECT_EQ(GetConfigFolder(), c.config);
    EXPECT_EQ(GetInstallFolder(), c.install);
  }
  // EXPECT failures do not leave the test early, so the original branding is restored for later
  // tests even when a case fails.
  ShortCompanyName = oldShort;
  InternalName = oldInternal;
}

TEST(Utils, RootIsTheEffectiveUidOnly) {
  for (const char* user : {"root", "ROOT", "nobody"}) {
    ScopedEnv env("USER", user);
    // USER is ignored: only geteuid() decides.
    EXPECT_EQ(IsRunningAsRoot(), geteuid() == 0) << user;
  }
}

TEST(Utils, RealUserHomeAndName) {
  // Shared by every block below: a known HOME, SUDO_USER set to root and the installer session
  // variable removed.
  ScopedEnv home("HOME", "/home/desk");
  ScopedEnv sudo("SUDO_USER", "root");
  ScopedEnv pkg("INSTALL_PKG_SESSION_ID", std::nullopt);
  {
    // Only the exact text "root" looks into the password database.
    ScopedEnv user("USER", "Root");
    EXPECT_EQ(GetRealUserHome(), "/home/desk");
    EXPECT_EQ(GetHomeFolder(), "/home/desk");
  }
  {
    ScopedEnv user("USER", "alice");
    EXPECT_EQ(GetRealUserHome(), "/home/desk");
    if (geteuid() != 0) {
      // Without root, the real user name is taken from USER.
      EXPECT_EQ(GetRealUserName(), "alice");
    }
  }
  if (geteuid() == 0) {
    ScopedEnv user("USER", "root");
    // Elevated: SUDO_USER names the desktop user, whose home comes from the password database.
    EXPECT_EQ(GetRealUserName(), "root");
    // These expectations rely on this machine's password database giving root the home /root and
    // nobody the home /nonexistent.
    EXPECT_EQ(GetRealUserHome(), "/root");
    {
      ScopedEnv sudoUser("SUDO_USER", "nobody");
      EXPECT_EQ(GetRealUserName(), "nobody");
      EXPECT_EQ(GetRealUserHome(), "/nonexistent");
      ScopedEnv installer("INSTALL_PKG_SESSION_ID", "42");
      // While the installer session variable is set the name is root, even with SUDO_USER naming
      // another user.
      EXPECT_EQ(GetRealUserName(), "root");
    }
    {
      // Run as root without sudo: the user is root itself, not an empty name.
      ScopedEnv noSudo("SUDO_USER", std::nullopt);
      EXPECT_EQ(GetRealUserName(), "root");
    }
  }
}

TEST(Utils, ShellExpand) {
  ScopedEnv var("PELLION_TEST_VAR", " /some/where ");
  ScopedEnv plain("PELLION_TEST_PLAIN", "/opt");
  ScopedEnv unset("PELLION_TEST_UNSET", std::nullopt);
  ScopedEnv home("HOME", "/home/desk");
  ScopedEnv user("USER", "desk");
  struct Case {
    std::string in, out;
  } cases[] = {{"$PELLION_TEST_VAR", "/some/where"},
               {"${PELLION_TEST_PLAIN}/x", "/opt/x"},
               {"$PELLION_TEST_UNSET", ""},
               {"~root", "/root"},
               {"~root/.config", "/root/.config"},
               {"~no_such_user_here", "~no_such_user_here"},
               {"~", "/home/desk"},
               {"  plain\t\n", "plain"},
               {"$(id)", "$(id)"},
               {"`id`", "`id`"}};
  // Variables expand in both $NAME and ${NAME} forms with their spaces trimmed, an unset one
  // vanishes, ~ and ~user expand through HOME and the password database with an unknown user left
  // as written, and $(...) and backticks stay as text.
  for (const auto& c : cases)
    EXPECT_EQ(ShellExpand(c.in), c.out) << c.in;
}

TEST(Utils, LocalIPv4AddressesMatchTheKernelsList) {
  // The kernel's own list through ip, as a cross-check of the ifconfig pipeline. ifconfig shows
  // one address per interface, so an interface with more may show fewer there.
  auto listing = RunProcess("/bin/ip", {"-4", "-o", "addr", "show", "up"});
  ASSERT_TRUE(listing.Succeeded());
  std::set<std::string> known;
  std::istringstream lines(listing.output);
  std::string line;
  std::regex inet("inet ([0-9.]+)/");
  while (std::getline(lines, line)) {
    std::smatch match;
    // Loopback is left out, so the expected set holds only non-loopback addresses.
    if (std::regex_search(line, match, inet) && match[1] != "127.0.0.1")
      known.insert(match[1]);
  }
  auto addresses = GetLocalIPv4Addresses();
  // Either both lists are empty or neither is, and every returned address must be well formed and
  // also listed by ip.
  EXPECT_EQ(addresses.empty(), known.empty());
  for (const auto& address : addresses) {
    EXPECT_TRUE(IsIPv4Address(address)) << address;
    EXPECT_TRUE(known.count(address)) << address << " is not an address of this machine";
  }
}

TEST(Utils, HostNameIsTheKernelsNodeName) {
  std::string expected = pellion::test::ReadFile("/proc/sys/kernel/hostname");
  // The kernel file ends in a newline that the host name must not carry.
  expected.erase(expected.find_last_not_of('\n') + 1);
  EXPECT_EQ(GetHostName(), expected);
}

TEST(Utils, EditionsFollowTheProductName) {
  std::string old = ProductName;
  struct Case {
    std::string product;
    bool daventi, orvane;
  } cases[] = {{"Daventi", true, false},    {"Daventi Print", true, false},
               {"daventi", false, false},   {"Orvane Agent", false, true},
               {"My Orvane", false, false}, {"Pellion", false, false}};
  // Both checks are case-sensitive and require the product name to begin with the edition name, so
  // the lower-case spelling and a name with the word later both fail.
  for (const auto& c : cases) {
    ProductName = c.product;
    EXPECT_EQ(IsDaventiProduct(), c.daventi) << c.product;
    EXPECT_EQ(IsOrvaneProduct(), c.orvane) << c.product;
  }
  ProductName = old;
}
