#include "search/calendar.h"

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kJapanOffset = std::int64_t{9} * 3600;
// 0001-01-01 00:00 and 9999-12-31 23:59:59 at UTC+9, in seconds since
// 1970-01-01 00:00 UTC.
constexpr std::int64_t kFirstSecond = -62135596800 - kJapanOffset;
constexpr std::int64_t kLastSecond = 253402300799 - kJapanOffset;

// Day number (0 = 1970-01-01) to civil date: the era-based method of
// H. Hinnant's "chrono-Compatible Low-Level Date Algorithms".
void civil_from_days(std::int64_t days, CalendarTime* time) {
  days += 719468;  // count from 0000-03-01
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;  // 0 = March
  time->day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  time->month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  time->year = static_cast<int>(year_of_era + era * 400 + (time->month <= 2 ? 1 : 0));
}

}  // namespace

bool japan_time(std::int64_t seconds, CalendarTime* time) {
  if (seconds < kFirstSecond || seconds > kLastSecond) return false;
  const std::int64_t local = seconds + kJapanOffset;
  std::int64_t days = local / kSecondsPerDay;
  std::int64_t second_of_day = local % kSecondsPerDay;
  if (second_of_day < 0) {  // round toward the past, not toward 1970
    second_of_day += kSecondsPerDay;
    --days;
  }
  civil_from_days(days, time);
  time->hour = static_cast<int>(second_of_day / 3600);
  time->minute = static_cast<int>(second_of_day % 3600 / 60);
  return true;
}
