#include "search/calendar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

struct JapanTimeCase {
  std::int64_t seconds;  // since 1970-01-01 00:00 UTC
  bool shown;
  CalendarTime expected;
};

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

const JapanTimeCase kJapanTimeCases[] = {
    {0, true, {1970, 1, 1, 9, 0}},
    // 14:59 UTC keeps its date, 15:00 UTC is the next day.
    {1058281140, true, {2003, 7, 15, 23, 59}},
    {1058281200, true, {2003, 7, 16, 0, 0}},
    {1058281199, true, {2003, 7, 15, 23, 59}},  // seconds never round up
    // Month end, year end, leap years.
    {1059669000, true, {2003, 8, 1, 1, 30}},
    {1072888200, true, {2004, 1, 1, 1, 30}},
    {1077985800, true, {2004, 2, 29, 1, 30}},
    {1046449800, true, {2003, 3, 1, 1, 30}},
    {951750000, true, {2000, 2, 29, 0, 0}},  // divisible by 400: leap
    {4107510000, true, {2100, 3, 1, 0, 0}},  // divisible by 100 only: not
    // Before 1970, where division rounds the wrong way if left alone.
    {-1, true, {1970, 1, 1, 8, 59}},
    {-32400, true, {1970, 1, 1, 0, 0}},
    {-32401, true, {1969, 12, 31, 23, 59}},
    {-2208988800, true, {1900, 1, 1, 9, 0}},
    {-11644473600, true, {1601, 1, 1, 9, 0}},
    // Past the 32-bit limit.
    {2147483647, true, {2038, 1, 19, 12, 14}},
    {2147483648, true, {2038, 1, 19, 12, 14}},
    {4102444800, true, {2100, 1, 1, 9, 0}},
    // The years a key can hold, and just past them.
    {-62135596800 - 32400, true, {1, 1, 1, 0, 0}},
    {-62135596800 - 32401, false, {}},
    {253402300799 - 32400, true, {9999, 12, 31, 23, 59}},
    {253402300799 - 32399, false, {}},
    {kMin, false, {}},
    {kMax, false, {}},
};

void PrintTo(const JapanTimeCase& c, std::ostream* out) { *out << c.seconds; }

class JapanTimeTest : public testing::TestWithParam<JapanTimeCase> {};

TEST_P(JapanTimeTest, GivesTheDateAtUtcPlusNine) {
  const JapanTimeCase& c = GetParam();
  CalendarTime time = {-1, -1, -1, -1, -1};
  ASSERT_EQ(japan_time(c.seconds, &time), c.shown) << c.seconds;
  if (!c.shown) return;
  EXPECT_EQ(time.year, c.expected.year) << c.seconds;
  EXPECT_EQ(time.month, c.expected.month) << c.seconds;
  EXPECT_EQ(time.day, c.expected.day) << c.seconds;
  EXPECT_EQ(time.hour, c.expected.hour) << c.seconds;
  EXPECT_EQ(time.minute, c.expected.minute) << c.seconds;
}

INSTANTIATE_TEST_SUITE_P(Table, JapanTimeTest, testing::ValuesIn(kJapanTimeCases));

// Every day from 1601 to 2401 follows the one before it: one more day, or
// day 1 of the next month after the month's last day.
TEST(JapanTimeTest, ConsecutiveDaysFollowTheCalendar) {
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  CalendarTime previous;
  ASSERT_TRUE(japan_time(-11644473600 - 32400, &previous));  // 1601-01-01 00:00
  ASSERT_EQ(previous.year, 1601);
  for (std::int64_t day = 1; day < 800 * 366; ++day) {
    CalendarTime time;
    ASSERT_TRUE(japan_time(-11644473600 - 32400 + day * 86400 + 86399, &time));
    ASSERT_EQ(time.hour, 23);
    ASSERT_EQ(time.minute, 59);
    const int length = lengths[previous.month - 1] + (previous.month == 2 && leap(previous.year));
    if (previous.day < length) {
      ASSERT_EQ(time.year, previous.year);
      ASSERT_EQ(time.month, previous.month);
      ASSERT_EQ(time.day, previous.day + 1);
    } else {
      ASSERT_EQ(time.day, 1);
      ASSERT_EQ(time.month, previous.month % 12 + 1);
      ASSERT_EQ(time.year, previous.year + (previous.month == 12));
    }
    previous = time;
  }
}

// The key a timestamp gets, worked out the slow way; empty when the
// calendar cannot show it.
std::string key_of(std::int64_t seconds) {
  CalendarTime time;
  if (!japan_time(seconds, &time)) return "";
  char key[16];
  std::snprintf(key, sizeof key, "%04d%02d%02d", time.year, time.month, time.day);
  return key;
}

// Keys as periods give them: months and days of 00, past the month's end,
// 99; years at the calendar's limits and around leap years.
std::vector<std::string> awkward_keys() {
  std::vector<std::string> keys;
  for (int year : {0, 1, 2, 1600, 1900, 1979, 2000, 2003, 2004, 2079, 2100, 3000, 9998, 9999})
    for (int month : {0, 1, 2, 3, 11, 12, 13, 99})
      for (int day : {0, 1, 27, 28, 29, 30, 31, 32, 99}) {
        char key[16];
        std::snprintf(key, sizeof key, "%04d%02d%02d", year, month, day);
        keys.push_back(key);
      }
  return keys;
}

constexpr std::int64_t kYearOne = -62135596800 - 32400;          // 0001-01-01 00:00 in Japan
constexpr std::int64_t kYearTenThousand = 253402300800 - 32400;  // 10000-01-01 00:00 in Japan

TEST(KeyRangeTest, EachEndIsTheLastSecondOnItsSideOfTheKey) {
  for (const std::string& key : awkward_keys()) {
    std::int64_t first, last;
    japan_key_range(key.c_str(), "99999999", &first, &last);
    ASSERT_EQ(last, kYearTenThousand - 1);
    if (first <= last) {
      ASSERT_GE(key_of(first), key) << key;
      if (first > kYearOne) {
        ASSERT_LT(key_of(first - 1), key) << key;
      }
    } else {
      ASSERT_GT(key, "99991231");
    }
    japan_key_range("00000000", key.c_str(), &first, &last);
    ASSERT_EQ(first, kYearOne);
    if (first <= last) {
      ASSERT_LE(key_of(last), key) << key;
      if (last < kYearTenThousand - 1) {
        ASSERT_GT(key_of(last + 1), key) << key;
      }
    } else {
      ASSERT_LT(key, "00010101");
    }
  }
}

TEST(KeyRangeTest, InsideTheRangeExactlyWhenTheKeyIsBetweenTheKeys) {
  const std::vector<std::string> keys = awkward_keys();
  std::uint64_t state = 20261220;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 11;
  };
  for (int pair = 0; pair < 3000; ++pair) {
    const std::string& start = keys[next() % keys.size()];
    const std::string& end = keys[next() % keys.size()];
    std::int64_t first, last;
    japan_key_range(start.c_str(), end.c_str(), &first, &last);
    // Stamps anywhere, and right at each end.
    std::vector<std::int64_t> stamps = {first - 1,
                                        first,
                                        first + 1,
                                        last - 1,
                                        last,
                                        last + 1,
                                        std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::max()};
    for (int i = 0; i < 20; ++i)
      stamps.push_back(kYearOne - 86400 + static_cast<std::int64_t>(next() % 315600000000ULL));
    for (std::int64_t stamp : stamps) {
      const std::string key = key_of(stamp);
      const bool between = !key.empty() && start <= key && key <= end;
      ASSERT_EQ(stamp >= first && stamp <= last, between) << start << "-" << end << " " << stamp;
    }
  }
}

}  // namespace
