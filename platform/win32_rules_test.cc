/*
 * Checks the portable Windows rules with tables of cases: which reparse tags count as links, how a
 * command line splits into arguments, and how file times become seconds since 1970. Each table
 * feeds one parameterized test, which makes a single call for a row and compares the result with
 * the row's expected values. A separate test covers the room an argument needs. The cases share no
 * state, so a new rule or edge case is usually one more row.
 */
#include "platform/win32_rules.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/exact_arguments.h"

namespace {

struct TagCase {
  const char* name;
  std::uint32_t tag;
  // Follows from bit 0x20000000 of the tag: 0xA000000C has it, while 0x9000001A and 0xC0000004 do
  // not. Tag 0 lacks it too and is a link by a check of its own.
  bool link;
};

// The tags are Windows' public constants (IO_REPARSE_TAG_*).
const TagCase kTagCases[] = {
    {"symbolic_link", 0xA000000C, true},
    {"junction_or_mount_point", 0xA0000003, true},
    {"wsl_symbolic_link", 0xA000001D, true},
    {"global_reparse", 0xA0000019, true},
    {"not_reported", 0x00000000, true},
    {"cloud_placeholder", 0x9000001A, false},
    {"cloud_placeholder_with_flags", 0x9000F01A, false},
    {"onedrive", 0x80000021, false},
    {"app_execution_alias", 0x8000001B, false},
    {"deduplicated", 0x80000013, false},
    {"wof_compressed", 0x80000017, false},
    {"projected_file_system", 0x9000001C, false},
    {"unix_socket", 0x80000023, false},
    {"hierarchical_storage", 0xC0000004, false},
};

class LinkTagTest : public testing::TestWithParam<TagCase> {};

TEST_P(LinkTagTest, OnlyNameSurrogatesAreLinks) {
  EXPECT_EQ(is_link_tag(GetParam().tag), GetParam().link);
}

INSTANTIATE_TEST_SUITE_P(Table, LinkTagTest, testing::ValuesIn(kTagCases),
                         [](const testing::TestParamInfo<TagCase>& info) {
                           return std::string(info.param.name);
                         });

struct SplitCase {
  const char* name;
  std::u16string line;
  // Counts from 1, the first argument after the program's name.
  int index;
  bool found;
  // Compared only when `found` is true.
  std::u16string argument;
};

// In "trailing_backslash_in_quotes" two backslashes stand before the quote, so one is kept and the
// quote closes. In "program_backslash_before_quote" the same quote ends the name at once, since
// backslashes are plain there. "empty_quoted" asks for argument 2 because "" counts as an argument
// of no length.
const SplitCase kSplitCases[] = {
    {"plain", u"kikan.exe C:\\data 030701", 1, true, u"C:\\data"},
    {"second", u"kikan.exe C:\\data 030701", 2, true, u"030701"},
    {"missing", u"kikan.exe", 1, false, u""},
    {"blanks_at_the_end", u"kikan.exe  \t ", 1, false, u""},
    {"quoted_program_with_blank", u"\"C:\\Program Files\\kikan.exe\" C:", 1, true, u"C:"},
    {"program_backslash_before_quote", u"\"C:\\dir\\\" C:x", 1, true, u"C:x"},
    {"quoted_blank", u"k \"C:\\My Files\" -", 1, true, u"C:\\My Files"},
    {"trailing_backslash_in_quotes", u"k \"C:\\dir\\\\\" -", 1, true, u"C:\\dir\\"},
    {"escaped_quote", u"k a\\\"b", 1, true, u"a\"b"},
    {"backslashes_alone_are_plain", u"k C:\\\\a\\b", 1, true, u"C:\\\\a\\b"},
    {"doubled_quote_inside_quotes", u"k \"a\"\"b\"", 1, true, u"a\"b"},
    {"quotes_join_parts", u"k C:\"x y\"z", 1, true, u"C:x yz"},
    {"tabs_separate", u"k\tC:\t-", 2, true, u"-"},
    {"outside_the_code_page", u"k C:\\한국어 -", 1, true, u"C:\\한국어"},
    {"empty_quoted", u"k \"\" x", 2, true, u"x"},
};

class CommandLineSplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(CommandLineSplitTest, SplitsAsTheRuntimeDoes) {
  const SplitCase& c = GetParam();
  char16_t out[64];
  ASSERT_EQ(command_line_argument(exact_copy(c.line).get(), c.index, out, 64), c.found);
  // `out` starts unset and is terminated only when the argument is found, so it must not be read
  // otherwise.
  if (c.found) {
    EXPECT_EQ(std::u16string(out), c.argument);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLineSplitTest, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase>& info) {
                           return std::string(info.param.name);
                         });

// Room for 4 units means three and the terminator: "c" is stored as 2 + 1 < 4, but "d" meets 3 + 1
// >= 4, which clears `room` and makes the call return false.
TEST(CommandLineSplitTest, ArgumentThatDoesNotFitIsRefused) {
  char16_t out[4];
  EXPECT_TRUE(command_line_argument(u"k abc", 1, out, 4));
  EXPECT_FALSE(command_line_argument(u"k abcd", 1, out, 4));
}

// 100 ns ticks from 1601 to 1970-01-01 00:00 UTC, and to 2023-11-14 22:13:20 UTC.
constexpr std::uint64_t kTicksAt1970 = 116444736000000000ULL;
constexpr std::uint64_t kTicksPerSecond = 10000000;
// About 1.33e17 ticks, well within 64 bits.
constexpr std::uint64_t kTicksAt1700000000 = kTicksAt1970 + 1700000000ULL * kTicksPerSecond;

struct FileTimeCase {
  const char* name;
  FileTimes times;
  // In the order creation, access, modify, matching the creation, access, write of `times`, so a
  // row reads column by column.
  std::int64_t creation, access, modify;
};

// One tick before 1970 divides to 11644473599 whole seconds, and less 11644473600 that is -1;
// 9999999 ticks after it still give 0. A value of 1 is a real time, unlike 0, and stays in 1601.
// The largest value divides to 1844674407370, which fits a signed 64-bit number, whereas the
// undivided ticks would not.
const FileTimeCase kFileTimeCases[] = {
    {"all_kept",
     {kTicksAt1970, kTicksAt1970 + 5 * kTicksPerSecond, kTicksAt1700000000},
     0,
     5,
     1700000000},
    // FAT keeps no access time, some file systems no creation time.
    {"no_access_time", {kTicksAt1970, 0, kTicksAt1700000000}, 0, 1700000000, 1700000000},
    {"no_creation_time", {0, kTicksAt1970, kTicksAt1700000000}, 1700000000, 0, 1700000000},
    {"neither", {0, 0, kTicksAt1700000000}, 1700000000, 1700000000, 1700000000},
    // Parts of a second go toward the past, before 1970 too.
    {"fraction_before_1970",
     {kTicksAt1970 - 1, kTicksAt1970 - 1, kTicksAt1970 + 9999999},
     -1,
     -1,
     0},
    {"first_tick_of_1601", {1, 1, 1}, -11644473600LL, -11644473600LL, -11644473600LL},
    {"last_tick",
     {~0ULL, ~0ULL, ~0ULL},
     1844674407370LL - 11644473600LL,
     1844674407370LL - 11644473600LL,
     1844674407370LL - 11644473600LL},
};

class FileTimeTest : public testing::TestWithParam<FileTimeCase> {};

TEST_P(FileTimeTest, ZeroIsNoTimeAndTheLastWriteStandsIn) {
  const FileTimeCase& c = GetParam();
  // Starts zeroed, so where a row expects another value, a time left unfilled shows as 0 and
  // fails.
  FileStatus status = {};
  set_file_times(c.times, &status);
  EXPECT_EQ(status.creation_time, c.creation);
  EXPECT_EQ(status.access_time, c.access);
  EXPECT_EQ(status.modify_time, c.modify);
}

INSTANTIATE_TEST_SUITE_P(Table, FileTimeTest, testing::ValuesIn(kFileTimeCases),
                         [](const testing::TestParamInfo<FileTimeCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
