// The output through the whole tool on the in-memory platform: whole
// lines in whole blocks, what a person's screen is given and when, and a
// failed write that ends the run.
#include "output/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/expected_texts.h"
#include "tests/fake_platform.h"
#include "tests/walk_cases.h"

namespace {

class OutputTest : public OnBothForms {};

INSTANTIATE_TEST_SUITE_P(Form, OutputTest, testing::Values(FakeForm::posix, FakeForm::windows),
                         form_name);

// ---------------------------------------------------------------------------
// Whole lines in whole blocks; a person's screen gets what is held once
// the moment has passed.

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

TEST_P(OutputTest, OutputGoesOutInBlocksThatEndAtALineEnd) {
  add_wide_tree(root);
  const Outcome result = run("C:");
  ASSERT_EQ(result.status, 0);
  const std::vector<std::size_t>& sizes = fake_output().write_sizes;
  ASSERT_GT(sizes.size(), 2u);
  std::size_t written = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    written += sizes[i];
    EXPECT_EQ(result.out[written - 1], '\n') << "block " << i;
    // A block is full but for the part of a line that did not fit.
    if (i + 1 < sizes.size()) {
      EXPECT_GT(sizes[i], kOutputBlockSize - line(99, "").size() - 100);
    }
    EXPECT_LE(sizes[i], kOutputBlockSize);
  }
  EXPECT_EQ(written, result.out.size());
}

// A person's screen is never given half a line: not when a block fills
// up before the moment passes (the clock stands still), not when held
// lines go out at a line end, an open or a count of entries.
TEST_P(OutputTest, APersonIsGivenOnlyWholeLines) {
  add_wide_tree(root);
  const std::string whole = run("C:").out;
  const struct {
    const char* name;
    std::int64_t clock_per_open;
    int entries_per_tick;
    std::size_t fewest_writes;
  } cases[] = {
      {"blocks fill up", 0, 0, 3},  // the header's line, then full blocks
      {"held lines go out at opens", 60, 0, 40},
      {"held lines go out as entries pass", 0, 1, 40},
      {"both", 7, 2, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_counts();
    fake_output() = {};
    fake_output().pace = OutputPace::for_a_person;
    fake_output().clock_per_open = c.clock_per_open;
    fake_output().entries_per_tick = c.entries_per_tick;
    const Outcome result = run("C:");
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.out, whole);
    const std::vector<std::size_t>& sizes = fake_output().write_sizes;
    EXPECT_GE(sizes.size(), c.fewest_writes);
    std::size_t written = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      written += sizes[i];
      ASSERT_LE(written, result.out.size());
      EXPECT_EQ(result.out[written - 1], '\n') << "write " << i << " of " << sizes.size();
      EXPECT_LE(sizes[i], kOutputBlockSize);
    }
  }
}

// A person's screen: the first line at once, then what is held once the
// moment has passed since the last write, so a long listing goes out in a
// few writes a second, and none waits much past the moment.
TEST_P(OutputTest, OutputToAPersonGoesOutOnceTheMomentHasPassed) {
  for (int f = 0; f < 20000; ++f) root->add_file(std::to_string(f), kInPeriod, f);
  fake_output().pace = OutputPace::for_a_person;
  fake_output().entries_per_tick = 10;  // the walk takes 2 s
  const Outcome result = run("C:");
  ASSERT_EQ(result.status, 0);
  const std::vector<std::int64_t>& times = fake_output().write_times;
  ASSERT_GE(times.size(), 3u);
  EXPECT_LE(times.size(), 2000u / kScreenMoment + 3);
  EXPECT_EQ(times[0], 0);  // the header's first line: nothing written before
  // Every match ends a line, so each write comes as its moment passes,
  // but the last, with the end of the run.
  for (std::size_t i = 1; i + 1 < times.size(); ++i)
    EXPECT_EQ(times[i] - times[i - 1], kScreenMoment) << "write " << i;
}

// Two lines found, then a huge directory of no match: the second goes
// out within a few hundred entries of its moment, not with the end of the
// directory.
TEST_P(OutputTest, LineHeldForAPersonDoesNotWaitForTheEndOfADirectory) {
  root->add_file("a", kInPeriod, 1);
  root->add_file("b", kInPeriod, 2);
  for (int f = 0; f < 30000; ++f) root->add_file(std::to_string(f), kOutOfPeriod);
  fake_output().pace = OutputPace::for_a_person;
  fake_output().entries_per_tick = 10;  // the walk takes 3 s
  EXPECT_EQ(run("C:").out, kResultHeader + line(1, "C:/a") + line(2, "C:/b"));
  const std::vector<std::int64_t>& times = fake_output().write_times;
  ASSERT_EQ(times.size(), 2u);
  EXPECT_GE(times[1], kScreenMoment);
  EXPECT_LE(times[1], kScreenMoment + 256 / 10 + 1);
}

// A console: two lines found at once, then a long walk with no match.
// The second line goes out once the moment has passed, when the walk
// next opens a directory, not with the end of the run.
TEST_P(OutputTest, LinesHeldForAConsoleGoOutOnceTheMomentHasPassed) {
  root->add_file("a", kInPeriod, 1);
  root->add_file("b", kInPeriod, 2);
  FakeNode* node = root;
  for (int level = 0; level < 100; ++level) {
    node = node->add_directory("d");
    node->add_file("old", kOutOfPeriod);
  }
  fake_output().pace = OutputPace::for_a_person;
  fake_output().clock_per_open = 10;  // milliseconds
  const Outcome result = run("C:");
  EXPECT_EQ(result.out, kResultHeader + line(1, "C:/a") + line(2, "C:/b"));
  // The start's open moves the clock to 10 before anything is written.
  const std::vector<std::int64_t>& times = fake_output().write_times;
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[0], 10);  // the header's first line: nothing written before
  // The rest, held, at the first open the moment has passed by: that of
  // the sixth directory below the root, at 10 + 5 * 10.
  EXPECT_EQ(times[1], 60);
}

TEST_P(OutputTest, NothingHeldReadsNoClock) {
  FakeNode* node = root;
  for (int level = 0; level < 50; ++level) node = node->add_directory("d");
  fake_output().pace = OutputPace::for_a_person;
  EXPECT_EQ(run("C:").out, kNoMatch);
  // Only the one write, of the message at the end, notes its time.
  EXPECT_EQ(fake_output().clock_reads, 1);
}

TEST_P(OutputTest, FirstFailedWriteEndsTheWalkAtOnce) {
  add_wide_tree(root);
  const std::string whole = run("C:").out;
  ASSERT_GT(whole.size(), 2 * kOutputBlockSize);
  const std::vector<std::size_t> sizes = fake_output().write_sizes;
  for (int writes_that_work : {0, 1}) {
    reset_counts();
    fake_output().writes_that_work = writes_that_work;
    const Outcome result = run("C:");
    EXPECT_EQ(result.status, -1);
    const std::size_t kept = writes_that_work == 0 ? 0 : sizes[0];
    EXPECT_EQ(result.out, whole.substr(0, kept));
    // The block that failed filled up within directory "dN": the walk
    // opened the root and d0..dN, and nothing after.
    const std::size_t last_byte = kept + kOutputBlockSize - 1;
    const std::size_t line_start = whole.rfind('\n', last_byte) + 1;
    const std::size_t digits = whole.find("C:/d", line_start) + 4;
    const int directory = std::stoi(whole.substr(digits, whole.find('/', digits) - digits));
    EXPECT_EQ(fake_counters().opens, 1 + directory + 1) << writes_that_work;
    EXPECT_EQ(fake_counters().open_listings, 0);
  }
}

TEST_P(OutputTest, FailedWriteOfAFixedTextFails) {
  fake_output().writes_that_work = 0;
  EXPECT_EQ(run("C:").status, -1);  // the no-match message
  ExactArguments program_alone({"kikan"});
  EXPECT_EQ(run_command_line(program_alone.count(), program_alone.argv()), -1);  // the usage screen
}

}  // namespace
