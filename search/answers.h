// What the walk makes of each answer of the system, and of what it finds
// itself: the one place the rules of losses live, for every platform.
// A backend only reports (platform/listing.h); the table in answers.cc
// is the document, one row a question.
#pragma once

#include "platform/listing.h"

// What the walk asked about an entry or a directory.
enum class Question : unsigned char {
  open_start,        // the start, opened as a listing
  open_entry,        // an entry the listing did not call a file, opened as a listing
  open_again,        // an entry whose status, read since, says it is a directory
  hold,              // the object that refused its listing, held, and its status
  open_held,         // that object, opened as a listing
  read_status,       // an entry's status, following links
  read_identity,     // the identity of a directory just opened
  read_file_system,  // the kind of file system of a directory just opened
  read_link,         // whether an entry on the way to a loop is a link
  read_mount,        // the mounts of a loop's two ends
  list,              // the next entry of a listing
};
inline constexpr int kQuestionCount = 11;

// What the walk does next.
enum class Verdict : unsigned char {
  go_on,       // done: walk it or date it, as what was read says
  look_again,  // the status read now decides: a failed open alone proves nothing
  hold,        // it refused: settle it by the object that refused, held
  date_held,   // refused again: date it like a file, from the held object's status
  pass_over,   // nothing to list: gone, not to be looked at, a link to nothing
  lose,        // the entry is there and unknown: the listing is incomplete
};

// The question an open's reply answers: what the walk asked, or the part
// of the open that failed (its identity, its kind of file system).
Question question_of(Question asked, Call call);

Verdict verdict(Question question, Answer answer);

// What the walk finds out itself.
enum class Finding : unsigned char {
  path_too_long,                // an entry's path does not fit the path slot
  too_deep,                     // one more level than the stack made sure of holds
  no_identity,                  // a directory whose identity is no identity (inode 0)
  name_listed_twice,            // a name one listing has already given
  loop_through_link,            // a directory being walked, met again through a link
  loop_through_mount,           // ...through a mount of it (a bind mount)
  loop_without_either,          // ...with neither on the way: the identities lie
  virtual_file_system,          // a kernel's virtual file system below an ordinary start
  link_on_virtual_file_system,  // a link to a directory on one
};
inline constexpr int kFindingCount = 9;

Verdict verdict(Finding finding);
