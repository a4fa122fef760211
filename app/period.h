// Reads the period argument ("030701-030801", "-030801", "030701-",
// "030223", "-") into its start and end keys.
#pragma once

#include "search/search_state.h"

// What stopped the reading, in the order the checks run.
enum class PeriodFault {
  none,
  start_month,
  start_day,
  end_month,
  end_day,
  start_after_end,
};

// Fills both keys and returns none, or returns the first fault met. Bytes
// are never tested for being digits: each enters its field by its value.
// Nothing beyond the argument's terminator is read.
PeriodFault read_period(const char* argument, PeriodKey* start_key, PeriodKey* end_key);

// Writes year (0..9999), month and day (0..99) into `key` as
// "%04d%02d%02d" would.
void make_period_key(PeriodKey* key, int year, int month, int day);
