// Dates in Japan time, UTC+9, whatever the machine's own time zone.
#pragma once

#include <cstdint>

struct CalendarTime {
  int year;    // the full year
  int month;   // 1..12
  int day;     // 1..31
  int hour;    // 0..23
  int minute;  // 0..59
};

// Breaks seconds since 1970-01-01 00:00 UTC into the date and time at
// UTC+9 in the proleptic Gregorian calendar. False when that date's year
// lies outside 1..9999, which a period key ("%04d") cannot hold; no input
// can overflow.
bool japan_time(std::int64_t seconds, CalendarTime* time);

// The first and the last second of the days, at UTC+9, whose "YYYYMMDD"
// keys lie from `start_key` to `end_key` (eight digits each; months and
// days need not exist), within the years japan_time() accepts. Keys of
// real days sort as the days do, so these days are one unbroken run, and
// a timestamp's key lies between the two keys exactly when the timestamp
// lies in [*first, *last]. *first > *last when no day's key does.
void japan_key_range(const char* start_key, const char* end_key, std::int64_t* first,
                     std::int64_t* last);
