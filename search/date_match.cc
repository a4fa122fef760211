#include "search/date_match.h"

#include "app/kikan.h"
#include "search/calendar.h"
#include "search/result_line.h"

namespace {

// The period as seconds since 1970-01-01 00:00 UTC, both ends included.
std::int64_t first_second = 0;
std::int64_t last_second = -1;

}  // namespace

void prepare_date_test() {
  japan_key_range(search_state.start_key.text, search_state.end_key.text, &first_second,
                  &last_second);
}

void list_if_in_period(const FileStatus& status, std::size_t path_length) {
  std::int64_t stamp = status.modify_time;
  if (search_state.stamp_mode == StampMode::access) stamp = status.access_time;
  if (search_state.stamp_mode == StampMode::change) stamp = status.creation_time;

  // Inside the range, the stamp's key lies between the two keys.
  if (stamp < first_second || stamp > last_second) return;
  CalendarTime time;
  if (!japan_time(stamp, &time)) return;
  write_result_line(++search_state.match_count, status.size, time, path_length);
}
