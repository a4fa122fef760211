#include "search/answers.h"

namespace {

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
constexpr Verdict kAnswers[kQuestionCount][kAnswerCount] = {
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

constexpr Verdict kFindings[kFindingCount] = {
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

}  // namespace

Question question_of(Question asked, Call call) {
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

Verdict verdict(Question question, Answer answer) {
  return kAnswers[static_cast<int>(question)][static_cast<int>(answer)];
}

Verdict verdict(Finding finding) { return kFindings[static_cast<int>(finding)]; }
