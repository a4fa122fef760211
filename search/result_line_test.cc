/*
 * Checks the hand-written field formatter against the C library: formatted() joins its bytes to a
 * path and a line end, printed() makes the same line with snprintf, and the test compares the two
 * for every combination of size, time and path.
 */
#include "search/result_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

namespace {

std::string formatted(std::int64_t size, const CalendarTime& t, const std::string& path) {
  char fields[kResultFieldsSize];
  // The fields carry no terminator, so the returned count alone says where they end.
  return std::string(fields, format_result_fields(fields, size, t)) + path + "\n";
}

std::string printed(std::int64_t size, const CalendarTime& t, const std::string& path) {
  char line[kResultFieldsSize + 64 + kPathSlotSize];
  int n = std::snprintf(line, sizeof line, "%10lld %02d-%02d-%02d %02d:%02d %s\n",
                        static_cast<long long>(size), t.year, t.month, t.day, t.hour, t.minute,
                        path.c_str());
  return std::string(line, static_cast<std::size_t>(n));
}

TEST(ResultLineTest, IsWhatPrintfGives) {
  // Nine digits take one space of padding and ten take none; -123456789 fills the width with its
  // sign, and -1234567890 overruns it. The minimum with year 9999 fills all 38 bytes of the
  // fields.
  const std::int64_t sizes[] = {0,
                                1,
                                9,
                                10,
                                999999999,
                                1000000000,
                                4294967296,
                                12345678901,
                                -1,
                                -123456789,
                                -1234567890,
                                std::numeric_limits<std::int64_t>::max(),
                                std::numeric_limits<std::int64_t>::min()};
  // Years 99 and 100 lie on either side of the switch from two digits to all digits.
  const CalendarTime times[] = {{2003, 7, 15, 13, 5},  {1970, 1, 1, 9, 0}, {1, 1, 1, 0, 0},
                                {99, 12, 31, 23, 59},  {100, 2, 29, 0, 9}, {999, 10, 10, 10, 10},
                                {9999, 12, 31, 23, 59}};
  const std::string paths[] = {"C:/data/a.txt", "", std::string(kPathSlotSize - 1, 'x')};
  for (std::int64_t size : sizes)
    for (const CalendarTime& time : times)
      for (const std::string& path : paths)
        ASSERT_EQ(formatted(size, time, path), printed(size, time, path)) << size;
}

}  // namespace
