/*
 * Converts between eight-digit date keys, day numbers counted from 1970-01-01 and seconds, with
 * days starting at midnight UTC+9. For a range, a key that names no real day is first moved to the
 * nearest real day on the inner side, then both days become seconds and are clamped. japan_time()
 * goes the other way and rejects what lies beyond the same two limits, so every second inside a
 * range has a date.
 */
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
  // Starting years in March puts the leap day last. Day 0 becomes 719468: era 4, year 369, day
  // 306, hence January 1, 1970.
  days += 719468;  // count from 0000-03-01
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  // Takes out the leap days so that 365 divides evenly; without the last term, day 146096 would
  // give year 400 instead of 399.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;  // 0 = March
  time->day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  time->month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  time->year = static_cast<int>(year_of_era + era * 400 + (time->month <= 2 ? 1 : 0));
}

// Civil date to day number (0 = 1970-01-01), by the same method.
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  // Rounds down for negative years: January of year 0 counts as year -1, which is era -1, year
  // 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// `month` must be 1..12, as it indexes the table; callers rule out other months first.
int days_in_month(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[month - 1];
}

struct KeyDate {
  int year;
  int month;
  int day;
};

KeyDate read_key(const char* key) {
  auto number = [key](int from, int count) {
    int value = 0;
    for (int at = from; at < from + count; ++at) value = value * 10 + (key[at] - '0');
    return value;
  };
  return {number(0, 4), number(4, 2), number(6, 2)};
}

// The first real day whose key is not below `key`.
std::int64_t first_day_from(const char* key) {
  KeyDate date = read_key(key);
  if (date.month == 0) {
    date = {date.year, 1, 1};
  } else if (date.month > 12) {
    // Month 13 or more sorts after all real days of its year: "20031300" gives 2004-01-01.
    date = {date.year + 1, 1, 1};
  } else if (date.day == 0) {
    date.day = 1;
  } else if (date.day > days_in_month(date.year, date.month)) {
    date = date.month == 12 ? KeyDate{date.year + 1, 1, 1} : KeyDate{date.year, date.month + 1, 1};
  }
  return days_from_civil(date.year, date.month, date.day);
}

// The last real day whose key is not above `key`.
std::int64_t last_day_to(const char* key) {
  KeyDate date = read_key(key);
  if (date.month == 0) {
    date = {date.year - 1, 12, 31};
  } else if (date.month > 12) {
    date = {date.year, 12, 31};
  } else if (date.day == 0) {
    // Stepping back from the 1st needs no month length: "20040300" gives 2004-02-29.
    return days_from_civil(date.year, date.month, 1) - 1;
  } else if (date.day > days_in_month(date.year, date.month)) {
    date.day = days_in_month(date.year, date.month);
  }
  return days_from_civil(date.year, date.month, date.day);
}

}  // namespace

void japan_key_range(const char* start_key, const char* end_key, std::int64_t* first,
                     std::int64_t* last) {
  // Day numbers of years 0..10000 are small, so none of this can overflow.
  const std::int64_t from = first_day_from(start_key) * kSecondsPerDay - kJapanOffset;
  // The second before the next midnight, so the whole end day counts: "20030715" gives 1058281199.
  const std::int64_t to = (last_day_to(end_key) + 1) * kSecondsPerDay - kJapanOffset - 1;
  *first = from < kFirstSecond ? kFirstSecond : from;
  *last = to > kLastSecond ? kLastSecond : to;
}

bool japan_time(std::int64_t seconds, CalendarTime* time) {
  // Tested before the offset is added, which could overflow near the type's maximum; on false,
  // `*time` is left untouched.
  if (seconds < kFirstSecond || seconds > kLastSecond) return false;
  const std::int64_t local = seconds + kJapanOffset;
  std::int64_t days = local / kSecondsPerDay;
  std::int64_t second_of_day = local % kSecondsPerDay;
  // For -32401, local is -1: day 0 and second -1 become day -1 and second 86399, 1969-12-31 23:59.
  if (second_of_day < 0) {  // round toward the past, not toward 1970
    second_of_day += kSecondsPerDay;
    --days;
  }
  civil_from_days(days, time);
  time->hour = static_cast<int>(second_of_day / 3600);
  time->minute = static_cast<int>(second_of_day % 3600 / 60);
  return true;
}
