#include "app/command_line.h"

#include <cstdio>
#include <cstring>

#include "app/period.h"
#include "output/output.h"
#include "output/texts.h"
#include "platform/console.h"
#include "search/search_state.h"
#include "search/walk.h"

namespace {

constexpr int kStatusShown = 0;  // the usage screen, the author's line
constexpr int kStatusFound = 0;
constexpr int kStatusNotFound = 1;  // also a period the reader refused
constexpr int kStatusFailure = -1;

// "A".."Z" and "a".."z" give 1..26; "@" and "`" give 0, the current drive.
int drive_number(unsigned char first_byte) {
  int number = first_byte - 64;
  if (number > 30) number -= 32;
  return number;
}

// The message of a period the reader refused. Only a fault is ever asked
// for; `none` shares the last message so that every value has one.
Text period_fault_text(PeriodFault fault) {
  switch (fault) {
    case PeriodFault::start_month:
      return Text::start_month;
    case PeriodFault::start_day:
      return Text::start_day;
    case PeriodFault::end_month:
      return Text::end_month;
    case PeriodFault::end_day:
      return Text::end_day;
    case PeriodFault::start_after_end:
    case PeriodFault::none:
      break;
  }
  return Text::start_after_end;
}

StampMode stamp_mode_of(const char* argument) {
  switch (argument[0]) {
    case 'a':
    case 'A':
      return StampMode::access;
    case 'c':
    case 'C':
      return StampMode::change;
    default:
      return StampMode::modify;
  }
}

// Runs the checks in their order and fills the search state from the
// arguments. False when a check ended the run: its text is written, and
// `status` is the run's.
bool arguments_pass(int argc, char** argv, int* status) {
  SearchState& state = search_state;
  *status = kStatusFailure;
  if (argc < 2) {
    for (Text line : kUsageScreen) write_line(line);
    *status = kStatusShown;
    return false;
  }
  if (argv[1][0] == '/') {
    write_line(Text::about);
    *status = kStatusShown;
    return false;
  }
  if (argc == 2) {
    write_stream(Text::period_missing);
    return false;
  }

  const char* directory = argv[1];
  if (directory[0] == '\0' || directory[1] != ':') {
    write_stream(Text::path_not_drive);
    return false;
  }
  if (!drive_exists(drive_number(static_cast<unsigned char>(directory[0])))) {
    write_stream(Text::no_drive);
    return false;
  }

  // A directory too long for the slot is checked like any other, then
  // walked as nothing: the slot stays empty.
  const std::size_t length = write_start_directory(directory, state.working_path);
  if (is_bare_drive(length)) {
    state.working_path[2] = kSeparator;
    state.working_path[3] = '\0';
  }
  state.depth = 0;

  const PeriodFault fault = read_period(argv[2], &state.start_key, &state.end_key);
  if (fault != PeriodFault::none) {
    write_line(period_fault_text(fault));
    *status = kStatusNotFound;
    return false;
  }
  state.stamp_mode = argc > 3 ? stamp_mode_of(argv[3]) : StampMode::modify;
  return true;
}

// Walks the tree of the search state and returns the run's status.
int search() {
  SearchState& state = search_state;
  state.match_count = 0;
  state.walk_incomplete = false;
  if (state.working_path[0] != '\0') walk();
  if (output_failed()) return kStatusFailure;
  if (state.match_count == 0) write_stream(Text::no_match);
  // An incomplete listing must not pass for a result, nor an incomplete
  // search for one that found nothing.
  if (state.walk_incomplete) return kStatusFailure;
  return state.match_count == 0 ? kStatusNotFound : kStatusFound;
}

}  // namespace

int run_command_line(int argc, char** argv) {
  start_output();
  int status;
  if (arguments_pass(argc, argv, &status)) status = search();
  // Output that never arrived must not pass for a result.
  return finish_output() ? status : kStatusFailure;
}
