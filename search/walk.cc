#include "search/walk.h"

#include <cstring>

#include "app/kikan.h"
#include "search/date_match.h"
#include "search/separator.h"

namespace {

// An identity the platform could not read; it matches nothing.
constexpr DirectoryId kUnknownDirectory = {0, 0};

bool is_walked_above(const DirectoryId& id, int level) {
  if (id.device == kUnknownDirectory.device && id.inode == kUnknownDirectory.inode) return false;
  for (int above = 0; above < level; ++above) {
    const DirectoryId& other = search_state.directory_id[above];
    if (other.device == id.device && other.inode == id.inode) return true;
  }
  return false;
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
  while (const char* name = next_entry(listing, &kind)) {
    if (name[0] == '.') continue;
    const std::size_t name_length = std::strlen(name);
    if (name_at + name_length >= kPathSlotSize) continue;  // would overrun the slot
    std::memcpy(path + name_at, name, name_length + 1);

    // The listing says it is no directory: a probe could only fail.
    if (kind == EntryKind::other) {
      test_date(listing, name, name_at + name_length);
      continue;
    }
    // Never reached while kMaxLevels matches the slot size; guards the tables.
    if (level == kMaxLevels) continue;

    Listing* probe = &state.open_listing[level];
    switch (open_child_listing(probe, listing, name, path)) {
      case OpenResult::opened: {
        DirectoryId& id = state.directory_id[level];
        if (!listing_identity(probe, &id)) id = kUnknownDirectory;
        if (is_walked_above(id, level)) {
          close_listing(probe);  // a loop: the directory is being walked already
        } else {
          walk_level(level + 1, name_at + name_length);
        }
        break;
      }
      case OpenResult::not_listable:
        test_date(listing, name, name_at + name_length);
        break;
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
  if (open_start_listing(listing, state.working_path) != OpenResult::opened) return;
  if (!listing_identity(listing, &state.directory_id[0])) state.directory_id[0] = kUnknownDirectory;
  walk_level(1, std::strlen(state.working_path));
}
