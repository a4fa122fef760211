// The listing's lines: the header before the first, and one line a match.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/listing.h"
#include "search/calendar.h"

// Longest fields before a result line's path: a 64-bit size and its
// sign, then " yyyy-mm-dd hh:mm ".
inline constexpr std::size_t kResultFieldsSize = 20 + 18;

// Writes the bytes "%10lld %02d-%02d-%02d %02d:%02d " gives for these
// values into `fields` (kResultFieldsSize bytes) and returns their count:
// the line is these, the path and a line end.
std::size_t format_result_fields(char* fields, std::int64_t size, const CalendarTime& time);

// Lists one match, the header first when it is the first: its size, its
// time at UTC+9 and the working path, `path_length` bytes.
void write_result_line(std::int64_t match_count, std::int64_t size, const CalendarTime& time,
                       std::size_t path_length);
