#include "search/walk.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "output/output.h"
#include "platform/console.h"
#include "search/answers.h"
#include "search/date_match.h"
#include "search/search_state.h"
#include "search/separator.h"

// The walk's rules, each stated once here for every platform; what each
// answer of the system means, and what each finding of the walk's own
// means, is the table's (search/answers.h):
// - a directory is walked where it stands among its parent's entries;
// - what its listing calls a file is dated from the status the listing
//   carries (Windows' directory information) or else one read now;
//   anything else is opened as a listing, and a failed open is never
//   trusted alone: the status read now decides, and a directory gets one
//   more open;
// - a directory is dated like a file only from the status of the object
//   that refused its listing, held;
// - every directory opened is checked against the directories being
//   walked: one of them met again through a link or a mount is a loop;
//   one met again with neither on the way shows that the identities lie;
// - a name that one listing gives again is tested only the first time,
//   and a listing that has given more names again than once ends;
// - below a start on an ordinary file system, a kernel's virtual one is
//   passed over, and on one, no link is followed into a directory;
// - whatever loses an entry is noted, so the run cannot pass the listing
//   off as complete.
namespace {

// Carries out a verdict that ends what the walk does with an entry.
void conclude(Verdict verdict) {
  if (verdict == Verdict::lose) search_state.walk_incomplete = true;
}

// Whether the walk has the stack for one more level.
bool stack_has_room() {
  // The stack grows down on every platform the tool is built for.
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::size_t used = search_state.first_frame - frame;
  return used + kStackBelowDeepestLevel <= search_state.stack_budget;
}

// The level record of slot `slot`, made the first time.
Level* level_at(int slot) {
  Level*& level = search_state.levels[slot];
  if (level == nullptr) level = static_cast<Level*>(std::calloc(1, sizeof(Level)));
  return level;
}

// What the directory met again at slot `slot`, which is the directory
// of slot `above`, is: a loop where a link or a mount leads back to it,
// else a sign that the file system's identities cannot be trusted.
Verdict judge_loop(int above, int slot) {
  Level* const* levels = search_state.levels;
  for (int level = above + 1; level <= slot; ++level)
    if (levels[level]->reached_through_link) return verdict(Finding::loop_through_link);
  // A link the listings did not show: asked only now, of each name on the
  // way, as it is now.
  for (int level = above + 1; level <= slot; ++level) {
    bool link = false;
    const Answer answer =
        read_entry_link(&levels[level - 1]->listing, *levels[level]->entry, &link);
    if (answer != Answer::done) return verdict(Question::read_link, answer);
    if (link) return verdict(Finding::loop_through_link);
  }
  std::uint64_t mount_above = 0;
  std::uint64_t mount_here = 0;
  Answer answer = read_listing_mount(&levels[above]->listing, &mount_above);
  if (answer == Answer::done) answer = read_listing_mount(&levels[slot]->listing, &mount_here);
  if (answer != Answer::done) return verdict(Question::read_mount, answer);
  return verdict(mount_above != mount_here ? Finding::loop_through_mount
                                           : Finding::loop_without_either);
}

// Whether the directory just opened into slot `slot` is walked: it has an
// identity, is none of the directories being walked, is no kernel's
// virtual file system below an ordinary start, and the stack holds it.
Verdict admit(int slot) {
  SearchState& state = search_state;
  const Listing& opened = state.levels[slot]->listing;
  if (opened.id.inode == 0) return verdict(Finding::no_identity);
  for (int above = 0; above < slot; ++above)
    if (state.walked_ids[above] == opened.id) return judge_loop(above, slot);
  if (opened.on_virtual_file_system && !state.start_on_virtual_file_system)
    return verdict(Finding::virtual_file_system);
  if (!stack_has_room()) return verdict(Finding::too_deep);
  return Verdict::go_on;
}

void walk_level();

// Walks the directory just opened into the slot above the current level
// from `entry` (null for the start), its path `path_length` bytes, if it
// is admitted; else closes it.
void enter(const Entry* entry, std::size_t path_length) {
  SearchState& state = search_state;
  const int slot = state.depth;
  Level* level = state.levels[slot];
  level->entry = entry;
  level->reached_through_link = entry != nullptr && entry->kind == EntryKind::link;
  level->path_length = path_length;
  const Verdict verdict = admit(slot);
  if (verdict != Verdict::go_on) {
    close_listing(&level->listing);
    conclude(verdict);
    return;
  }
  state.walked_ids[slot] = level->listing.id;
  walk_level();
}

// Asks the system what `question` asks of `entry` of the directory under
// work, opening into the slot above it.
Reply ask(Question question, const Entry& entry, Held* held, FileStatus* status) {
  SearchState& state = search_state;
  Listing* parent = &state.levels[state.depth - 1]->listing;
  switch (question) {
    case Question::read_status:
      return {Call::asked, read_entry_status(parent, entry, status)};
    case Question::hold:
      return {Call::asked, hold_entry(parent, entry, held, status)};
    default:
      break;
  }
  // An open. A person's held lines go out now if their moment has passed,
  // not only when the next match is found.
  release_held_lines();
  Level* above = level_at(state.depth);
  if (above == nullptr) {
    if (question == Question::open_held) release_held(held);
    return {Call::asked, Answer::no_resources};
  }
  if (question == Question::open_held) return open_held_listing(&above->listing, parent, held);
  return open_entry_listing(&above->listing, parent, entry);
}

// Walks, dates or passes over `entry` of the directory under work, its
// path in the working path, `path_length` bytes: the questions it takes,
// one after another, until an answer settles it.
void settle(const Entry& entry, std::size_t path_length) {
  SearchState& state = search_state;
  // Windows' listing is the status of what is neither a directory nor a link.
  if (entry.kind == EntryKind::other && entry.has_status) {
    list_if_in_period(entry.status, path_length);
    return;
  }
  // Never reached while kMaxLevels matches the slot size; guards the table.
  if (state.depth == kMaxLevels) {
    conclude(verdict(Finding::too_deep));
    return;
  }
  const bool not_followed = entry.kind == EntryKind::link &&
                            state.levels[state.depth - 1]->listing.on_virtual_file_system;
  Question question =
      entry.kind == EntryKind::other || not_followed ? Question::read_status : Question::open_entry;
  Held held;
  FileStatus status;
  for (;;) {
    const Reply reply = ask(question, entry, &held, &status);
    const Verdict next = verdict(question_of(question, reply.call), reply.answer);
    switch (next) {
      case Verdict::go_on:
        break;
      case Verdict::look_again:
        question = Question::read_status;
        continue;
      case Verdict::hold:
        question = Question::hold;
        continue;
      case Verdict::date_held:
        list_if_in_period(status, path_length);
        return;
      case Verdict::pass_over:
      case Verdict::lose:
        conclude(next);
        return;
    }
    // Done: what was opened is walked; what was read says what comes next.
    switch (question) {
      case Question::read_status:
        if (!status.directory) {
          list_if_in_period(status, path_length);
        } else if (not_followed) {
          conclude(verdict(Finding::link_on_virtual_file_system));
        } else {
          question = Question::open_again;
          continue;
        }
        return;
      case Question::hold:
        if (!status.directory) {
          release_held(&held);  // a file by now: dated as the file it is
          list_if_in_period(status, path_length);
          return;
        }
        question = Question::open_held;
        continue;
      default:
        enter(&entry, path_length);
        return;
    }
  }
}

// Walks the directory one level below the depth, whose listing is open
// in its slot and whose path is in the working path.
void walk_level() {
  SearchState& state = search_state;
  Level* level = state.levels[state.depth++];
  Listing* listing = &level->listing;
  char* path = state.working_path;

  // Every entry's path is this directory's path, the separator the rule
  // asks for, and the name; deeper levels only write past that prefix.
  // The path fits the slot, so its separator does too, though a name
  // after it may not.
  std::size_t name_at = level->path_length;
  if (needs_separator(path, name_at, kSeparator, is_lead_byte)) path[name_at++] = kSeparator;

  Entry entry;
  // Once output has failed, nothing more is walked.
  while (!output_failed()) {
    const Answer answer = next_entry(listing, &entry);
    if (answer != Answer::done) {
      conclude(verdict(Question::list, answer));
      break;
    }
    if (entry.name == nullptr) break;
    note_entry_walked();
    const NameCheck check =
        note_name(&level->names, static_cast<const char*>(entry.listed_name), entry.listed_size);
    if (check == NameCheck::no_memory) {
      conclude(Verdict::lose);  // names that come again could not be told
      break;
    }
    if (check == NameCheck::repeated) {
      conclude(verdict(Finding::name_listed_twice));
      // A listing that starts over would never end.
      if (level->names.repeats > level->names.count) break;
      continue;
    }
    if (entry.name[0] == '.') continue;
    if (name_at + entry.name_length >= kPathSlotSize) {
      conclude(verdict(Finding::path_too_long));  // it cannot be shown
      continue;
    }
    std::memcpy(path + name_at, entry.name, entry.name_length + 1);
    settle(entry, name_at + entry.name_length);
  }

  forget_names(&level->names);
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
  Level* start = level_at(0);
  const Reply reply = start != nullptr ? open_start_listing(&start->listing, state.working_path)
                                       : Reply{Call::asked, Answer::no_resources};
  const Verdict opened = verdict(question_of(Question::open_start, reply.call), reply.answer);
  if (opened != Verdict::go_on) {
    conclude(opened);
    return;
  }
  state.start_on_virtual_file_system = start->listing.on_virtual_file_system;
  enter(nullptr, std::strlen(state.working_path));
}
