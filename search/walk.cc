#include "search/walk.h"

#include <cstring>

#include "app/kikan.h"
#include "app/output.h"
#include "search/date_match.h"
#include "search/separator.h"

// The walk's rules, each stated once here for every platform:
// - a directory is walked where it stands among its parent's entries;
// - a directory that may loop (any, where not only links loop; else one
//   reached through a link or below one) is not entered when it is one of
//   the directories being walked;
// - a look that said "no directory" (the listing's kind, a failed open)
//   is never trusted alone: the status read now decides, and a directory
//   gets one more open;
// - whatever leaves the listing incomplete (a lack of resources, a
//   listing that broke off, an entry that would not settle) is noted, so
//   the run cannot pass it off as complete.
namespace {

// The identity of the directory in slot `slot`, read when first needed.
const DirectoryId& identity_of(int slot) {
  SearchState& state = search_state;
  if (!state.directory_id_read[slot]) {
    state.directory_id[slot] = listing_identity(&state.open_listing[slot]);
    state.directory_id_read[slot] = true;
  }
  return state.directory_id[slot];
}

// Whether the directory just opened into slot `slot` is one of those in
// the slots below it, the directories being walked.
bool is_walked_above(int slot) {
  const DirectoryId id = identity_of(slot);
  if (id == kUnknownDirectory) return false;
  for (int above = 0; above < slot; ++above)
    if (identity_of(above) == id) return true;
  return false;
}

OpenResult noted(OpenResult result) {
  if (result == OpenResult::no_resources) search_state.walk_incomplete = true;
  return result;
}

void walk_level(int level, std::size_t path_length);

// Opens `entry` of the directory of `level` into the slot above it.
OpenResult open_entry(int level, const Entry& entry) {
  SearchState& state = search_state;
  // Never reached while kMaxLevels matches the slot size; guards the tables.
  if (level == kMaxLevels) return OpenResult::passed_over;
  // A console's held lines go out now if their moment has passed, not
  // only when the next match is found.
  release_held_lines();
  return noted(
      open_entry_listing(&state.open_listing[level], &state.open_listing[level - 1], entry));
}

// Walks `entry`, just opened into the slot above `level`, its path
// `path_length` bytes, unless it is one of the directories being walked.
void enter(int level, const Entry& entry, std::size_t path_length) {
  SearchState& state = search_state;
  state.directory_id_read[level] = false;
  const bool may_loop = !only_links_loop() || entry.through_link;
  if (may_loop && is_walked_above(level)) {
    close_listing(&state.open_listing[level]);  // a loop: it is being walked already
    return;
  }
  walk_level(level + 1, path_length);
}

// The last open of an entry that a look took for no directory and whose
// status, read since, says it is one.
void open_once_more(int level, const Entry& entry, const FileStatus& status,
                    std::size_t path_length) {
  switch (open_entry(level, entry)) {
    case OpenResult::opened:
      enter(level, entry, path_length);
      break;
    case OpenResult::refused:  // a directory that refuses listing is dated like a file
      list_if_in_period(status, path_length);
      break;
    case OpenResult::failed:  // it will not settle: what it holds is unknown
      search_state.walk_incomplete = true;
      break;
    case OpenResult::gone:
    case OpenResult::no_resources:  // noted already
    case OpenResult::passed_over:
      break;
  }
}

// Dates `entry`, or walks it after all, by the status the system gives
// now: gone, it is passed over; a file, dated; a directory, opened once
// more, never dated from a stale look.
void decide_by_status(int level, const Entry& entry, std::size_t path_length) {
  FileStatus status;
  if (!read_entry_status(&search_state.open_listing[level - 1], entry, &status)) return;
  if (status.directory) {
    open_once_more(level, entry, status, path_length);
  } else {
    list_if_in_period(status, path_length);
  }
}

// Dates `entry`, a directory that refused listing, like a file.
void date_refused(int level, const Entry& entry, std::size_t path_length) {
  // The refusal shows it is there: the listing's status is fresh enough.
  if (entry.has_status) {
    list_if_in_period(entry.status, path_length);
    return;
  }
  FileStatus status;
  if (read_entry_status(&search_state.open_listing[level - 1], entry, &status))
    list_if_in_period(status, path_length);
}

// Walks the directory of `level`, whose listing is open in its slot and
// whose path, `path_length` bytes, is in the working path.
void walk_level(int level, std::size_t path_length) {
  SearchState& state = search_state;
  Listing* listing = &state.open_listing[level - 1];
  char* path = state.working_path;
  state.depth = level;

  // Every entry's path is this directory's path, the separator the rule
  // asks for, and the name; deeper levels only write past that prefix.
  // The path fits the slot, so its separator does too, though a name
  // after it may not.
  std::size_t name_at = path_length;
  if (needs_separator(path, path_length, kSeparator, is_lead_byte)) path[name_at++] = kSeparator;

  Entry entry;
  // Once output has failed, nothing more is walked.
  while (!output_failed()) {
    const ListingStep step = next_entry(listing, &entry);
    if (step == ListingStep::failed) state.walk_incomplete = true;
    if (step != ListingStep::entry) break;
    if (entry.name[0] == '.') continue;
    if (name_at + entry.name_length >= kPathSlotSize) continue;  // would overrun the slot
    std::memcpy(path + name_at, entry.name, entry.name_length + 1);
    const std::size_t entry_length = name_at + entry.name_length;

    // The listing says it is no directory: an open could only fail.
    if (entry.kind == EntryKind::other) {
      if (entry.has_status && !entry.status.directory) {
        list_if_in_period(entry.status, entry_length);
      } else {
        decide_by_status(level, entry, entry_length);
      }
      continue;
    }
    switch (open_entry(level, entry)) {
      case OpenResult::opened:
        enter(level, entry, entry_length);
        break;
      case OpenResult::refused:
        date_refused(level, entry, entry_length);
        break;
      case OpenResult::gone:  // perhaps only for a moment
      case OpenResult::failed:
        decide_by_status(level, entry, entry_length);
        break;
      case OpenResult::no_resources:  // says nothing about the entry; noted
      case OpenResult::passed_over:
        break;  // neither walked nor tested
    }
  }

  state.depth = level - 1;
  close_listing(listing);
}

}  // namespace

void walk() {
  SearchState& state = search_state;
  prepare_date_test();
  if (noted(open_start_listing(&state.open_listing[0], state.working_path)) != OpenResult::opened)
    return;
  state.directory_id_read[0] = false;
  walk_level(1, std::strlen(state.working_path));
}
