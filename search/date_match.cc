#include "search/date_match.h"

#include <cstring>

#include "app/kikan.h"
#include "app/output.h"
#include "app/texts.h"

namespace {

// The period as seconds since 1970-01-01 00:00 UTC, both ends included.
std::int64_t first_second = 0;
std::int64_t last_second = -1;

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

void report_match(const FileStatus& status, const CalendarTime& time, std::size_t path_length) {
  ++search_state.match_count;
  if (search_state.match_count == 1) write_line(Text::result_header);
  static char line[kResultLineSize];
  const std::size_t length =
      format_result_line(line, status.size, time, search_state.working_path, path_length);
  write_output_bytes(line, length);
}

}  // namespace

std::size_t format_result_line(char* line, std::int64_t size, const CalendarTime& time,
                               const char* path, std::size_t path_length) {
  char* out = line;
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
  std::memcpy(out, path, path_length);
  out += path_length;
  *out++ = '\n';
  return static_cast<std::size_t>(out - line);
}

void prepare_date_test() {
  japan_key_range(search_state.start_key.text, search_state.end_key.text, &first_second,
                  &last_second);
}

void test_date(const FileStatus& status, std::size_t path_length) {
  std::int64_t stamp = status.modify_time;
  if (search_state.stamp_mode == StampMode::access) stamp = status.access_time;
  if (search_state.stamp_mode == StampMode::change) stamp = status.creation_time;

  // Inside the range, the stamp's key lies between the two keys.
  if (stamp < first_second || stamp > last_second) return;
  CalendarTime time;
  if (!japan_time(stamp, &time)) return;
  report_match(status, time, path_length);
}
