// The date test: is the entry's chosen timestamp, as a date at UTC+9,
// within the period? If so, list it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "search/calendar.h"

// Works out the period of the search state's keys as seconds, once before
// a walk, so that the test of each entry is two comparisons.
void prepare_date_test();

// Tests an entry of status `status` by the stamp mode and the period keys
// of the search state; the working path holds its full path, `path_length`
// bytes. An entry whose date cannot be shown is passed over.
void test_date(const FileStatus& status, std::size_t path_length);

// Longest result line: a 64-bit size, the date and time, a path, a line end.
inline constexpr std::size_t kResultLineSize = 20 + 18 + kPathSlotSize + 1;

// Writes the bytes "%10lld %02d-%02d-%02d %02d:%02d %s\n" gives for these
// values into `line` (kResultLineSize bytes) and returns their count.
std::size_t format_result_line(char* line, std::int64_t size, const CalendarTime& time,
                               const char* path, std::size_t path_length);
