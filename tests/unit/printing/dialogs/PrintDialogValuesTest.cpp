// The print dialog's own values: the page range it shows and reads back, and the clock times of
// the delayed task, which the scheduler reads as UTC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "printing/dialogs/PrintDialogModel.h"

namespace pellion {
namespace {

TEST(PrintDialogValues, RangeShownForThePages) {
  struct Case {
    int32_t from, to;
    const char* text;
  } cases[] = {{0, 0, "1-1"}, {3, 2, "3-3"}, {2, 9, "2-9"}, {-4, 5, "1-5"}};
  for (const Case& c : cases) {
    TPrintDialogProperties properties;
    properties.FromPage = c.from;
    properties.ToPage = c.to;
    EXPECT_EQ(PageRangeText(properties), c.text) << c.from << " " << c.to;
  }
}

TEST(PrintDialogValues, RangeReadBack) {
  struct Case {
    const char* text;
    int32_t from, to;
  } cases[] = {
      {"2-5", 2, 5}, {" 7 - 3 ", 3, 7}, {"4", 4, 4}, {"abc", 6, 6}, // kept FromPage
      {"x-9", 6, 9}, {"8-y", 8, 8},     {"-", 6, 8},                // both parts kept
  };
  for (const Case& c : cases) {
    TPrintDialogProperties properties;
    properties.FromPage = 6;
    properties.ToPage = 8;
    ReadPageRange(c.text, properties);
    EXPECT_EQ(properties.FromPage, c.from) << c.text;
    EXPECT_EQ(properties.ToPage, c.to) << c.text;
  }
}

TEST(PrintDialogValues, ClockTimes) {
  struct Case {
    const char* text;
    int seconds;
  } cases[] = {{"23:00:00", 82800}, {"7:05", 25500}, {" 00:00:59 ", 59},
               {"24:00:00", -1},    {"12:60", -1},   {"12", -1},
               {"1:2:3:4", -1},     {"ab:cd", -1},   {"", -1},
               {"12::00", -1},      {"-1:00", -1}};
  for (const Case& c : cases)
    EXPECT_EQ(ParseClockTime(c.text), c.seconds) << c.text;
}

// Central European time: one hour ahead of UTC in winter, two in summer.
class CentralEuropeanTime : public ::testing::Test {
protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    oldTz_ = old ? old : "";
    hadTz_ = old != nullptr;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static std::time_t Utc(int year, int month, int day, int hour) {
    std::tm moment{};
    moment.tm_year = year - 1900;
    moment.tm_mon = month - 1;
    moment.tm_mday = day;
    moment.tm_hour = hour;
    return timegm(&moment);
  }

private:
  std::string oldTz_;
  bool hadTz_ = false;
};

TEST_F(CentralEuropeanTime, HeldTimeGoesToTheSchedulerAsUtc) {
  std::time_t winter = Utc(2026, 12, 15, 10);
  std::time_t summer = Utc(2026, 7, 1, 10);
  EXPECT_EQ(LocalClockTimeToUtc("23:00:00", winter), "22:00:00");
  EXPECT_EQ(LocalClockTimeToUtc("23:00:00", summer), "21:00:00");
  EXPECT_EQ(LocalClockTimeToUtc("00:30", winter), "23:30:00");
  EXPECT_EQ(LocalClockTimeToUtc("25:00", winter), "");
  EXPECT_EQ(UtcClockTimeToLocal("22:00:00", winter), "23:00:00");
  EXPECT_EQ(UtcClockTimeToLocal("21:00:00", summer), "23:00:00");
  EXPECT_EQ(UtcClockTimeToLocal("later", winter), "later");
  EXPECT_EQ(LocalClockTime(winter), "11:00:00");
}

} // namespace
} // namespace pellion
