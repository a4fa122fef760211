#include "search/walk.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/kikan.h"
#include "output/output.h"
#include "platform/console.h"
#include "search/date_match.h"
#include "search/separator.h"

// The walk's rules, each stated once here for every platform:
// - a directory is walked where it stands among its parent's entries;
// - a directory that may loop (any, where not only links loop; else one
//   reached through a link or below one) is not entered when it is one of
//   the directories being walked, nor when that cannot be told;
// - a look that said "no directory" (the listing's kind, a failed open)
//   is never trusted alone: the status read now decides, and a directory
//   gets one more open;
// - a directory is dated like a file only from the status of the object
//   that refused its listing;
// - whatever loses an entry (a lack of resources, a listing that broke
//   off, a status that could not be read for a fault, an entry that would
//   not settle, a path too long for the slot) is noted, so the run cannot
//   pass the listing off as complete.
namespace {

void note_loss() { search_state.walk_incomplete = true; }

// Whether the walk has the stack for one more level.
bool stack_has_room() {
  // The stack grows down on every platform the tool is built for.
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::size_t used = search_state.first_frame - frame;
  return used + kStackBelowDeepestLevel <= search_state.stack_budget;
}

// A lack of descriptors or memory says nothing of the entry, but loses
// whatever it holds.
OpenResult note_lack_of_resources(OpenResult result) {
  if (result == OpenResult::no_resources) note_loss();
  return result;
}

enum class LoopCheck {
  clear,    // none of the directories being walked
  loop,     // one of them
  unknown,  // an identity could not be read: it cannot be told
};

// The listing of slot `slot`, its identity read.
const Listing& identified(int slot) {
  Listing* listing = &search_state.open_listing[slot];
  if (!listing->identity_read) read_listing_identity(listing);
  return *listing;
}

// Whether the directory just opened into slot `slot` is one of those in
// the slots below it, the directories being walked.
LoopCheck check_for_loop(int slot) {
  const Listing& opened = identified(slot);
  if (!opened.identity_known) return LoopCheck::unknown;
  for (int above = 0; above < slot; ++above) {
    const Listing& walked = identified(above);
    if (!walked.identity_known) return LoopCheck::unknown;
    if (walked.id == opened.id) return LoopCheck::loop;
  }
  return LoopCheck::clear;
}

void walk_level();

// Opens `entry` of the directory under work into the slot above it.
OpenResult open_entry(const Entry& entry) {
  SearchState& state = search_state;
  const int level = state.depth;
  // Never reached while kMaxLevels matches the slot size; guards the tables.
  if (level == kMaxLevels) {
    note_loss();
    return OpenResult::passed_over;
  }
  // A person's held lines go out now if their moment has passed, not only
  // when the next match is found.
  release_held_lines();
  return note_lack_of_resources(
      open_entry_listing(&state.open_listing[level], &state.open_listing[level - 1], entry));
}

// Walks `entry`, just opened into the slot above the current level, its
// path `path_length` bytes, unless it is one of the directories being
// walked or cannot be told from them.
void enter(const Entry& entry, std::size_t path_length) {
  SearchState& state = search_state;
  const int slot = state.depth;
  Listing* listing = &state.open_listing[slot];
  const bool may_loop = !kOnlyLinksLoop || state.may_loop[slot - 1] ||
                        entry.kind == EntryKind::link || listing->reached_through_link;
  if (may_loop) {
    const LoopCheck check = check_for_loop(slot);
    if (check != LoopCheck::clear) {
      // A loop is being walked already; a directory gone since its open
      // holds nothing.
      const bool gone = listing->directory_gone;
      close_listing(listing);
      if (check == LoopCheck::unknown && !gone) note_loss();
      return;
    }
  }
  if (!stack_has_room()) {
    close_listing(listing);  // deeper than the stack made sure of
    note_loss();
    return;
  }
  state.may_loop[slot] = may_loop;
  state.path_length[slot] = path_length;
  walk_level();
}

// What the last try to open `entry` leaves: a directory walked, nothing,
// or, when it will not settle, a loss.
void settle_last_try(OpenResult result, const Entry& entry, std::size_t path_length) {
  switch (result) {
    case OpenResult::opened:
      enter(entry, path_length);
      break;
    case OpenResult::failed:  // what it holds is unknown
      note_loss();
      break;
    case OpenResult::refused:  // settled by the caller
    case OpenResult::gone:
    case OpenResult::no_resources:  // noted already
    case OpenResult::passed_over:
      break;
  }
}

// Settles `entry`, whose open was refused, by the object that refused:
// dated like a file from its own status, or walked if it lets itself be
// listed by now.
void settle_refusal(const Entry& entry, std::size_t path_length) {
  SearchState& state = search_state;
  const int level = state.depth;
  FileStatus status;
  const OpenResult result = note_lack_of_resources(
      reopen_refused(&state.open_listing[level], &state.open_listing[level - 1], entry, &status));
  if (result == OpenResult::refused) {
    list_if_in_period(status, path_length);
  } else {
    settle_last_try(result, entry, path_length);
  }
}

// The last open of an entry that a look took for no directory and whose
// status, read since, says it is one.
void open_once_more(const Entry& entry, std::size_t path_length) {
  const OpenResult result = open_entry(entry);
  if (result == OpenResult::refused) {
    settle_refusal(entry, path_length);
  } else {
    settle_last_try(result, entry, path_length);
  }
}

// Dates `entry`, or walks it after all, by the status the system gives
// now: gone, it is passed over; a file, dated; a directory, opened once
// more, never dated from a stale look.
void decide_by_status(const Entry& entry, std::size_t path_length) {
  SearchState& state = search_state;
  FileStatus status;
  switch (read_entry_status(&state.open_listing[state.depth - 1], entry, &status)) {
    case StatusRead::read:
      if (status.directory) {
        open_once_more(entry, path_length);
      } else {
        list_if_in_period(status, path_length);
      }
      break;
    case StatusRead::lost:
      note_loss();
      break;
    case StatusRead::passed_over:
      break;
  }
}

// Walks, dates or passes over `entry` of the directory under work, its
// path in the working path, `path_length` bytes.
void settle(const Entry& entry, std::size_t path_length) {
  // The listing says it is no directory: an open could only fail.
  if (entry.kind == EntryKind::other) {
    if (entry.has_status && !entry.status.directory) {
      list_if_in_period(entry.status, path_length);
    } else {
      decide_by_status(entry, path_length);
    }
    return;
  }
  switch (open_entry(entry)) {
    case OpenResult::opened:
      enter(entry, path_length);
      break;
    case OpenResult::refused:
      settle_refusal(entry, path_length);
      break;
    case OpenResult::gone:  // perhaps only for a moment
    case OpenResult::failed:
      decide_by_status(entry, path_length);
      break;
    case OpenResult::no_resources:  // says nothing about the entry; noted
    case OpenResult::passed_over:
      break;  // neither walked nor tested
  }
}

// Walks the directory one level below the depth, whose listing is open
// in its slot and whose path is in the working path.
void walk_level() {
  SearchState& state = search_state;
  const int level = ++state.depth;
  Listing* listing = &state.open_listing[level - 1];
  char* path = state.working_path;

  // Every entry's path is this directory's path, the separator the rule
  // asks for, and the name; deeper levels only write past that prefix.
  // The path fits the slot, so its separator does too, though a name
  // after it may not.
  std::size_t name_at = state.path_length[level - 1];
  if (needs_separator(path, name_at, kSeparator, is_lead_byte)) path[name_at++] = kSeparator;

  Entry entry;
  // Once output has failed, nothing more is walked.
  while (!output_failed()) {
    const ListingStep step = next_entry(listing, &entry);
    if (step == ListingStep::failed) note_loss();
    if (step != ListingStep::entry) break;
    note_entry_walked();
    if (entry.name[0] == '.') continue;
    if (name_at + entry.name_length >= kPathSlotSize) {
      note_loss();  // its path cannot be held, so it cannot be shown
      continue;
    }
    std::memcpy(path + name_at, entry.name, entry.name_length + 1);
    settle(entry, name_at + entry.name_length);
  }

  close_listing(listing);
  --state.depth;
}

}  // namespace

void walk() {
  SearchState& state = search_state;
  state.depth = 0;
  state.first_frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  state.stack_budget = stack_for_walk();
  prepare_date_test();
  switch (open_start_listing(&state.open_listing[0], state.working_path)) {
    case OpenResult::opened:
      break;
    case OpenResult::no_resources:
    case OpenResult::failed:  // a fault: what the start holds is unknown
      note_loss();
      return;
    case OpenResult::refused:
    case OpenResult::gone:
    case OpenResult::passed_over:
      return;  // nothing to walk
  }
  state.may_loop[0] = !kOnlyLinksLoop;
  state.path_length[0] = std::strlen(state.working_path);
  walk_level();
}
