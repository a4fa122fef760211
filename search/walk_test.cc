// The walk on the in-memory platform: what a real file system only does
// by chance, on purpose. Every case runs on the platform's POSIX form and
// on its Windows form; where the two differ by design, the case says so.
#include "search/walk.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "app/kikan.h"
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
  root->add_file("gone.txt", kInPeriod, 2)->status_fails = true;
  // A link's status is always read.
  FakeNode* link = root->add_file("gone_link", kInPeriod, 4);
  link->listed_as = EntryKind::link;
  link->status_fails = true;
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
// Loops: a directory that may loop is not entered when it is one of the
// directories being walked. The same lines on both forms: on Windows only
// links loop, and every directory reached through one is checked.

struct LoopCase {
  const char* name;
  const char* start;
  // Builds the tree below the root; every file is in the period.
  void (*build)(FakeNode* root);
  std::vector<std::string> lines;  // paths, in walk order
  int identity_reads_windows;      // -1: not counted
};

const LoopCase kLoopCases[] = {
    {"link_to_the_start",
     "C:/s",
     [](FakeNode* r) {
       FakeNode* s = r->add_directory("s");
       s->add_file("f", kInPeriod);
       s->add_link("l", s);
     },
     {"C:/s/f"},
     2},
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
     -1},
    {"link_to_a_parent",
     "C:",
     [](FakeNode* r) {
       FakeNode* a = r->add_directory("a");
       FakeNode* b = a->add_directory("b");
       b->add_file("f", kInPeriod);
       b->add_link("up", a);
     },
     {"C:/a/b/f"},
     3},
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
     -1},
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
     -1},
    {"self_link",
     "C:",
     [](FakeNode* r) {
       FakeNode* d = r->add_directory("d");
       d->add_link("me", d);
       d->add_file("f", kInPeriod);
     },
     {"C:/d/f"},
     -1},
    {"plain_directories_ask_for_no_identity_on_windows",
     "C:",
     [](FakeNode* r) { r->add_directory("a")->add_directory("b")->add_file("f", kInPeriod); },
     {"C:/a/b/f"},
     0},
    // Swapped for a link to the start between the listing and the open:
    // Windows learns it from the directory opened.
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
     2},
};

class LoopTest : public testing::TestWithParam<std::tuple<LoopCase, FakeForm>> {};

TEST_P(LoopTest, DirectoryBeingWalkedIsNotEnteredAgain) {
  const LoopCase& c = std::get<0>(GetParam());
  const FakeForm form = std::get<1>(GetParam());
  reset_fake_platform(form);
  choose_text_encoding(true);
  c.build(fake_root());
  const Outcome result = run(c.start);
  std::string expected = kResultHeader;
  for (const std::string& path : c.lines) expected += line(0, path);
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.status, 0);
  if (form == FakeForm::windows && c.identity_reads_windows >= 0) {
    EXPECT_EQ(fake_counters().identity_reads, c.identity_reads_windows);
  }
  EXPECT_EQ(fake_counters().open_listings, 0);
  EXPECT_EQ(fake_counters().violations, std::vector<std::string>{});
}

// A directory that may loop and whose identity cannot be read cannot be
// told from the directories being walked: it is not entered, and the run
// fails. Windows reads no identity of a plain directory, so there only
// the link is lost.
TEST_P(WalkTest, DirectoryThatMayLoopWithoutAnIdentityIsNotEntered) {
  root->identity_unknown = true;
  FakeNode* sub = root->add_directory("sub");
  sub->identity_unknown = true;
  sub->add_file("a", kInPeriod, 1);
  sub->add_link("to_root", root);
  root->add_file("b", kInPeriod, 2);
  const Outcome result = run("C:");
  EXPECT_EQ(result.out, kResultHeader + (windows() ? line(1, "C:/sub/a") : "") + line(2, "C:/b"));
  EXPECT_EQ(result.status, -1);
}

// A directory whose identity cannot be read because it is gone since its
// open (a tree being removed) holds nothing left to lose.
TEST_P(WalkTest, DirectoryGoneBeforeItsIdentityIsPassedOver) {
  FakeNode* target = root->add_directory("target");
  target->add_file("in", kInPeriod, 1);
  target->identity_unknown = true;
  target->gone_by_identity = true;
  root->add_link("link", target);
  root->add_file("b", kInPeriod, 2);
  const Outcome result = run("C:");
  // POSIX checks "target" itself too; Windows only the link.
  EXPECT_EQ(result.out,
            kResultHeader + (windows() ? line(1, "C:/target/in") : "") + line(2, "C:/b"));
  EXPECT_EQ(result.status, 0);
}

// Only the start's identity is unknown: a link back to it cannot be told
// from a new directory.
TEST_P(WalkTest, StartWithoutAnIdentityLosesWhatMayLoopBelowIt) {
  FakeNode* start = root->add_directory("s");
  start->identity_unknown = true;
  start->add_file("a", kInPeriod, 1);
  start->add_link("back", start);
  const Outcome result = run("C:/s");
  EXPECT_EQ(result.out, kResultHeader + line(1, "C:/s/a"));
  EXPECT_EQ(result.status, -1);
}

INSTANTIATE_TEST_SUITE_P(Table, LoopTest,
                         testing::Combine(testing::ValuesIn(kLoopCases),
                                          testing::Values(FakeForm::posix, FakeForm::windows)),
                         case_and_form_name<LoopCase>);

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
       e->status_fails = true;
     },
     kPassedOver, kPassedOver},
    // Refused for a moment: held, it lets itself be listed.
    {"refused_for_a_moment", [](FakeNode* e) { e->first_opens = {OpenResult::refused}; }, kWalked,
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
       e->first_opens = {OpenResult::failed};
       e->status_lost = true;
     },
     kIncomplete, kIncomplete},
    {"refused_then_status_lost",
     [](FakeNode* e) {
       e->cannot_list = true;
       e->status_lost = true;
     },
     kIncomplete, kIncomplete},
    // A self-link a moment ago (ELOOP), a file a moment ago (ENOTDIR),
    // or renamed away for a moment: the status finds the directory, and
    // the second open walks it.
    {"open_failed_then_opens", [](FakeNode* e) { e->first_opens = {OpenResult::failed}; }, kWalked,
     kWalked},
    {"gone_for_a_moment", [](FakeNode* e) { e->first_opens = {OpenResult::gone}; }, kWalked,
     kWalked},
    {"gone_for_good",
     [](FakeNode* e) {
       e->first_opens = {OpenResult::gone};
       e->status_fails = true;
     },
     kPassedOver, kPassedOver},
    {"second_open_refused_and_held_refused",
     [](FakeNode* e) {
       e->first_opens = {OpenResult::failed, OpenResult::refused, OpenResult::refused};
     },
     kDated, kDated},
    {"second_open_gone",
     [](FakeNode* e) {
       e->first_opens = {OpenResult::failed, OpenResult::gone};
     },
     kPassedOver, kPassedOver},
    // It will not settle: what it holds is unknown.
    {"second_open_failed",
     [](FakeNode* e) {
       e->first_opens = {OpenResult::failed, OpenResult::failed};
     },
     kIncomplete, kIncomplete},
    {"out_of_descriptors", [](FakeNode* e) { e->first_opens = {OpenResult::no_resources}; },
     kIncomplete, kIncomplete},
    {"second_open_out_of_descriptors",
     [](FakeNode* e) {
       e->first_opens = {OpenResult::failed, OpenResult::no_resources};
     },
     kIncomplete, kIncomplete},
    {"left_alone_by_the_platform", [](FakeNode* e) { e->passed_over = true; }, kPassedOver,
     kPassedOver},
    // Listed as a file but a directory by now: POSIX reads every status
    // and walks it; Windows dates it from the find data, as it dates
    // every file, at no cost of its own.
    {"listed_as_a_file", [](FakeNode* e) { e->listed_as = EntryKind::other; }, kWalked, kDated},
    {"listed_as_a_file_then_will_not_open",
     [](FakeNode* e) {
       e->listed_as = EntryKind::other;
       e->first_opens = {OpenResult::failed};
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
       e->first_opens = {OpenResult::failed};
     },
     kWalked, kWalked},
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
  EXPECT_EQ(fake_counters().violations, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, ChangeTest,
                         testing::Combine(testing::ValuesIn(kChangeCases),
                                          testing::Values(FakeForm::posix, FakeForm::windows)),
                         case_and_form_name<ChangeCase>);

TEST_P(WalkTest, OutOfDescriptorsWithNothingListedSaysNoMatchAndFails) {
  root->add_directory("busy")->first_opens = {OpenResult::no_resources};
  root->add_file("old", kOutOfPeriod, 2);
  const Outcome result = run("C:");
  EXPECT_EQ(result.out, kNoMatch);
  EXPECT_EQ(result.status, -1);
}

TEST_P(WalkTest, StartOutOfDescriptorsFails) {
  root->first_opens = {OpenResult::no_resources};
  const Outcome result = run("C:");
  EXPECT_EQ(result.out, kNoMatch);
  EXPECT_EQ(result.status, -1);
}

// Missing, no directory or refused, a start holds nothing to list; a
// fault leaves what it holds unknown.
TEST_P(WalkTest, StartThatCannotBeListedMatchesNothing) {
  for (const auto& [start, status] :
       {std::pair{OpenResult::refused, 1}, std::pair{OpenResult::gone, 1},
        std::pair{OpenResult::failed, -1}}) {
    reset_fake_platform(GetParam());
    root = fake_root();
    root->add_file("a", kInPeriod);
    root->first_opens = {start};
    const Outcome result = run("C:");
    EXPECT_EQ(result.out, kNoMatch);
    EXPECT_EQ(result.status, status) << static_cast<int>(start);
  }
}

// Only gone, no permission and a dangling link are reasons to pass an
// entry over; a status lost to a fault loses the entry.
TEST_P(WalkTest, StatusLostToAFaultMakesTheRunFail) {
  root->add_file("a", kInPeriod, 1);
  root->add_file("broken", kInPeriod, 2)->status_lost = true;
  FakeNode* link = root->add_file("broken_link", kInPeriod, 3);
  link->listed_as = EntryKind::link;
  link->status_lost = true;
  const Outcome result = run("C:");
  // Windows' find data is a file's status; a link's is always read.
  EXPECT_EQ(result.out, kResultHeader + line(1, "C:/a") + (windows() ? line(2, "C:/broken") : ""));
  EXPECT_EQ(result.status, -1);
}

// A listing that breaks off keeps what it gave; the walk goes on, and the
// run fails.
TEST_P(WalkTest, ListingThatFailsMidwayIsIncomplete) {
  FakeNode* sub = root->add_directory("sub");
  sub->add_file("first", kInPeriod, 1);
  sub->add_file("second", kInPeriod, 2);
  sub->fails_after = 1;
  root->add_file("after", kInPeriod, 3);
  Outcome result = run("C:/");
  EXPECT_EQ(result.out, kResultHeader + line(1, "C:/sub/first") + line(3, "C:/after"));
  EXPECT_EQ(result.status, -1);

  // With nothing found, the run still says so, and fails.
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

TEST_P(WalkTest, LinkToAFileIsListedWithItsTargetsStatusAndDanglingOnesPassedOver) {
  FakeNode* target = root->add_file("target", kInPeriod, 7);
  root->add_link("link", target);
  FakeNode* dangling = root->add_file("dangling", kInPeriod, 8);
  dangling->listed_as = EntryKind::link;
  dangling->status_fails = true;
  EXPECT_EQ(run("C:").out, kResultHeader + line(7, "C:/target") + line(7, "C:/link"));
}

}  // namespace
