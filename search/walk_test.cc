// The walk on the in-memory platform: what a real file system only does
// by chance, on purpose.
#include "search/walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/kikan.h"
#include "app/texts.h"
#include "tests/fake_platform.h"

namespace {

constexpr std::int64_t kInPeriod = 1700000000;  // 2023-11-15 07:13 in Japan
constexpr std::int64_t kOutOfPeriod = 1600000000;
const char kPeriod[] = "231115";
const std::string kHeader = "\n ....bytes yyyy-mm-dd hh:mm ... path list ... \n\n";
const std::string kNoMatch = "  該当するファイルはありませんでした";

struct Outcome {
  std::string out;
  int status;
};

Outcome run(const std::string& directory, const char* period = kPeriod) {
  std::vector<std::string> words = {"kikan", directory, period};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  testing::internal::CaptureStdout();
  const int status = run_command_line(static_cast<int>(argv.size()), argv.data());
  std::fflush(stdout);
  return {testing::internal::GetCapturedStdout(), status};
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
  void TearDown() override { EXPECT_EQ(fake_counters().open_listings, 0) << "a listing left open"; }
  FakeNode* root;
};

TEST_F(WalkTest, EntryThatVanishesBeforeItsStatusIsPassedOver) {
  root->add_file("a.txt", kInPeriod, 1);
  root->add_file("gone.txt", kInPeriod, 2)->status_fails = true;
  root->add_file("c.txt", kInPeriod, 3);
  const Outcome result = run("C:");
  EXPECT_EQ(result.out, kHeader + line(1, "C:/a.txt") + line(3, "C:/c.txt"));
  EXPECT_EQ(result.status, 0);
}

TEST_F(WalkTest, ListingThatFailsMidwayEndsThereAndTheWalkGoesOn) {
  FakeNode* sub = root->add_directory("sub");
  sub->add_file("first", kInPeriod, 1);
  sub->add_file("second", kInPeriod, 2);
  sub->fails_after = 1;
  root->add_file("after", kInPeriod, 3);
  EXPECT_EQ(run("C:/").out, kHeader + line(1, "C:/sub/first") + line(3, "C:/after"));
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
  full->status = {4, kInPeriod, kInPeriod, kInPeriod};
  full->add_file("x", kInPeriod, 5);
  EXPECT_EQ(run("C:").out, kHeader + line(1, parent + std::string(room, 'f')));
}

TEST_F(WalkTest, ChainDeeperThanTheSlotStopsWhereThePathNoLongerFits) {
  FakeNode* node = root;
  std::string path = "C:/";
  std::string expected = kHeader;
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
  EXPECT_EQ(run("C:").out, kHeader + line(1, "C:/a") + line(2, "C:/sub/b"));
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
  EXPECT_EQ(run("C:").out, kHeader + line(1, "C:/a") + line(2, "C:/sub/b") + line(3, "C:/c"));
  EXPECT_EQ(fake_counters().probes_of_files, 1);
}

TEST_F(WalkTest, DirectoryThatCannotBeListedIsTestedLikeAFile) {
  FakeNode* locked = root->add_directory("locked");
  locked->cannot_list = true;
  locked->status = {4096, kInPeriod, kInPeriod, kInPeriod};
  locked->add_file("inside", kInPeriod);
  FakeNode* old = root->add_directory("old");
  old->cannot_list = true;
  old->status = {4096, kOutOfPeriod, kOutOfPeriod, kOutOfPeriod};
  EXPECT_EQ(run("C:").out, kHeader + line(4096, "C:/locked"));
}

TEST_F(WalkTest, DirectoryGoneWhenOpenedIsNotTakenForAFile) {
  // Renamed away for a moment: the open fails, yet a status read just
  // after would find it again.
  FakeNode* moving = root->add_directory("moving");
  moving->gone_at_open = true;
  moving->status = {4096, kInPeriod, kInPeriod, kInPeriod};
  moving->add_file("inside", kInPeriod);
  root->add_file("after", kInPeriod, 1);
  EXPECT_EQ(run("C:").out, kHeader + line(1, "C:/after"));
  EXPECT_EQ(fake_counters().status_reads, 1);
}

TEST_F(WalkTest, DirectoryThePlatformPassesOverIsNeitherWalkedNorTested) {
  FakeNode* kernel = root->add_directory("proc");
  kernel->passed_over = true;
  kernel->status = {0, kInPeriod, kInPeriod, kInPeriod};
  kernel->add_file("inside", kInPeriod);
  root->add_link("link_to_proc", kernel);
  const Outcome result = run("C:");
  EXPECT_EQ(result.out, kNoMatch);
  EXPECT_EQ(result.status, 1);
}

TEST_F(WalkTest, OutOfDescriptorsAnEntryIsNeitherWalkedNorTested) {
  FakeNode* busy = root->add_directory("busy");
  busy->out_of_resources = true;
  busy->status = {1, kInPeriod, kInPeriod, kInPeriod};
  busy->add_file("inside", kInPeriod);
  root->add_file("z", kInPeriod, 2);
  EXPECT_EQ(run("C:").out, kHeader + line(2, "C:/z"));
  EXPECT_EQ(fake_counters().status_reads, 1);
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
            kHeader + line(1, "C:/a/x") + line(2, "C:/b/y") + line(1, "C:/b/to_a/x"));
}

TEST_F(WalkTest, DirectoryWhoseIdentityIsUnknownIsStillWalked) {
  FakeNode* sub = root->add_directory("sub");
  sub->identity_unknown = true;
  sub->add_file("a", kInPeriod, 1);
  root->identity_unknown = true;
  EXPECT_EQ(run("C:").out, kHeader + line(1, "C:/sub/a"));
}

TEST_F(WalkTest, LinkToAFileIsListedWithItsTargetsStatusAndDanglingOnesPassedOver) {
  FakeNode* target = root->add_file("target", kInPeriod, 7);
  root->add_link("link", target);
  FakeNode* dangling = root->add_file("dangling", kInPeriod, 8);
  dangling->listed_as = EntryKind::link;
  dangling->status_fails = true;
  EXPECT_EQ(run("C:").out, kHeader + line(7, "C:/target") + line(7, "C:/link"));
}

}  // namespace
