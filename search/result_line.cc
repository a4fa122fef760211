#include "search/result_line.h"

#include "output/output.h"
#include "output/texts.h"
#include "search/search_state.h"

namespace {

char* put_number(char* out, std::uint64_t value, int min_width, bool negative) {
  char digits[20];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  // Width counts the sign, as printf's does.
  for (int pad = min_width - count - (negative ? 1 : 0); pad > 0; --pad) *out++ = ' ';
  if (negative) *out++ = '-';
  while (count > 0) *out++ = digits[--count];
  return out;
}

char* put_at_least_two_digits(char* out, int value) {
  // Callers give 0..9999: a year needs all its digits, the rest two.
  if (value >= 100) return put_number(out, static_cast<std::uint64_t>(value), 0, false);
  *out++ = static_cast<char>('0' + value / 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

}  // namespace

std::size_t format_result_fields(char* fields, std::int64_t size, const CalendarTime& time) {
  char* out = fields;
  const bool negative = size < 0;
  // Negate in unsigned arithmetic so that the smallest size has a magnitude too.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(size) : static_cast<std::uint64_t>(size);
  out = put_number(out, magnitude, 10, negative);
  *out++ = ' ';
  out = put_at_least_two_digits(out, time.year);
  *out++ = '-';
  out = put_at_least_two_digits(out, time.month);
  *out++ = '-';
  out = put_at_least_two_digits(out, time.day);
  *out++ = ' ';
  out = put_at_least_two_digits(out, time.hour);
  *out++ = ':';
  out = put_at_least_two_digits(out, time.minute);
  *out++ = ' ';
  return static_cast<std::size_t>(out - fields);
}

void write_result_line(std::int64_t match_count, std::int64_t size, const CalendarTime& time,
                       std::size_t path_length) {
  if (match_count == 1) write_line(Text::result_header);
  // The path goes from the working path to the output as it stands.
  char fields[kResultFieldsSize];
  write_output_bytes(fields, format_result_fields(fields, size, time));
  write_output_bytes(search_state.working_path, path_length);
  write_output_bytes("\n", 1);
}
