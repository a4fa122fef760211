// The walk on the in-memory platform: what a real file system only does
// by chance, on purpose. Every case runs on the platform's POSIX form and
// on its Windows form; where the two differ by design, the case says so.
#include "search/walk.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "search/answers.h"
#include "search/search_state.h"
#include "tests/expected_texts.h"
#include "tests/fake_platform.h"
#include "tests/walk_cases.h"

namespace {

class WalkTest : public OnBothForms {};

INSTANTIATE_TEST_SUITE_P(Form, WalkTest, testing::Values(FakeForm::posix, FakeForm::windows),
                         form_name);

TEST_P(WalkTest, EntryThatVanishesBeforeItsStatusIsPassedOver) {
  root->add_file("a.txt", kInPeriod, 1);
  // POSIX reads a file's status after the listing; Windows' find data is
  // its status, so a file that vanished since is listed as it was.
  root->add_file("gone.txt", kInPeriod, 2)->status_answer = Answer::gone;
  // A link's status is always read.
  FakeNode* link = root->add_file("gone_link", kInPeriod, 4);
  link->listed_as = EntryKind::link;
  link->status_answer = Answer::gone;
  root->add_file("c.txt", kInPeriod, 3);
  const Outcome result = run("C:");
  EXPECT_EQ(result.out, kResultHeader + line(1, "C:/a.txt") +
                            (windows() ? line(2, "C:/gone.txt") : "") + line(3, "C:/c.txt"));
  EXPECT_EQ(result.status, 0);
}

// Names beginning with "." are passed over, directories and files alike;
// a start whose own name begins with one is walked.
TEST_P(WalkTest, DotNamesArePassedOver) {
  FakeNode* start = root->add_directory(".start");
  start->add_file(".hidden", kInPeriod, 1);
  start->add_directory(".dir")->add_file("inside", kInPeriod, 2);
  start->add_file("..x", kInPeriod, 3);
  start->add_file("a.b", kInPeriod, 4);
  start->add_file("file.", kInPeriod, 5);
  EXPECT_EQ(run("C:/.start").out,
            kResultHeader + line(4, "C:/.start/a.b") + line(5, "C:/.start/file."));
  // The hidden directory was never opened: the start alone was.
  EXPECT_EQ(fake_counters().opens, 1);
}

TEST_P(WalkTest, NamesUpToTheLastByteOfTheSlotAndNoFurther) {
  // "C:/" and a name of 4000 bytes: 4003 bytes, then a separator.
  FakeNode* deep = root->add_directory(std::string(4000, 'd'));
  const std::string parent = "C:/" + std::string(4000, 'd') + "/";
  const std::size_t room = kPathSlotSize - 1 - parent.size();  // bytes left for a name
  deep->add_file(std::string(room, 'f'), kInPeriod, 1);
  deep->add_file(std::string(room + 1, 'g'), kInPeriod, 2);
  deep->add_file(std::string(room + 1000, 'h'), kInPeriod, 3);
  // A directory that fills the slot itself: not one of its entries fits,
  // and it is walked, never tested as a file.
  FakeNode* full = deep->add_directory(std::string(room, 'e'));
  full->status = {4, kInPeriod, kInPeriod, kInPeriod, true};
  full->add_file("x", kInPeriod, 5);
  const Outcome result = run("C:");
  EXPECT_EQ(result.out, kResultHeader + line(1, parent + std::string(room, 'f')));
  // The paths that could not be held are entries lost.
  EXPECT_EQ(result.status, -1);
  // A slot filled to the last byte loses nothing.
  deep->children.resize(1);
  EXPECT_EQ(run("C:").status, 0);
}

TEST_P(WalkTest, ChainDeeperThanTheSlotStopsWhereThePathNoLongerFits) {
  FakeNode* node = root;
  std::string path = "C:/";
  std::string expected = kResultHeader;
  int levels_walked = 0;
  // Levels of 31 bytes, past the slot's end.
  const std::string name(30, 'a');
  for (int level = 0; level * (name.size() + 1) < kPathSlotSize + 1000; ++level) {
    node->add_file("f", kInPeriod, level);
    if (path.size() + 1 < kPathSlotSize) {
      expected += line(level, path + "f");
      ++levels_walked;
    }
    node = node->add_directory(name);
    path += name + "/";
  }
  ASSERT_LT(path.size(), kPathSlotSize + 1000 + name.size() + 1);
  EXPECT_EQ(run("C:").out, expected);
  EXPECT_LE(fake_counters().most_open, kMaxLevels);
  EXPECT_GE(fake_counters().most_open, levels_walked);
  // A slot's storage is made when its depth is first reached, and kept.
  EXPECT_EQ(fake_counters().storages_made, fake_counters().most_open);
  reset_counts();
  EXPECT_EQ(run("C:").out, expected);
  EXPECT_EQ(fake_counters().storages_made, 0);
}

// The walk goes no deeper than the stack made sure of at start, and says
// so: a listing cut short by it is incomplete, never killed by a signal.
TEST_P(WalkTest, WalkGoesNoDeeperThanItsStack) {
  FakeNode* node = root;
  std::string expected = kResultHeader;
  std::string path = "C:/";
  for (int level = 0; level < 300; ++level) {
    node->add_file("f", kInPeriod, level);
    expected += line(level, path + "f");
    node = node->add_directory("d");
    path += "d/";
  }
  Outcome result = run("C:");
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.status, 0);
  // Room for a few levels beyond what the deepest one calls.
  reset_counts();
  fake_counters().stack_for_walk = (std::size_t{64} << 10) + (std::size_t{16} << 10);
  result = run("C:");
  EXPECT_EQ(result.status, -1);
  EXPECT_LT(result.out.size(), expected.size());
  EXPECT_EQ(expected.substr(0, result.out.size()), result.out);
  EXPECT_GT(result.out.size(), kResultHeader.size());
}

TEST_P(WalkTest, StorageThatCannotBeHadLeavesTheListingIncomplete) {
  FakeNode* a = root->add_directory("a");
  a->add_file("deep", kInPeriod, 1);
  FakeNode* b = a->add_directory("b");
  b->add_file("deeper", kInPeriod, 2);
  root->add_file("top", kInPeriod, 3);
  fake_counters().storage_limit = 2;  // the root's slot and a's, not b's
  const Outcome result = run("C:");
  EXPECT_EQ(result.out, kResultHeader + line(1, "C:/a/deep") + line(3, "C:/top"));
  EXPECT_EQ(result.status, -1);
}

TEST_P(WalkTest, FilesAreNeverProbedAndEachDirectoryIsOpenedOnce) {
  root->add_file("a", kInPeriod, 1);
  FakeNode* sub = root->add_directory("sub");
  sub->add_file("b", kInPeriod, 2);
  sub->add_directory("empty");
  EXPECT_EQ(run("C:").out, kResultHeader + line(1, "C:/a") + line(2, "C:/sub/b"));
  EXPECT_EQ(fake_counters().probes_of_files, 0);
  EXPECT_EQ(fake_counters().opens, 3);
  // Windows' find data is every file's status.
  EXPECT_EQ(fake_counters().status_reads, windows() ? 0 : 2);
  EXPECT_EQ(fake_counters().most_open, 3);
}

TEST_P(WalkTest, EntriesOfUnknownKindAreProbedAndStillListed) {
  root->add_file("a", kInPeriod, 1)->listed_as = EntryKind::unknown;
  FakeNode* sub = root->add_directory("sub");
  sub->listed_as = EntryKind::unknown;
  sub->add_file("b", kInPeriod, 2);
  EXPECT_EQ(run("C:").out, kResultHeader + line(1, "C:/a") + line(2, "C:/sub/b"));
  EXPECT_EQ(fake_counters().probes_of_files, 1);
}

// ---------------------------------------------------------------------------
// Loops: every directory opened is checked against the directories being
// walked, on both forms. One met again through a link or a mount is a
// loop, passed over; one met again with neither on the way shows that the
// file system's identities lie: it is not entered, and the run fails.

struct LoopCase {
  const char* name;
  const char* start;
  // Builds the tree below the root; every file is in the period.
  void (*build)(FakeNode* root);
  std::vector<std::string> lines;  // paths, in walk order
  int status;
};

// The identity the in-memory platform reads of `node`.
DirectoryId identity_of(const FakeNode* node) {
  return {1, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node))};
}

const LoopCase kLoopCases[] = {
    {"link_to_the_start",
     "C:/s",
     [](FakeNode* r) {
       FakeNode* s = r->add_directory("s");
       s->add_file("f", kInPeriod);
       s->add_link("l", s);
     },
     {"C:/s/f"},
     0},
    {"link_above_the_start",  // x/y/l is a link to x; the walk starts in x/y
     "C:/x/y",
     [](FakeNode* r) {
       FakeNode* x = r->add_directory("x");
       FakeNode* y = x->add_directory("y");
       y->add_file("f", kInPeriod);
       y->add_link("l", x);
       x->add_file("g", kInPeriod);
     },
     {"C:/x/y/f", "C:/x/y/l/g"},
     0},
    {"link_to_a_parent",
     "C:",
     [](FakeNode* r) {
       FakeNode* a = r->add_directory("a");
       FakeNode* b = a->add_directory("b");
       b->add_file("f", kInPeriod);
       b->add_link("up", a);
     },
     {"C:/a/b/f"},
     0},
    {"link_to_a_sibling",  // walked, and its own loops caught
     "C:",
     [](FakeNode* r) {
       FakeNode* a = r->add_directory("a");
       a->add_file("x", kInPeriod);
       a->add_link("to_root", r);
       FakeNode* b = r->add_directory("b");
       b->add_file("y", kInPeriod);
       b->add_link("to_a", a);
     },
     {"C:/a/x", "C:/b/y", "C:/b/to_a/x"},
     0},
    {"chain_of_links_back_to_the_root",
     "C:",
     [](FakeNode* r) {
       FakeNode* a = r->add_directory("a");
       FakeNode* b = r->add_directory("b");
       FakeNode* c = b->add_directory("c");
       a->add_file("f", kInPeriod);
       a->add_link("to_b", b);
       c->add_link("to_root", r);
       c->add_file("g", kInPeriod);
     },
     {"C:/a/f", "C:/a/to_b/c/g", "C:/b/c/g"},
     0},
    {"self_link",
     "C:",
     [](FakeNode* r) {
       FakeNode* d = r->add_directory("d");
       d->add_link("me", d);
       d->add_file("f", kInPeriod);
     },
     {"C:/d/f"},
     0},
    // Swapped for a link to the start between the listing and the open:
    // the listing still calls it a directory; the Windows form learns it
    // from the open, the POSIX form from its name once the loop is found.
    {"directory_swapped_for_a_link_to_the_start",
     "C:/s",
     [](FakeNode* r) {
       FakeNode* s = r->add_directory("s");
       s->add_file("f", kInPeriod);
       FakeNode* d = s->add_directory("d");
       d->add_file("g", kInPeriod);
       d->opens_as_link_to = s;
     },
     {"C:/s/f"},
     0},
    // A link that the listing does not show as one (POSIX DT_UNKNOWN), on
    // the way down from the directory met again.
    {"link_of_unknown_kind_on_the_way",
     "C:/x/y",
     [](FakeNode* r) {
       FakeNode* x = r->add_directory("x");
       FakeNode* y = x->add_directory("y");
       y->add_file("f", kInPeriod);
       y->add_link("l", x)->listed_as = EntryKind::unknown;
     },
     {"C:/x/y/f"},
     0},
    // A bind mount of the start below it: another mount, the same directory.
    {"mount_of_the_start",
     "C:/s",
     [](FakeNode* r) {
       FakeNode* s = r->add_directory("s");
       s->add_file("f", kInPeriod);
       FakeNode* m = s->add_directory("m");
       m->identity = identity_of(s);
       m->mount = 2;
       m->add_file("g", kInPeriod);
       s->add_file("h", kInPeriod);
     },
     {"C:/s/f", "C:/s/h"},
     0},
    // The identities lie: a child with its parent's identity, on the same
    // mount, no link on the way.
    {"child_with_its_parents_identity",
     "C:",
     [](FakeNode* r) {
       FakeNode* a = r->add_directory("a");
       a->add_file("f", kInPeriod);
       FakeNode* b = a->add_directory("b");
       b->identity = identity_of(a);
       b->add_file("lost", kInPeriod);
       a->add_file("g", kInPeriod);
     },
     {"C:/a/f", "C:/a/g"},
     -1},
    // Every directory with the same identity (a file system that gives
    // every directory inode 1): the start's own files alone.
    {"every_directory_one_identity",
     "C:/s",
     [](FakeNode* r) {
       FakeNode* s = r->add_directory("s");
       s->identity = DirectoryId{1, 1};
       s->add_file("f", kInPeriod);
       FakeNode* a = s->add_directory("a");
       a->identity = DirectoryId{1, 1};
       a->add_file("lost", kInPeriod);
       s->add_file("g", kInPeriod);
     },
     {"C:/s/f", "C:/s/g"},
     -1},
    // A directory met again below a link, with no link between it and the
    // directory it claims to be: the link does not explain it.
    {"lie_below_a_link",
     "C:/s",
     [](FakeNode* r) {
       FakeNode* s = r->add_directory("s");
       FakeNode* t = r->add_directory("t");
       s->add_link("l", t);
       t->add_file("f", kInPeriod);
       FakeNode* u = t->add_directory("u");
       u->identity = identity_of(t);
       u->add_file("lost", kInPeriod);
     },
     {"C:/s/l/f"},
     -1},
    // Inode 0 is no identity: such a directory cannot be told from those
    // being walked.
    {"inode_zero",
     "C:",
     [](FakeNode* r) {
       r->add_file("f", kInPeriod);
       FakeNode* z = r->add_directory("z");
       z->identity = DirectoryId{7, 0};
       z->add_file("lost", kInPeriod);
     },
     {"C:/f"},
     -1},
    {"start_of_inode_zero",
     "C:/s",
     [](FakeNode* r) {
       FakeNode* s = r->add_directory("s");
       s->identity = DirectoryId{7, 0};
       s->add_file("lost", kInPeriod);
     },
     {},
     -1},
};

class LoopTest : public testing::TestWithParam<std::tuple<LoopCase, FakeForm>> {};

TEST_P(LoopTest, DirectoryBeingWalkedIsNotEnteredAgain) {
  const LoopCase& c = std::get<0>(GetParam());
  const FakeForm form = std::get<1>(GetParam());
  reset_fake_platform(form);
  choose_text_encoding(true);
  c.build(fake_root());
  const Outcome result = run(c.start);
  std::string expected = c.lines.empty() ? kNoMatch : kResultHeader;
  for (const std::string& path : c.lines) expected += line(0, path);
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(fake_counters().open_listings, 0);
  EXPECT_EQ(fake_counters().holds, 0);
  EXPECT_EQ(fake_counters().violations, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, LoopTest,
                         testing::Combine(testing::ValuesIn(kLoopCases),
                                          testing::Values(FakeForm::posix, FakeForm::windows)),
                         case_and_form_name<LoopCase>);

// A link or a mount is asked for only once a loop is found.
TEST_P(WalkTest, LinksAndMountsAreAskedForOnlyOfALoop) {
  FakeNode* a = root->add_directory("a");
  a->add_file("f", kInPeriod, 1);
  FakeNode* b = a->add_directory("b");
  b->add_file("g", kInPeriod, 2);
  root->add_link("l", b);
  EXPECT_EQ(run("C:").status, 0);
  EXPECT_EQ(fake_counters().link_reads, 0);
  EXPECT_EQ(fake_counters().mount_reads, 0);
  // b, a mount of a, is met again below a: its name is asked whether it
  // is a link, and both ends their mounts. Through l it is no loop.
  b->identity = identity_of(a);
  b->mount = 3;
  reset_counts();
  EXPECT_EQ(run("C:").out, kResultHeader + line(1, "C:/a/f") + line(2, "C:/l/g"));
  EXPECT_EQ(fake_counters().link_reads, 1);
  EXPECT_EQ(fake_counters().mount_reads, 2);
}

// What is asked of a loop's way and ends cannot say it was a link or a
// mount: not entered, and the run fails.
TEST_P(WalkTest, LoopWhoseWayOrMountsCannotBeReadIsNotEntered) {
  for (const Answer answer : {Answer::gone, Answer::fault, Answer::not_supported}) {
    reset_fake_platform(GetParam());
    root = fake_root();
    FakeNode* a = root->add_directory("a");
    a->add_file("f", kInPeriod, 1);
    FakeNode* m = a->add_directory("m");
    m->identity = identity_of(a);
    m->mount = 2;
    m->mount_answer = answer;
    m->add_file("g", kInPeriod, 2);
    const Outcome result = run("C:");
    EXPECT_EQ(result.out, kResultHeader + line(1, "C:/a/f")) << static_cast<int>(answer);
    EXPECT_EQ(result.status, -1) << static_cast<int>(answer);
  }
}

// ---------------------------------------------------------------------------
// An entry that changes under the walk, or will not open: the status read
// now decides, a directory gets one more open, and only a directory that
// is there and refuses listing is dated like a file.

// What the walk makes of entry "e", a directory in the period.
struct ChangeOutcome {
  bool dated;   // listed like a file, 4096 bytes
  bool walked;  // its file "inside" listed
  int status;
};

struct ChangeCase {
  const char* name;
  void (*change)(FakeNode* entry);
  ChangeOutcome posix;
  ChangeOutcome windows;  // where the forms differ by design; else the same
};

constexpr ChangeOutcome kWalked = {false, true, 0};
constexpr ChangeOutcome kDated = {true, false, 0};
constexpr ChangeOutcome kPassedOver = {false, false, 0};
constexpr ChangeOutcome kIncomplete = {false, false, -1};

const ChangeCase kChangeCases[] = {
    {"opens", [](FakeNode*) {}, kWalked, kWalked},
    {"refuses_listing", [](FakeNode* e) { e->cannot_list = true; }, kDated, kDated},
    // Refused, then gone before the object that refused could be held:
    // nothing is dated from an earlier look.
    {"refuses_then_vanishes",
     [](FakeNode* e) {
       e->cannot_list = true;
       e->status_answer = Answer::gone;
     },
     kPassedOver, kPassedOver},
    // Refused, and not even its status may be read: nothing to date it by.
    {"refuses_and_its_status_too",
     [](FakeNode* e) {
       e->cannot_list = true;
       e->status_answer = Answer::refused;
     },
     kPassedOver, kPassedOver},
    // Refused for a moment: held, it lets itself be listed.
    {"refused_for_a_moment", [](FakeNode* e) { e->first_opens = {Answer::refused}; }, kWalked,
     kWalked},
    // Refused, then its name swapped for a directory that can be listed:
    // that directory is walked, never dated by the refusal of another.
    {"refuses_then_swapped_for_a_listable_directory",
     [](FakeNode* e) {
       e->cannot_list = true;
       FakeNode* other = e->add_directory("other");  // kept alive by e
       other->status = {999, kInPeriod, kInPeriod, kInPeriod, true};
       other->add_file("inside", kInPeriod, 2);
       e->swapped_for = other;
     },
     kWalked, kWalked},
    // Refused, then swapped for a file: the file is dated as what it is.
    {"refuses_then_swapped_for_a_file",
     [](FakeNode* e) {
       e->cannot_list = true;
       FakeNode* file = e->add_file("file", kInPeriod, 4096);
       e->swapped_for = file;
     },
     kDated, kDated},
    // A status that cannot be read for a fault loses the entry.
    {"open_failed_then_status_lost",
     [](FakeNode* e) {
       e->first_opens = {Answer::not_a_directory};
       e->status_answer = Answer::fault;
     },
     kIncomplete, kIncomplete},
    {"refused_then_status_lost",
     [](FakeNode* e) {
       e->cannot_list = true;
       e->status_answer = Answer::fault;
     },
     kIncomplete, kIncomplete},
    // A self-link a moment ago (ELOOP), a file a moment ago (ENOTDIR),
    // renamed away for a moment, an I/O error for a moment: the status
    // finds the directory, and the second open walks it.
    {"open_failed_then_opens", [](FakeNode* e) { e->first_opens = {Answer::not_a_directory}; },
     kWalked, kWalked},
    {"link_loop_for_a_moment", [](FakeNode* e) { e->first_opens = {Answer::link_to_nothing}; },
     kWalked, kWalked},
    {"fault_for_a_moment", [](FakeNode* e) { e->first_opens = {Answer::fault}; }, kWalked, kWalked},
    {"gone_for_a_moment", [](FakeNode* e) { e->first_opens = {Answer::gone}; }, kWalked, kWalked},
    {"gone_for_good",
     [](FakeNode* e) {
       e->first_opens = {Answer::gone};
       e->status_answer = Answer::gone;
     },
     kPassedOver, kPassedOver},
    {"second_open_refused_and_held_refused",
     [](FakeNode* e) {
       e->first_opens = {Answer::not_a_directory, Answer::refused, Answer::refused};
     },
     kDated, kDated},
    {"second_open_gone",
     [](FakeNode* e) {
       e->first_opens = {Answer::not_a_directory, Answer::gone};
     },
     kPassedOver, kPassedOver},
    // A link to it, a loop of links by now: it will not settle.
    {"second_open_a_link_loop",
     [](FakeNode* e) {
       e->first_opens = {Answer::not_a_directory, Answer::link_to_nothing};
     },
     kIncomplete, kIncomplete},
    // It will not settle: what it holds is unknown.
    {"second_open_failed",
     [](FakeNode* e) {
       e->first_opens = {Answer::not_a_directory, Answer::not_a_directory};
     },
     kIncomplete, kIncomplete},
    {"second_open_fault",
     [](FakeNode* e) {
       e->first_opens = {Answer::fault, Answer::fault};
     },
     kIncomplete, kIncomplete},
    {"out_of_descriptors", [](FakeNode* e) { e->first_opens = {Answer::no_resources}; },
     kIncomplete, kIncomplete},
    {"second_open_out_of_descriptors",
     [](FakeNode* e) {
       e->first_opens = {Answer::not_a_directory, Answer::no_resources};
     },
     kIncomplete, kIncomplete},
    // Opened, but what it is cannot be read: it is not walked.
    {"identity_unreadable", [](FakeNode* e) { e->identity_answer = Answer::fault; }, kIncomplete,
     kIncomplete},
    {"gone_before_its_identity", [](FakeNode* e) { e->identity_answer = Answer::gone; },
     kPassedOver, kPassedOver},
    {"file_system_unknown", [](FakeNode* e) { e->file_system_answer = Answer::fault; }, kIncomplete,
     kIncomplete},
    {"file_system_question_refused", [](FakeNode* e) { e->file_system_answer = Answer::refused; },
     kIncomplete, kIncomplete},
    // A kernel's virtual file system below an ordinary start.
    {"virtual_file_system", [](FakeNode* e) { e->virtual_file_system = true; }, kPassedOver,
     kPassedOver},
    // Listed as a file but a directory by now: POSIX reads every status
    // and walks it; Windows dates it from its directory information, as
    // it dates every file, at no cost of its own.
    {"listed_as_a_file", [](FakeNode* e) { e->listed_as = EntryKind::other; }, kWalked, kDated},
    {"listed_as_a_file_then_will_not_open",
     [](FakeNode* e) {
       e->listed_as = EntryKind::other;
       e->first_opens = {Answer::not_a_directory};
     },
     kIncomplete, kDated},
    // Listed as a directory, a file by now: dated as the file it is.
    {"a_file_by_now",
     [](FakeNode* e) {
       e->listed_as = EntryKind::directory;
       e->directory = false;
       e->status.directory = false;
     },
     kDated, kDated},
    // A link whose open failed: only a status read can tell.
    {"link_open_failed_then_opens",
     [](FakeNode* e) {
       e->listed_as = EntryKind::link;
       e->first_opens = {Answer::not_a_directory};
     },
     kWalked, kWalked},
    // A link to a name longer than the system allows leads nowhere.
    {"link_to_a_name_too_long",
     [](FakeNode* e) {
       e->listed_as = EntryKind::link;
       e->first_opens = {Answer::name_too_long};
       e->status_answer = Answer::name_too_long;
     },
     kPassedOver, kPassedOver},
};

class ChangeTest : public testing::TestWithParam<std::tuple<ChangeCase, FakeForm>> {};

TEST_P(ChangeTest, StatusDecidesAndADirectoryIsNeverDatedFromAStaleLook) {
  const ChangeCase& c = std::get<0>(GetParam());
  const FakeForm form = std::get<1>(GetParam());
  reset_fake_platform(form);
  choose_text_encoding(true);
  FakeNode* root = fake_root();
  root->add_file("a", kInPeriod, 1);
  FakeNode* e = root->add_directory("e");
  e->status = {4096, kInPeriod, kInPeriod, kInPeriod, true};
  e->add_file("inside", kInPeriod, 2);
  root->add_file("z", kInPeriod, 3);
  c.change(e);
  const Outcome result = run("C:");

  const ChangeOutcome& expected = form == FakeForm::windows ? c.windows : c.posix;
  std::string lines = kResultHeader + line(1, "C:/a");
  if (expected.dated) lines += line(4096, "C:/e");
  if (expected.walked) lines += line(2, "C:/e/inside");
  lines += line(3, "C:/z");
  EXPECT_EQ(result.out, lines);
  EXPECT_EQ(result.status, expected.status);
  EXPECT_EQ(fake_counters().open_listings, 0);
  EXPECT_EQ(fake_counters().holds, 0);
  EXPECT_EQ(fake_counters().violations, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, ChangeTest,
                         testing::Combine(testing::ValuesIn(kChangeCases),
                                          testing::Values(FakeForm::posix, FakeForm::windows)),
                         case_and_form_name<ChangeCase>);

TEST_P(WalkTest, OutOfDescriptorsWithNothingListedSaysNoMatchAndFails) {
  root->add_directory("busy")->first_opens = {Answer::no_resources};
  root->add_file("old", kOutOfPeriod, 2);
  const Outcome result = run("C:");
  EXPECT_EQ(result.out, kNoMatch);
  EXPECT_EQ(result.status, -1);
}

// Missing, no directory, refused, a link to nothing or a name the system
// cannot hold: a start holds nothing to list. A fault, a lack of
// resources, or what it is unknown, leaves what it holds unknown.
TEST_P(WalkTest, StartThatCannotBeListedMatchesNothing) {
  const struct {
    Answer open;
    Answer identity;
    Answer file_system;
    int status;
  } kStarts[] = {
      {Answer::gone, Answer::done, Answer::done, 1},
      {Answer::refused, Answer::done, Answer::done, 1},
      {Answer::link_to_nothing, Answer::done, Answer::done, 1},
      {Answer::not_a_directory, Answer::done, Answer::done, 1},
      {Answer::name_too_long, Answer::done, Answer::done, 1},
      {Answer::no_resources, Answer::done, Answer::done, -1},
      {Answer::not_supported, Answer::done, Answer::done, -1},
      {Answer::fault, Answer::done, Answer::done, -1},
      {Answer::done, Answer::fault, Answer::done, -1},
      {Answer::done, Answer::gone, Answer::done, 1},
      {Answer::done, Answer::done, Answer::fault, -1},
      {Answer::done, Answer::done, Answer::not_supported, -1},
  };
  for (const auto& start : kStarts) {
    reset_fake_platform(GetParam());
    root = fake_root();
    root->add_file("a", kInPeriod);
    root->first_opens = {start.open};
    root->identity_answer = start.identity;
    root->file_system_answer = start.file_system;
    const Outcome result = run("C:");
    const int row = static_cast<int>(&start - kStarts);
    EXPECT_EQ(result.out, kNoMatch) << row;
    EXPECT_EQ(result.status, start.status) << row;
  }
}

TEST_P(WalkTest, StartThatIsAFileMatchesNothing) {
  root->add_file("f", kInPeriod, 1);
  const Outcome result = run("C:/f");
  EXPECT_EQ(result.out, kNoMatch);
  EXPECT_EQ(result.status, 1);
}

// Only gone, no permission and a dangling link (a link loop, a target too
// long for the system) are reasons to pass an entry over; a status lost
// for any other reason loses the entry.
TEST_P(WalkTest, StatusReadDecidesByTheBenignReasonsAlone) {
  const struct {
    Answer answer;
    bool lost;
  } kReads[] = {
      {Answer::gone, false},
      {Answer::refused, false},
      {Answer::link_to_nothing, false},
      {Answer::name_too_long, false},
      {Answer::not_a_directory, false},
      {Answer::no_resources, true},
      {Answer::not_supported, true},
      {Answer::fault, true},
  };
  for (const auto& read : kReads) {
    reset_fake_platform(GetParam());
    root = fake_root();
    root->add_file("a", kInPeriod, 1);
    root->add_file("broken", kInPeriod, 2)->status_answer = read.answer;
    FakeNode* link = root->add_file("broken_link", kInPeriod, 3);
    link->listed_as = EntryKind::link;
    link->status_answer = read.answer;
    const Outcome result = run("C:");
    const int row = static_cast<int>(&read - kReads);
    // Windows' directory information is a file's status; a link's is
    // always read.
    EXPECT_EQ(result.out, kResultHeader + line(1, "C:/a") + (windows() ? line(2, "C:/broken") : ""))
        << row;
    EXPECT_EQ(result.status, read.lost ? -1 : 0) << row;
  }
}

// A listing that breaks off keeps what it gave; the walk goes on, and the
// run fails, unless it broke off because its directory is gone.
TEST_P(WalkTest, ListingThatFailsMidwayIsIncomplete) {
  FakeNode* sub = root->add_directory("sub");
  sub->add_file("first", kInPeriod, 1);
  sub->add_file("second", kInPeriod, 2);
  sub->fails_after = 1;
  root->add_file("after", kInPeriod, 3);
  Outcome result = run("C:/");
  EXPECT_EQ(result.out, kResultHeader + line(1, "C:/sub/first") + line(3, "C:/after"));
  EXPECT_EQ(result.status, -1);

  // Removed while it was listed: nothing is left in it to lose.
  sub->list_answer = Answer::gone;
  result = run("C:/");
  EXPECT_EQ(result.out, kResultHeader + line(1, "C:/sub/first") + line(3, "C:/after"));
  EXPECT_EQ(result.status, 0);

  // With nothing found, the run still says so, and fails.
  sub->list_answer = Answer::fault;
  sub->fails_after = 0;
  root->children.pop_back();
  result = run("C:/");
  EXPECT_EQ(result.out, kNoMatch);
  EXPECT_EQ(result.status, -1);

  // The start itself.
  root->fails_after = 0;
  result = run("C:");
  EXPECT_EQ(result.out, kNoMatch);
  EXPECT_EQ(result.status, -1);
}

// A listing that gives a name twice is not to be trusted: the name is
// tested once, and the run fails.
TEST_P(WalkTest, NameListedTwiceIsTestedOnce) {
  root->add_file("a", kInPeriod, 1);
  root->add_file("twice", kInPeriod, 2)->listed_twice = true;
  FakeNode* sub = root->add_directory("sub");
  sub->listed_twice = true;
  sub->add_file("in", kInPeriod, 3);
  root->add_file("z", kInPeriod, 4);
  const Outcome result = run("C:");
  EXPECT_EQ(result.out, kResultHeader + line(1, "C:/a") + line(2, "C:/twice") +
                            line(3, "C:/sub/in") + line(4, "C:/z"));
  EXPECT_EQ(result.status, -1);
  EXPECT_EQ(fake_counters().opens, 2);
}

// A listing that starts over without end (a file system that ignores its
// offset) ends once it has given more names again than once.
TEST_P(WalkTest, ListingThatStartsOverEnds) {
  FakeNode* sub = root->add_directory("sub");
  sub->starts_over = true;
  sub->add_file("a", kInPeriod, 1);
  sub->add_directory("d")->add_file("in", kInPeriod, 2);
  root->add_file("z", kInPeriod, 3);
  const Outcome result = run("C:");
  EXPECT_EQ(result.out,
            kResultHeader + line(1, "C:/sub/a") + line(2, "C:/sub/d/in") + line(3, "C:/z"));
  EXPECT_EQ(result.status, -1);
}

// Names that differ in one byte, or only in their length, are never
// taken for one another.
TEST_P(WalkTest, NamesThatDifferInOneByteAreDifferentNames) {
  const std::vector<std::string> names = {"a",
                                          "b",
                                          "ab",
                                          "ba",
                                          "a\xff",
                                          "a\x01",
                                          "abcdefgh",
                                          "abcdefgi",
                                          "abcdefghabcdefgh",
                                          "abcdefgh\x01",
                                          std::string(300, 'q'),
                                          std::string(301, 'q')};
  std::string expected = kResultHeader;
  for (const std::string& name : names) {
    root->add_file(name, kInPeriod, 1);
    expected += line(1, "C:/" + name);
  }
  const Outcome result = run("C:");
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.status, 0);
}

TEST_P(WalkTest, LinkToAFileIsListedWithItsTargetsStatusAndDanglingOnesPassedOver) {
  FakeNode* target = root->add_file("target", kInPeriod, 7);
  root->add_link("link", target);
  FakeNode* dangling = root->add_file("dangling", kInPeriod, 8);
  dangling->listed_as = EntryKind::link;
  dangling->status_answer = Answer::gone;
  EXPECT_EQ(run("C:").out, kResultHeader + line(7, "C:/target") + line(7, "C:/link"));
}

// A start on a kernel's virtual file system is walked, but no link there
// is followed into a directory; a link to a file is dated like any file.
TEST_P(WalkTest, VirtualStartIsWalkedWithoutFollowingItsLinks) {
  FakeNode* proc = root->add_directory("proc");
  proc->virtual_file_system = true;
  FakeNode* process = proc->add_directory("1");
  process->virtual_file_system = true;
  process->add_file("status", kInPeriod, 1);
  FakeNode* elsewhere = root->add_directory("elsewhere");
  elsewhere->add_file("f", kInPeriod, 2);
  proc->add_link("cwd", elsewhere);
  proc->add_link("exe", elsewhere->children[0].get());
  const Outcome result = run("C:/proc");
  EXPECT_EQ(result.out, kResultHeader + line(1, "C:/proc/1/status") + line(2, "C:/proc/exe"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(fake_counters().opens, 2);
}

// What each answer means is stated once; the table never sends the walk
// back to a question it has asked, so no entry is asked about without end.
TEST(AnswerTableTest, EveryQuestionLeadsOnwardOrEnds) {
  for (int q = 0; q < kQuestionCount; ++q) {
    const auto question = static_cast<Question>(q);
    for (int a = 0; a < kAnswerCount; ++a) {
      const auto answer = static_cast<Answer>(a);
      const Verdict next = verdict(question, answer);
      EXPECT_EQ(next == Verdict::go_on, answer == Answer::done) << q << " " << a;
      if (next == Verdict::look_again) {
        EXPECT_EQ(question, Question::open_entry) << a;
      }
      if (next == Verdict::hold) {
        EXPECT_TRUE(question == Question::open_entry || question == Question::open_again) << a;
      }
      if (next == Verdict::date_held) {
        EXPECT_EQ(question, Question::open_held) << a;
      }
    }
  }
  // Lack of resources says nothing of an entry but loses it, whatever
  // was asked.
  for (int q = 0; q < kQuestionCount; ++q)
    EXPECT_EQ(verdict(static_cast<Question>(q), Answer::no_resources), Verdict::lose) << q;
}

}  // namespace
