#include "search/date_match.h"

#include <cassert>

#include "search/calendar.h"
#include "search/result_line.h"
#include "search/search_state.h"

void prepare_date_test() {
  SearchState& state = search_state;
  japan_key_range(state.start_key.text, state.end_key.text, &state.first_second,
                  &state.last_second);
}

void list_if_in_period(const FileStatus& status, std::size_t path_length) {
  std::int64_t stamp = status.modify_time;
  if (search_state.stamp_mode == StampMode::access) stamp = status.access_time;
  if (search_state.stamp_mode == StampMode::change) stamp = status.creation_time;

  // Inside the range, the stamp's key lies between the two keys, and its
  // date can be shown: the range lies within the years japan_time() takes.
  if (stamp < search_state.first_second || stamp > search_state.last_second) return;
  CalendarTime time;
  [[maybe_unused]] const bool shown = japan_time(stamp, &time);
  assert(shown);
  write_result_line(++search_state.match_count, status.size, time, path_length);
}
