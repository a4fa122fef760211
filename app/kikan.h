// State of the one search a run performs, shared by the command line and
// the tree search.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/listing.h"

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

// Writes year (0..9999), month and day (0..99) into `key` as
// "%04d%02d%02d" would.
void make_period_key(PeriodKey* key, int year, int month, int day);

// No path the platform can hold or name has more levels than this: depth
// alone never cuts the walk before the path length does.
inline constexpr int kMaxLevels = kMaxOpenListings;

struct SearchState {
  // The path under work: the start directory, then each entry's full path.
  char working_path[kPathSlotSize];
  // Levels entered; the start directory is level 1, walked while depth is 1.
  int depth;
  // The listing of level d is in slot d - 1, which owns its storage for
  // every directory at that depth. The slot above the current level
  // doubles as the probe: a probe that opens a directory hands its
  // listing straight to the level that walks it.
  Listing open_listing[kMaxLevels];
  // The length of the path of the directory of level d, in slot d - 1:
  // the working path up to there is that directory's path.
  std::size_t path_length[kMaxLevels];
  // Whether the directory of level d, in slot d - 1, may be one of the
  // directories being walked above it: any may, where not only links
  // loop; else one reached through a link, or below one.
  bool may_loop[kMaxLevels];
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
  // An entry was lost: a listing could not be opened for lack of
  // descriptors or memory or broke off midway, a status could not be read
  // for a fault, an entry would not settle, a path did not fit, a
  // directory that may loop had no identity to check. The walk is
  // incomplete, whatever it listed.
  bool walk_incomplete;
};

// The one program-wide search.
extern SearchState search_state;
