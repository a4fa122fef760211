// The listing's lines: the header before the first, and one line a match.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "search/calendar.h"

// Longest result line: a 64-bit size, the date and time, a path, a line end.
inline constexpr std::size_t kResultLineSize = 20 + 18 + kPathSlotSize + 1;

// Writes the bytes "%10lld %02d-%02d-%02d %02d:%02d %s\n" gives for these
// values into `line` (kResultLineSize bytes) and returns their count.
std::size_t format_result_line(char* line, std::int64_t size, const CalendarTime& time,
                               const char* path, std::size_t path_length);

// Lists one match, the header first when it is the first: its size, its
// time at UTC+9 and the working path, `path_length` bytes.
void write_result_line(std::int64_t match_count, std::int64_t size, const CalendarTime& time,
                       std::size_t path_length);
