#include "app/period.h"

#include <cstring>

namespace {

struct Date {
  int year;
  int month;
  int day;
};

// Reads two bytes as a two-digit value at *cursor and moves past them.
// False, with the cursor left where it was, when the argument ends first.
bool read_field(const char** cursor, int* value) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(*cursor);
  if (bytes[0] == '\0' || bytes[1] == '\0') return false;
  *value = (bytes[0] - '0') * 10 + (bytes[1] - '0');
  *cursor += 2;
  return true;
}

// A date cut short counts against the field it ended in, or before: so
// a missing year or month gives the month's fault, a missing day the day's.
PeriodFault read_date(const char** cursor, Date* date, PeriodFault month_fault,
                      PeriodFault day_fault) {
  int year = 0;
  if (!read_field(cursor, &year)) return month_fault;
  date->year = year >= 0 && year < 80 ? year + 2000 : year + 1900;
  if (!read_field(cursor, &date->month) || date->month < 0 || date->month > 12) return month_fault;
  if (!read_field(cursor, &date->day) || date->day < 0 || date->day > 31) return day_fault;
  return PeriodFault::none;
}

}  // namespace

void make_period_key(PeriodKey* key, int year, int month, int day) {
  // Every key met here has a year of 0..9999 and a month and day of 0..99,
  // for which these digits are exactly what "%04d%02d%02d" gives.
  const int fields[] = {year / 100, year % 100, month, day};
  char* out = key->text;
  for (int value : fields) {
    *out++ = static_cast<char>('0' + value / 10);
    *out++ = static_cast<char>('0' + value % 10);
  }
  *out = '\0';
}

PeriodFault read_period(const char* argument, PeriodKey* start_key, PeriodKey* end_key) {
  const char* cursor = argument;
  Date start = {0, 0, 0};
  if (*cursor != '-') {
    PeriodFault fault =
        read_date(&cursor, &start, PeriodFault::start_month, PeriodFault::start_day);
    if (fault != PeriodFault::none) return fault;
  }

  Date end = start;
  if (*cursor == '-') {
    ++cursor;
    if (*cursor == '\0') {
      end = {3000, 99, 99};
    } else {
      PeriodFault fault = read_date(&cursor, &end, PeriodFault::end_month, PeriodFault::end_day);
      if (fault != PeriodFault::none) return fault;
    }
  }

  make_period_key(start_key, start.year, start.month, start.day);
  make_period_key(end_key, end.year, end.month, end.day);
  if (std::memcmp(start_key->text, end_key->text, kPeriodKeyLength) > 0)
    return PeriodFault::start_after_end;
  return PeriodFault::none;
}
