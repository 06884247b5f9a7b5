/*
 * Tests how a page address becomes an ordered list of site candidates, and how allow and block
 * list files decide an address. The fixture points HOME at a temporary folder and fixes USER, then
 * creates the per-user configuration folder so the list files never touch a real home. The cases
 * show that CheckSite returns 1 for allowed, 2 for blocked and 0 for neither. They also show that
 * the most specific matching candidate decides, with the allow list winning when both lists hold
 * that same entry. Further tests cover migration from older list names, creation of empty lists,
 * appending entries, a missing folder and concurrent appends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/Branding.h"
#include "core/Utils.h"
#include "server/SiteLists.h"
#include "support/TestSupport.h"

using namespace pellion;
using pellion::test::ReadFile;
using pellion::test::TempDir;
using pellion::test::WriteFile;

namespace {

// A private home with the per-user configuration folder, as start-up leaves it.
class SiteListsTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitBrandingValues();
    setenv("USER", "pellion-test", 1);
    setenv("HOME", home_.Path().c_str(), 1);
    // The folder path is built by plain concatenation, and file names are appended to it directly.
    folder_ = GetHomeFolder() + GetConfigFolder();
    std::filesystem::create_directories(folder_);
  }

  // Rewrites both files on every call, so each case starts from exactly its own two lists.
  void Lists(const std::string& allowText, const std::string& blockText) {
    WriteFile(folder_ + "allow_list", allowText);
    WriteFile(folder_ + "block_list", blockText);
  }

  TempDir home_;
  std::string folder_;
};

} // namespace

TEST(SiteCandidates, OrderOfEntries) {
  using List = std::vector<std::string>;
  struct Case {
    const char* address;
    List expected;
  };
  const Case cases[] = {
      {"https://shop.example.com:8443",
       {"shop.example.com:8443", "shop.example.com:*", "*.example.com:8443", "*.com:8443",
        "*.example.com:*", "*.com:*"}},
      {"http://Shop.Example.com/path?q=1#f",
       {"shop.example.com", "shop.example.com:*", "*.example.com", "*.com", "*.example.com:*",
        "*.com:*"}},
      {"192.168.1.20:9100",
       {"192.168.1.20:9100", "192.168.1.20:*", "*.168.1.20:9100", "*.1.20:9100", "*.20:9100",
        "*.168.1.20:*", "*.1.20:*", "*.20:*"}},
      {"https://user:pw@shop.example.com:0/", // port 0 is no port, user info dropped
       {"shop.example.com", "shop.example.com:*", "*.example.com", "*.com", "*.example.com:*",
        "*.com:*"}},
      // An IPv6 host as URLs write it, without patterns.
      {"https://[::1]:8080", {"[::1]:8080", "[::1]:*"}},
      {"[::FFFF:10.0.0.1]:9100", {"[::ffff:10.0.0.1]:9100", "[::ffff:10.0.0.1]:*"}},
      {"http://.hidden.com", {".hidden.com", ".hidden.com:*"}}, // a leading dot: no patterns
      {"00:1A:2B:3C:4D:5E", {"00:1A:2B:3C:4D:5E"}},             // MAC address, unchanged
      {"file:///x", {"file:///x"}},                             // no host: the whole address
      {"printer.local", {"printer.local", "printer.local:*", "*.local", "*.local:*"}},
  };
  for (const auto& c : cases) {
    auto candidates = SiteCandidates(c.address);
    ASSERT_TRUE(candidates) << c.address;
    EXPECT_EQ(*candidates, c.expected) << c.address;
  }
  // Rejected inputs: a lower-case MAC (while an upper-case one is kept as it is), non-numeric or
  // signed ports, an unclosed IPv6 bracket, and the empty string.
  for (const char* unparsable :
       {"00:1a:2b:3c:4d:5e", "https://shop.example.com:80x", "host:-1", "host:+1", "[::1", ""})
    EXPECT_FALSE(SiteCandidates(unparsable)) << unparsable;
}

TEST(SiteCandidates, SiteOfOrigin) {
  // The origin becomes a lower-cased host with its port and no path. A bad port, the literal
  // "null" origin or an origin with no host gives an empty string.
  EXPECT_EQ(SiteOfOrigin("https://Shop.Example.com:8443/x"), "shop.example.com:8443");
  EXPECT_EQ(SiteOfOrigin("http://shop.example.com"), "shop.example.com");
  EXPECT_EQ(SiteOfOrigin("https://[::1]:8443"), "[::1]:8443");
  EXPECT_EQ(SiteOfOrigin("https://shop.example.com:abc"), "");
  EXPECT_EQ(SiteOfOrigin("null"), "");
  EXPECT_EQ(SiteOfOrigin("file://"), "");
}

TEST_F(SiteListsTest, Decisions) {
  struct Case {
    const char* allow;
    const char* block;
    const char* address;
    int expected;
  };
  // These cases show that list entries match case-insensitively but are not trimmed, so a trailing
  // space prevents a match. The scheme does not matter. CR LF lines and a missing final line feed
  // are accepted, and blank lines match nothing. An address that cannot be parsed, such as a
  // lower-case MAC or a bad port, gives 0.
  const Case cases[] = {
      {"*.example.com\n", "", "https://a.b.example.com", 1},
      {"*.example.com\n", "", "https://example.com", 0},
      {"*.example.com\n", "shop.example.com\n", "https://shop.example.com", 2},
      {"shop.example.com\n", "shop.example.com\n", "https://shop.example.com", 1},
      {"Shop.Example.COM\n", "", "https://shop.example.com", 1},
      {"shop.example.com \n", "", "https://shop.example.com", 0},
      {"shop.example.com\n", "", "http://shop.example.com", 1},
      {"shop.example.com\n", "", "wss://shop.example.com", 1},
      {"shop.example.com:*\n", "", "https://shop.example.com:8443", 1},
      {"shop.example.com:8080\n", "", "https://shop.example.com:8443", 0},
      {"*.example.com:8443\n", "", "https://a.example.com:8443", 1},
      {"00:1a:2b:3c:4d:5e\n", "", "00:1A:2B:3C:4D:5E", 1},
      {"00:1a:2b:3c:4d:5e\n", "", "00:1a:2b:3c:4d:5e", 0},
      {"192.168.1.20:*\n", "", "192.168.1.20:9100", 1},
      {"\r\nother.com\r\nshop.example.com\r\n", "", "https://shop.example.com", 1}, // CR LF
      {"\n\n", "", "https://shop.example.com", 0},
      {"shop.example.com", "", "https://shop.example.com", 1}, // no final line feed
      {"shop.example.com\n", "", "https://shop.example.com:bad", 0},
  };
  for (const auto& c : cases) {
    Lists(c.allow, c.block);
    EXPECT_EQ(CheckSite(c.address), c.expected)
        << c.address << " allow=[" << c.allow << "] block=[" << c.block << "]";
  }
}

TEST_F(SiteListsTest, OldListsAreCopiedOnce) {
  // Only the older file names exist. The first check reads them and copies white_list into
  // allow_list, leaving the old file in place.
  WriteFile(folder_ + "white_list", "shop.example.com\n");
  WriteFile(folder_ + "black_list", "bad.example.com\n");
  EXPECT_EQ(CheckSite("https://shop.example.com"), 1);
  EXPECT_EQ(CheckSite("https://bad.example.com"), 2);
  EXPECT_TRUE(std::filesystem::exists(folder_ + "white_list"));
  EXPECT_EQ(ReadFile(folder_ + "allow_list"), "shop.example.com\n");

  // Present lists are never overwritten by the old ones.
  WriteFile(folder_ + "allow_list", "");
  // Once allow_list exists it is used even when empty, so the entry in white_list no longer allows
  // the site.
  EXPECT_EQ(CheckSite("https://shop.example.com"), 0);
}

// A first check with no list files creates both lists empty and decides 0.
TEST_F(SiteListsTest, FirstCheckCreatesBothLists) {
  EXPECT_EQ(CheckSite("https://shop.example.com"), 0);
  EXPECT_EQ(ReadFile(folder_ + "allow_list"), "");
  EXPECT_EQ(ReadFile(folder_ + "block_list"), "");
}

// Appending stores the site exactly as given, with no lower-casing and no removal of duplicates.
// The file ends up with LF line endings throughout, including a line feed added after "b.com". The
// mixed-case entry still allows the lower-case address because matching ignores case.
TEST_F(SiteListsTest, AddAppendsUnchangedWithLineFeeds) {
  Lists("a.com\r\nb.com", "");
  AddSiteToList("Shop.Example.com:8443", true);
  AddSiteToList("Shop.Example.com:8443", true);
  AddSiteToList("bad.com", false);
  EXPECT_EQ(ReadFile(folder_ + "allow_list"),
            "a.com\nb.com\nShop.Example.com:8443\nShop.Example.com:8443\n");
  EXPECT_EQ(ReadFile(folder_ + "block_list"), "bad.com\n");
  EXPECT_EQ(CheckSite("https://shop.example.com:8443"), 1);
}

TEST_F(SiteListsTest, AddRaisesWhenTheFolderIsMissing) {
  // With the configuration folder gone, appending throws, while checking does not throw and simply
  // finds nothing, returning 0.
  std::filesystem::remove_all(folder_);
  EXPECT_ANY_THROW(AddSiteToList("shop.example.com", true));
  EXPECT_EQ(CheckSite("https://shop.example.com"), 0);
}

TEST_F(SiteListsTest, ConcurrentAddsKeepEveryLine) {
  // 8 threads each append 100 distinct names while also running checks, which read the same file.
  // Exactly 800 unique lines afterwards means no append was lost, doubled or torn by the
  // interleaving.
  constexpr int kThreads = 8;
  constexpr int kEach = 100;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        AddSiteToList("site" + std::to_string(t) + "-" + std::to_string(i) + ".com", true);
        CheckSite("https://site0-0.com");
      }
    });
  for (auto& thread : threads)
    thread.join();
  auto lines = LoadSiteList(true);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  std::sort(lines.begin(), lines.end());
  // After sorting, unique returns end only when no two adjacent lines are equal.
  EXPECT_EQ(std::unique(lines.begin(), lines.end()), lines.end()) << "every line once";
}
