// The command line on the in-memory platform: the checks in their order,
// the drive numbers, the stamp mode's byte, and the status each outcome
// gives. Each argument lies in storage of exactly its size.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/texts.h"
#include "tests/exact_arguments.h"
#include "tests/expected_texts.h"
#include "tests/fake_platform.h"

namespace {

struct Outcome {
  std::string out;
  int status;
};

Outcome run(const std::vector<std::string>& words) {
  ExactArguments arguments(words);
  fake_output().text.clear();
  const int status = run_command_line(arguments.count(), arguments.argv());
  return {fake_output().text, status};
}

// A file whose three stamps fall on three days: access on 2003-07-01,
// last write on 07-02, creation on 07-03, each at noon in Japan.
constexpr std::int64_t kJuly1 = 1057028400;
constexpr std::int64_t kDay = 86400;

class CommandLineTest : public testing::Test {
 protected:
  void SetUp() override {
    reset_fake_platform();
    choose_text_encoding(true);
    FakeNode* file = fake_root()->add_file("f", 0, 5);
    file->status = {5, kJuly1, kJuly1 + kDay, kJuly1 + 2 * kDay, false};
  }
  void TearDown() override { EXPECT_EQ(fake_counters().violations, std::vector<std::string>{}); }
};

std::string listed(const std::string& path, int day) {
  return kResultHeader + "         5 2003-07-0" + std::to_string(day) + " 12:00 " + path + "\n";
}

TEST_F(CommandLineTest, ChecksRunInTheirOrder) {
  struct Case {
    std::vector<std::string> arguments;  // after the program's name
    std::string out;
    int status;
  };
  const Case kCases[] = {
      {{}, kUsage, 0},
      {{"/"}, kAbout, 0},
      {{"/x", "031301"}, kAbout, 0},  // before the count, before the period
      {{"C:"}, kPeriodMissing, -1},
      {{"", "-"}, kPathNotDrive, -1},
      {{"C", "-"}, kPathNotDrive, -1},
      {{"CC:", "-"}, kPathNotDrive, -1},
      {{"Q:", "031301"}, kNoDrive, -1},  // the drive before the period
      {{"[:", "-"}, kNoDrive, -1},       // 27: past Z
      {{"C:", "031301"}, kStartMonth, 1},
      {{"C:", "030701-030801x", "m", "ignored"}, listed("C:/f", 2), 0},
      {{"C:", "030704"}, kNoMatch, 1},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> arguments = {"kikan"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome result = run(arguments);
    SCOPED_TRACE(arguments.size() > 1 ? arguments[1] : "no argument");
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.status, c.status);
  }
}

// Upper and lower case name one drive; "@" and "`" the current one.
TEST_F(CommandLineTest, DriveLettersInEitherCase) {
  for (const char* start : {"C:", "c:", "D:", "d:", "@:", "`:"})
    EXPECT_EQ(run({"kikan", start, "030702"}).status, 0) << start;
  for (const char* start : {"B:", "b:", "Z:", "A:"})
    EXPECT_EQ(run({"kikan", start, "030702"}).out, kNoDrive) << start;
}

// A bare drive is its root: the separator is added once.
TEST_F(CommandLineTest, BareDriveIsItsRoot) {
  EXPECT_EQ(run({"kikan", "C:", "030702"}).out, listed("C:/f", 2));
  EXPECT_EQ(run({"kikan", "C:/", "030702"}).out, listed("C:/f", 2));
}

TEST_F(CommandLineTest, TheModesFirstByteChoosesTheStamp) {
  struct Case {
    const char* mode;
    int day;
  };
  const Case kCases[] = {{"a", 1}, {"A", 1}, {"access", 1}, {"m", 2},      {"M", 2}, {"x", 2},
                         {"", 2},  {"c", 3}, {"C", 3},      {"change", 3}, {"-", 2}, {"\xff", 2}};
  for (const Case& c : kCases) {
    const std::string period = "03070" + std::to_string(c.day);
    EXPECT_EQ(run({"kikan", "C:", period, c.mode}).out, listed("C:/f", c.day)) << c.mode;
  }
}

// A start the path slot cannot hold is checked like any other, then
// walked as nothing.
TEST_F(CommandLineTest, StartTooLongForTheSlotMatchesNothing) {
  const std::string too_long = "C:" + std::string(kPathSlotSize, '/');
  EXPECT_EQ(run({"kikan", too_long, "-"}).out, kNoMatch);
  EXPECT_EQ(run({"kikan", too_long, "-"}).status, 1);
  EXPECT_EQ(run({"kikan", too_long, "031301"}).out, kStartMonth);
}

}  // namespace
