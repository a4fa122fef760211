// State of the one search a run performs: the command line fills it, the
// tree search works on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/listing.h"
#include "search/name_set.h"

// Which timestamp the date test reads.
enum class StampMode {
  access = 1,  // last access
  modify = 2,  // last write (the default)
  change = 3,  // creation
};

// "YYYYMMDD" and a terminator. Keys are compared over their first eight
// bytes, so their order is the order of the dates they name.
inline constexpr std::size_t kPeriodKeyLength = 8;
struct PeriodKey {
  char text[kPeriodKeyLength + 1];
};

// No path the platform can hold or name has more levels than this: depth
// alone never cuts the walk before the path length does.
inline constexpr int kMaxLevels = kMaxOpenListings;

// What the walk keeps of one level: made when the walk first reaches that
// depth, and kept for every later directory there.
struct Level {
  // The listing of the level's directory, the object its identity was
  // read from.
  Listing listing;
  // The length of the directory's path: the working path up to there.
  std::size_t path_length;
  // The entry of the level above it was opened from (the start has none),
  // valid while the level is walked.
  const Entry* entry;
  // Its entry was a link, as the listing said; one the listing did not
  // show is asked of its name once a loop is found.
  bool reached_through_link;
  // Every name its listing has given so far.
  NameSet names;
};

struct SearchState {
  // The path under work: the start directory, then each entry's full path.
  char working_path[kPathSlotSize];
  // Levels entered; the start directory is level 1, walked while depth is 1.
  int depth;
  // Level d is in slot d - 1. The slot above the current level is where
  // an entry is opened: a directory that opens there is walked there.
  Level* levels[kMaxLevels];
  // The identity of each directory being walked, level d in slot d - 1:
  // side by side, so that the loop check of a deep walk reads a few cache
  // lines, not a level record each.
  DirectoryId walked_ids[kMaxLevels];
  // Whether the start is on a kernel's virtual file system.
  bool start_on_virtual_file_system;
  // The frame the walk began in, and how far below it the walk's stack
  // may reach: the stack made sure of at start.
  std::uintptr_t first_frame;
  std::size_t stack_budget;
  PeriodKey start_key;
  PeriodKey end_key;
  // The period of the two keys as seconds since 1970-01-01 00:00 UTC at
  // UTC+9, both ends included, worked out once before the walk.
  std::int64_t first_second;
  std::int64_t last_second;
  StampMode stamp_mode;
  std::int64_t match_count;
  // An entry was lost: the table of answers (search/answers.h) or a
  // finding of the walk's own said so. The walk is incomplete, whatever
  // it listed.
  bool walk_incomplete;
};

// The one program-wide search.
extern SearchState search_state;
