#include "search/walk.h"

#include <cstring>

#include "app/kikan.h"
#include "app/output.h"
#include "search/date_match.h"
#include "search/separator.h"

namespace {

// An identity the platform could not read; it matches nothing.
constexpr DirectoryId kUnknownDirectory = {0, 0};

// The identity of the directory in slot `slot`, read when first needed.
const DirectoryId& identity_of(int slot) {
  SearchState& state = search_state;
  if (!state.directory_id_read[slot]) {
    if (!listing_identity(&state.open_listing[slot], &state.directory_id[slot]))
      state.directory_id[slot] = kUnknownDirectory;
    state.directory_id_read[slot] = true;
  }
  return state.directory_id[slot];
}

// Whether the directory just opened into slot `level` is one of those in
// the slots below it, the directories being walked.
bool is_walked_above(int level) {
  const DirectoryId id = identity_of(level);
  if (id.device == kUnknownDirectory.device && id.inode == kUnknownDirectory.inode) return false;
  for (int above = 0; above < level; ++above) {
    const DirectoryId& other = identity_of(above);
    if (other.device == id.device && other.inode == id.inode) return true;
  }
  return false;
}

void walk_level(int level, std::size_t path_length);

// Walks the directory just opened into the slot above `level`, its path
// `path_length` bytes, unless it is one of the directories being walked.
void enter(int level, std::size_t path_length) {
  SearchState& state = search_state;
  Listing* listing = &state.open_listing[level];
  state.directory_id_read[level] = false;
  if (listing_may_loop(listing) && is_walked_above(level)) {
    close_listing(listing);  // a loop: it is being walked already
  } else {
    walk_level(level + 1, path_length);
  }
}

// An open that failed for lack of descriptors or memory leaves the walk
// incomplete, whatever else it lists.
OpenResult noted(OpenResult result) {
  if (result == OpenResult::no_resources) search_state.walk_cut_short = true;
  return result;
}

// Opens entry `name` of the listing of `level` into the slot above it and
// walks it; anything but `opened` says why it did not open.
OpenResult open_and_enter(int level, const char* name, std::size_t path_length) {
  SearchState& state = search_state;
  // Never reached while kMaxLevels matches the slot size; guards the tables.
  if (level == kMaxLevels) return OpenResult::passed_over;
  const OpenResult result =
      noted(open_child_listing(&state.open_listing[level], &state.open_listing[level - 1], name));
  if (result == OpenResult::opened) enter(level, path_length);
  return result;
}

// Dates entry `name`, which did not open as a listing. When only the
// listing's word or a failed open said it is no directory, a status that
// finds one means it changed under the walk: it is opened once more, and
// passed over if that fails too, never dated from the stale look.
void date_entry(int level, const char* name, std::size_t path_length, bool seen_as_no_directory) {
  FileStatus status;
  if (!read_entry_status(&search_state.open_listing[level - 1], name, &status)) return;
  if (seen_as_no_directory && status.directory) {
    open_and_enter(level, name, path_length);
    return;
  }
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

  EntryKind kind;
  // Once output has failed, nothing more is walked.
  while (!output_failed()) {
    const char* name = next_entry(listing, &kind);
    if (name == nullptr) break;
    if (name[0] == '.') continue;
    const std::size_t name_length = std::strlen(name);
    if (name_at + name_length >= kPathSlotSize) continue;  // would overrun the slot
    std::memcpy(path + name_at, name, name_length + 1);
    const std::size_t entry_length = name_at + name_length;

    // The listing says it is no directory: a probe could only fail.
    if (kind == EntryKind::other) {
      date_entry(level, name, entry_length, true);
      continue;
    }
    switch (open_and_enter(level, name, entry_length)) {
      case OpenResult::not_a_directory:
        date_entry(level, name, entry_length, true);
        break;
      case OpenResult::not_listable:  // a directory that refuses listing is dated like a file
        date_entry(level, name, entry_length, false);
        break;
      case OpenResult::opened:        // walked
      case OpenResult::no_resources:  // says nothing about the entry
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
  Listing* listing = &state.open_listing[0];
  if (noted(open_start_listing(listing, state.working_path)) != OpenResult::opened) return;
  state.directory_id_read[0] = false;
  walk_level(1, std::strlen(state.working_path));
}
