// The walk on the in-memory platform: what a real file system only does
// by chance, on purpose.
#include "search/walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/kikan.h"
#include "app/output.h"
#include "app/texts.h"
#include "tests/expected_texts.h"
#include "tests/fake_platform.h"

namespace {

constexpr std::int64_t kInPeriod = 1700000000;  // 2023-11-15 07:13 in Japan
constexpr std::int64_t kOutOfPeriod = 1600000000;
const char kPeriod[] = "231115";

struct Outcome {
  std::string out;
  int status;
};

Outcome run(const std::string& directory, const char* period = kPeriod) {
  std::vector<std::string> words = {"kikan", directory, period};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  fake_output().text.clear();
  const int status = run_command_line(static_cast<int>(argv.size()), argv.data());
  return {fake_output().text, status};
}

std::string line(std::int64_t size, const std::string& path) {
  char fields[32];
  std::snprintf(fields, sizeof fields, "%10lld 2023-11-15 07:13 ", static_cast<long long>(size));
  return fields + path + "\n";
}

class WalkTest : public testing::Test {
 protected:
  void SetUp() override {
    reset_fake_platform();
    choose_text_encoding(true);
    root = fake_root();
  }
  void reset_counts() {
    fake_counters() = {};
    fake_output().writes = 0;
  }
  void TearDown() override { EXPECT_EQ(fake_counters().open_listings, 0) << "a listing left open"; }
  FakeNode* root;
};

TEST_F(WalkTest, EntryThatVanishesBeforeItsStatusIsPassedOver) {
  root->add_file("a.txt", kInPeriod, 1);
  root->add_file("gone.txt", kInPeriod, 2)->status_fails = true;
  root->add_file("c.txt", kInPeriod, 3);
  const Outcome result = run("C:");
  EXPECT_EQ(result.out, kResultHeader + line(1, "C:/a.txt") + line(3, "C:/c.txt"));
  EXPECT_EQ(result.status, 0);
}

TEST_F(WalkTest, ListingThatFailsMidwayEndsThereAndTheWalkGoesOn) {
  FakeNode* sub = root->add_directory("sub");
  sub->add_file("first", kInPeriod, 1);
  sub->add_file("second", kInPeriod, 2);
  sub->fails_after = 1;
  root->add_file("after", kInPeriod, 3);
  EXPECT_EQ(run("C:/").out, kResultHeader + line(1, "C:/sub/first") + line(3, "C:/after"));
}

TEST_F(WalkTest, StartThatFailsAtOnceIsNoMatch) {
  root->add_file("a", kInPeriod);
  root->fails_after = 0;
  const Outcome result = run("C:");
  EXPECT_EQ(result.out, kNoMatch);
  EXPECT_EQ(result.status, 1);
}

TEST_F(WalkTest, NamesUpToTheLastByteOfTheSlotAndNoFurther) {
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
  EXPECT_EQ(run("C:").out, kResultHeader + line(1, parent + std::string(room, 'f')));
}

TEST_F(WalkTest, ChainDeeperThanTheSlotStopsWhereThePathNoLongerFits) {
  FakeNode* node = root;
  std::string path = "C:/";
  std::string expected = kResultHeader;
  for (int level = 0; level < 2100; ++level) {
    node->add_file("f", kInPeriod, level);
    if (path.size() + 1 < kPathSlotSize) expected += line(level, path + "f");
    node = node->add_directory("a");
    path += "a/";
  }
  EXPECT_EQ(run("C:").out, expected);
  EXPECT_LE(fake_counters().most_open, kMaxLevels);
}

TEST_F(WalkTest, FilesAreNeverProbedAndEachDirectoryIsOpenedOnce) {
  root->add_file("a", kInPeriod, 1);
  FakeNode* sub = root->add_directory("sub");
  sub->add_file("b", kInPeriod, 2);
  sub->add_directory("empty");
  EXPECT_EQ(run("C:").out, kResultHeader + line(1, "C:/a") + line(2, "C:/sub/b"));
  EXPECT_EQ(fake_counters().probes_of_files, 0);
  EXPECT_EQ(fake_counters().opens, 3);
  EXPECT_EQ(fake_counters().status_reads, 2);
  EXPECT_EQ(fake_counters().most_open, 3);
}

TEST_F(WalkTest, EntriesOfUnknownKindAreProbedAndStillListed) {
  root->add_file("a", kInPeriod, 1)->listed_as = EntryKind::unknown;
  FakeNode* sub = root->add_directory("sub");
  sub->listed_as = EntryKind::unknown;
  sub->add_file("b", kInPeriod, 2);
  // A listing that calls a file a directory only costs a probe.
  root->add_file("c", kInPeriod, 3)->listed_as = EntryKind::directory;
  EXPECT_EQ(run("C:").out, kResultHeader + line(1, "C:/a") + line(2, "C:/sub/b") + line(3, "C:/c"));
  EXPECT_EQ(fake_counters().probes_of_files, 1);
}

// How the walk meets each way a directory can fail to open, for a
// directory in the period, one out of it, and a link to the first that
// fails the same way: dated like a file, or neither walked nor tested;
// and what the run ends with.
struct OpenFailure {
  const char* name;
  void (*fail)(FakeNode* directory);
  bool dated;        // tested like a file
  int status_reads;  // of the four entries
  int status;
};

const OpenFailure kOpenFailures[] = {
    {"may_not_be_listed", [](FakeNode* d) { d->cannot_list = true; }, true, 4, 0},
    // Renamed away for a moment: the open fails, yet a status read just
    // after would find it again.
    {"gone_when_opened", [](FakeNode* d) { d->gone_at_open = true; }, false, 1, 0},
    {"left_alone_by_the_platform", [](FakeNode* d) { d->passed_over = true; }, false, 1, 0},
    {"out_of_descriptors", [](FakeNode* d) { d->out_of_resources = true; }, false, 1, -1},
    // The status finds a directory, which refuses a second open too.
    {"no_directory_twice_over", [](FakeNode* d) { d->opens_as_no_directory = 1000; }, false, 4, 0},
};

class OpenFailureTest : public WalkTest, public testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, DirectoryIsDatedLikeAFileOrNeitherWalkedNorTested) {
  const OpenFailure& failure = GetParam();
  FakeNode* d = root->add_directory("d");
  d->status = {4096, kInPeriod, kInPeriod, kInPeriod, true};
  d->add_file("inside", kInPeriod);
  FakeNode* old = root->add_directory("old");
  old->status = {4096, kOutOfPeriod, kOutOfPeriod, kOutOfPeriod, true};
  failure.fail(d);
  failure.fail(old);
  failure.fail(root->add_link("link_to_d", d));
  root->add_file("z", kInPeriod, 2);
  const Outcome result = run("C:");
  const std::string dated = failure.dated ? line(4096, "C:/d") + line(4096, "C:/link_to_d") : "";
  EXPECT_EQ(result.out, kResultHeader + dated + line(2, "C:/z"));
  EXPECT_EQ(result.status, failure.status);
  EXPECT_EQ(fake_counters().status_reads, failure.status_reads);
}

INSTANTIATE_TEST_SUITE_P(Table, OpenFailureTest, testing::ValuesIn(kOpenFailures),
                         [](const testing::TestParamInfo<OpenFailure>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(WalkTest, OutOfDescriptorsWithNothingListedSaysNoMatchAndFails) {
  root->add_directory("busy")->out_of_resources = true;
  root->add_file("old", kOutOfPeriod, 2);
  const Outcome result = run("C:");
  EXPECT_EQ(result.out, kNoMatch);
  EXPECT_EQ(result.status, -1);
}

TEST_F(WalkTest, StartOutOfDescriptorsFails) {
  root->out_of_resources = true;
  const Outcome result = run("C:");
  EXPECT_EQ(result.out, kNoMatch);
  EXPECT_EQ(result.status, -1);
}

TEST_F(WalkTest, LinksToAncestorsAreNotEnteredLinksElsewhereAre) {
  FakeNode* a = root->add_directory("a");
  a->add_file("x", kInPeriod, 1);
  a->add_link("to_root", root);
  a->add_link("to_self", a);
  FakeNode* b = root->add_directory("b");
  b->add_file("y", kInPeriod, 2);
  b->add_link("to_a", a);  // a sibling: walked, and its own loops caught
  EXPECT_EQ(run("C:").out,
            kResultHeader + line(1, "C:/a/x") + line(2, "C:/b/y") + line(1, "C:/b/to_a/x"));
}

TEST_F(WalkTest, WhereOnlyLinksLoopPlainDirectoriesAskForNoIdentity) {
  fake_loops_only_through_links(true);
  FakeNode* a = root->add_directory("a");
  FakeNode* b = a->add_directory("b");
  b->add_file("x", kInPeriod, 1);
  root->add_file("y", kInPeriod, 2);
  EXPECT_EQ(run("C:").out, kResultHeader + line(1, "C:/a/b/x") + line(2, "C:/y"));
  EXPECT_EQ(fake_counters().identity_reads, 0);

  // Through a link, the directory and those above it are read, until one
  // is the same.
  b->add_link("up", a);
  reset_counts();
  EXPECT_EQ(run("C:").out, kResultHeader + line(1, "C:/a/b/x") + line(2, "C:/y"));
  EXPECT_EQ(fake_counters().identity_reads, 3);  // up, then the root and a, which it is
}

TEST_F(WalkTest, DirectoryWhoseIdentityIsUnknownIsStillWalked) {
  FakeNode* sub = root->add_directory("sub");
  sub->identity_unknown = true;
  sub->add_file("a", kInPeriod, 1);
  root->identity_unknown = true;
  EXPECT_EQ(run("C:").out, kResultHeader + line(1, "C:/sub/a"));
}

TEST_F(WalkTest, LinkToAFileIsListedWithItsTargetsStatusAndDanglingOnesPassedOver) {
  FakeNode* target = root->add_file("target", kInPeriod, 7);
  root->add_link("link", target);
  FakeNode* dangling = root->add_file("dangling", kInPeriod, 8);
  dangling->listed_as = EntryKind::link;
  dangling->status_fails = true;
  EXPECT_EQ(run("C:").out, kResultHeader + line(7, "C:/target") + line(7, "C:/link"));
}

// A name that flips between a file and a directory: whatever the listing
// or a failed open said, a status that finds a directory makes the walk
// open it once more, and a directory is never dated as a file from a
// stale look.
struct FlipCase {
  const char* name;
  EntryKind listed_as;
  int opens_as_no_directory;  // opens that fail with "no directory"
  bool walked;                // or else passed over
};

const FlipCase kFlipCases[] = {
    {"listed_as_a_file", EntryKind::other, 0, true},
    {"listed_as_a_file_then_refuses_again", EntryKind::other, 1, false},
    {"probe_said_no_directory", EntryKind::unknown, 1, true},
    {"link_probe_said_no_directory", EntryKind::link, 1, true},
    {"probe_and_second_open_said_no_directory", EntryKind::unknown, 2, false},
};

class FlipTest : public WalkTest, public testing::WithParamInterface<FlipCase> {};

TEST_P(FlipTest, DirectoryIsOpenedOnceMoreNeverDatedAsAFile) {
  const FlipCase& flip = GetParam();
  FakeNode* flipping = root->add_directory("s");
  flipping->listed_as = flip.listed_as;
  flipping->opens_as_no_directory = flip.opens_as_no_directory;
  flipping->status = {4096, kInPeriod, kInPeriod, kInPeriod, true};
  flipping->add_file("inside", kInPeriod, 1);
  root->add_file("after", kInPeriod, 2);
  const std::string inside = flip.walked ? line(1, "C:/s/inside") : "";
  EXPECT_EQ(run("C:").out, kResultHeader + inside + line(2, "C:/after"));
}

INSTANTIATE_TEST_SUITE_P(Table, FlipTest, testing::ValuesIn(kFlipCases),
                         [](const testing::TestParamInfo<FlipCase>& info) {
                           return std::string(info.param.name);
                         });

// A tree whose listing fills several output blocks: 60 directories of 100
// files, each line about 120 bytes.
void add_wide_tree(FakeNode* root) {
  for (int d = 0; d < 60; ++d) {
    std::string name(1, 'd');
    name += std::to_string(d);
    FakeNode* directory = root->add_directory(name);
    for (int f = 0; f < 100; ++f) {
      name.assign(80, 'f');
      name += std::to_string(f);
      directory->add_file(name, kInPeriod, f);
    }
  }
}

TEST_F(WalkTest, OutputGoesOutInWholeBlocks) {
  add_wide_tree(root);
  const Outcome result = run("C:");
  ASSERT_EQ(result.status, 0);
  const std::size_t blocks = (result.out.size() + kOutputBlockSize - 1) / kOutputBlockSize;
  ASSERT_GT(blocks, 1u);
  EXPECT_EQ(fake_output().writes, static_cast<int>(blocks));
}

TEST_F(WalkTest, OutputToATerminalGoesOutALineAtATime) {
  root->add_file("a", kInPeriod, 1);
  root->add_file("b", kInPeriod, 2);
  fake_output().interactive = true;
  EXPECT_EQ(run("C:").out, kResultHeader + line(1, "C:/a") + line(2, "C:/b"));
  // The header's two lines, then each result.
  EXPECT_EQ(fake_output().writes, 4);
}

TEST_F(WalkTest, FirstFailedWriteEndsTheWalkAtOnce) {
  add_wide_tree(root);
  const std::string whole = run("C:").out;
  ASSERT_GT(whole.size(), 2 * kOutputBlockSize);
  for (int writes_that_work : {0, 1}) {
    reset_counts();
    fake_output().writes_that_work = writes_that_work;
    const Outcome result = run("C:");
    EXPECT_EQ(result.status, -1);
    EXPECT_EQ(result.out, whole.substr(0, writes_that_work * kOutputBlockSize));
    // The block that failed filled up within directory "dN": the walk
    // opened the root and d0..dN, and nothing after.
    const std::size_t last_byte = (writes_that_work + 1) * kOutputBlockSize - 1;
    const std::size_t line_start = whole.rfind('\n', last_byte) + 1;
    const std::size_t digits = whole.find("C:/d", line_start) + 4;
    const int directory = std::stoi(whole.substr(digits, whole.find('/', digits) - digits));
    EXPECT_EQ(fake_counters().opens, 1 + directory + 1) << writes_that_work;
    EXPECT_EQ(fake_counters().open_listings, 0);
  }
}

TEST_F(WalkTest, FailedWriteOfAFixedTextFails) {
  fake_output().writes_that_work = 0;
  EXPECT_EQ(run("C:").status, -1);  // the no-match message
  std::vector<std::string> words = {"kikan"};
  std::vector<char*> argv = {words[0].data()};
  EXPECT_EQ(run_command_line(1, argv.data()), -1);  // the usage screen
}

}  // namespace
