// What the walk makes of each answer of the system, and of what it finds
// itself: the one place the rules of losses live, for every platform.
// A backend only reports (platform/listing.h); the tables below are the
// document, one row a question. They are read for every entry, so they
// are here, where the walk's calls of them cost nothing.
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

namespace answers_table {
using enum Verdict;

// One row a question, one column an answer, in the order of Answer:
//
//   done  gone  refused  link_to_nothing  not_a_directory  name_too_long
//   no_resources  not_supported  fault
//
// The benign reasons to have nothing to list are few and named: gone, not
// to be looked at, a link to nothing (a name too long for the system, in
// a link's target, is one). Every other failure loses an entry that is
// there, and the run ends with -1 after the walk: an incomplete listing
// never passes for a complete one.
inline constexpr Verdict kAnswers[kQuestionCount][kAnswerCount] = {
    // open_start: missing, no directory, refused or a name the system
    // cannot hold name nothing to walk; a fault leaves the tree unknown.
    {go_on, pass_over, pass_over, pass_over, pass_over, pass_over, lose, lose, lose},
    // open_entry: only a refusal says it is there; any other failure may
    // be a name that is changing, which its status settles. Lack of
    // descriptors or memory says nothing of the entry.
    {go_on, look_again, hold, look_again, look_again, look_again, lose, look_again, look_again},
    // open_again: the status said "directory"; gone since, it is passed
    // over, refused it is held, and anything else will not settle.
    {go_on, pass_over, hold, lose, lose, lose, lose, lose, lose},
    // hold: the object that refused, gone or not to be looked at, holds
    // nothing to list.
    {go_on, pass_over, pass_over, pass_over, pass_over, pass_over, lose, lose, lose},
    // open_held: refused again, it is a directory that may not be
    // listed, dated like a file from its own status.
    {go_on, pass_over, date_held, lose, lose, lose, lose, lose, lose},
    // read_status
    {go_on, pass_over, pass_over, pass_over, pass_over, pass_over, lose, lose, lose},
    // read_identity: a directory that cannot be told from those being
    // walked is not entered; one gone since its open holds nothing.
    {go_on, pass_over, lose, lose, lose, lose, lose, lose, lose},
    // read_file_system: a directory of unknown kind may be a kernel's
    // virtual one, linked to others without end: not walked.
    {go_on, lose, lose, lose, lose, lose, lose, lose, lose},
    // read_link: the way to a loop, unknown, cannot say it was a link.
    {go_on, lose, lose, lose, lose, lose, lose, lose, lose},
    // read_mount: nor can unknown mounts say it was a mount.
    {go_on, lose, lose, lose, lose, lose, lose, lose, lose},
    // list: a listing that breaks off keeps what it gave; one whose
    // directory was removed meanwhile has nothing left to give.
    {go_on, pass_over, lose, lose, lose, lose, lose, lose, lose},
};

}  // namespace answers_table

// The question an open's reply answers: what the walk asked, or the part
// of the open that failed (its identity, its kind of file system).
inline Question question_of(Question asked, Call call) {
  switch (call) {
    case Call::read_identity:
      return Question::read_identity;
    case Call::read_file_system:
      return Question::read_file_system;
    case Call::asked:
      break;
  }
  return asked;
}

inline Verdict verdict(Question question, Answer answer) {
  return answers_table::kAnswers[static_cast<int>(question)][static_cast<int>(answer)];
}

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

namespace answers_table {
using enum Verdict;

inline constexpr Verdict kFindings[kFindingCount] = {
    lose,       // path_too_long: it cannot be shown
    lose,       // too_deep
    lose,       // no_identity: it cannot be told from the directories being walked
    lose,       // name_listed_twice: tested once; the listing is not to be trusted
    pass_over,  // loop_through_link: being walked already
    pass_over,  // loop_through_mount: being walked already
    lose,       // loop_without_either: not entered; what it holds is unknown
    pass_over,  // virtual_file_system: its links cross-reference without end
    pass_over,  // link_on_virtual_file_system: not followed
};
}  // namespace answers_table

inline Verdict verdict(Finding finding) {
  return answers_table::kFindings[static_cast<int>(finding)];
}
