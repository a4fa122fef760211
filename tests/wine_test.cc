// End to end on the Windows build: kikan.exe under Wine with the Japanese
// code page (932), on fixture trees reached through Wine's drives. Output
// is compared byte for byte: Shift-JIS texts, CR LF line ends, "\" paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/expected_texts.h"
#include "tests/fixture.h"
#include "tests/message_cases.h"
#include "tests/shift_jis.h"

namespace {

using Args = std::vector<std::string>;

constexpr int kFailure = 255;  // -1, as Linux sees a Windows exit status

// Runs kikan.exe under Wine. Unprivileged, it runs as "nobody" (when this
// process is root) in a prefix of its own, which Wine insists its user owns.
RunResult run_windows(const Args& arguments, const std::string& working_directory = "",
                      bool unprivileged = false) {
  RunOptions options;
  options.program = {KIKAN_WINE, KIKAN_EXE};
  std::string prefix = KIKAN_WINE_PREFIX;
  std::string home = KIKAN_WINE_HOME;
  if (unprivileged && geteuid() == 0) {
    prefix += "-nobody";
    home = prefix;
    if (mkdir(prefix.c_str(), 0755) == 0 && chown(prefix.c_str(), 65534, 65534) != 0)
      ADD_FAILURE() << "chown " << prefix;
    options.unprivileged = true;
  }
  options.environment = {"LANG=ja_JP.UTF-8", "WINEDEBUG=-all", "WINEPREFIX=" + prefix,
                         "HOME=" + home, "PATH=/usr/bin:/bin"};
  options.working_directory = working_directory;
  RunResult result = run_kikan(arguments, options);
  // Wine reports on its own affairs in lines of its own; the tool's
  // standard error is what remains.
  std::string tool_errors;
  std::size_t start = 0;
  while (start < result.err.size()) {
    std::size_t end = result.err.find('\n', start);
    end = end == std::string::npos ? result.err.size() : end + 1;
    const std::string line = result.err.substr(start, end - start);
    if (line.rfind("wine: ", 0) != 0) tool_errors += line;
    start = end;
  }
  result.err = tool_errors;
  return result;
}

// A text as the Windows build writes it: code page 932, CR LF line ends.
std::string windows_text(const std::string& utf8) {
  std::string text;
  for (char byte : shift_jis(utf8)) {
    if (byte == '\n') text += '\r';
    text += byte;
  }
  return text;
}

// A Linux path as Wine's Z: drive names it.
std::string z_path(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& byte : windows)
    if (byte == '/') byte = '\\';
  return windows;
}

std::string header() { return windows_text(kResultHeader); }

// One result line; `path` in UTF-8 with "\" separators.
std::string line(std::int64_t size, const std::string& when, const std::string& path) {
  return windows_text(result_line(size, when, path));
}

void expect_run(const RunResult& result, const std::string& out, int status) {
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, status);
}

// A drive letter for one test, as a link in the prefix's dosdevices.
class Drive {
 public:
  Drive(char letter, const std::string& target)
      : link_(std::string(KIKAN_WINE_PREFIX "/dosdevices/") + letter + ":") {
    std::filesystem::remove(link_);
    std::filesystem::create_directory_symlink(target, link_);
  }
  ~Drive() {
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
  }
  Drive(const Drive&) = delete;
  Drive& operator=(const Drive&) = delete;

 private:
  std::filesystem::path link_;
};

// ---------------------------------------------------------------------------
// The command line: every message in check order, with its status.

// Every row but the one with a lone byte 0xC3: Wine turns arguments from
// UTF-8 into code page 932 and cannot hand that byte over as it is. The
// current drive passes the drive check but is never a path.
std::vector<MessageCase> windows_message_cases() {
  std::vector<MessageCase> cases;
  for (const MessageCase& c : message_cases('\\', "Z:\\etc\\passwd", "\\windows"))
    if (std::string(c.name) != "drive_high_byte") cases.push_back(c);
  return cases;
}

class WineMessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(WineMessageTest, PrintsItsTextInShiftJisWithItsStatus) {
  const MessageCase& c = GetParam();
  expect_run(run_windows(c.arguments), windows_text(c.out), c.status);
}

INSTANTIATE_TEST_SUITE_P(Table, WineMessageTest, testing::ValuesIn(windows_message_cases()),
                         [](const testing::TestParamInfo<MessageCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The walk through Wine's drives.

// Wine lists a directory sorted by name, so each expected listing below
// is in that order.
class WineTreeTest : public testing::Test {
 protected:
  void SetUp() override {
    tree.file("a.txt", japan(2025, 3, 1, 9, 5), 1);
    tree.file(".hidden.txt", japan(2025, 3, 1));
    tree.directory("b");
    tree.file("b/c.txt", japan(2025, 3, 2, 0, 0), 22);
    tree.directory(".skip");
    tree.file(".skip/d.txt", japan(2025, 3, 2));
    tree.file("e.txt", japan(2025, 3, 31, 23, 59), 333);
    tree.file("f.txt", japan(2025, 4, 1, 0, 0), 4444);
  }
  TempTree tree;
};

TEST_F(WineTreeTest, ListsThroughTheZDriveWithBackslashesAndCrLf) {
  const std::string root = z_path(tree.root());
  expect_run(run_windows({root, "250301-250331"}),
             header() + line(1, "2025-03-01 09:05", root + "\\a.txt") +
                 line(22, "2025-03-02 00:00", root + "\\b\\c.txt") +
                 line(333, "2025-03-31 23:59", root + "\\e.txt"),
             0);
  expect_run(run_windows({root + "\\", "250401"}),
             header() + line(4444, "2025-04-01 00:00", root + "\\f.txt"), 0);
  expect_run(run_windows({root, "250402-"}), windows_text(kNoMatch), 1);
}

TEST_F(WineTreeTest, DriveRelativePathStartsAtTheCurrentDirectory) {
  expect_run(run_windows({"z:b", "-"}, tree.root()),
             header() + line(22, "2025-03-02 00:00", "z:b\\c.txt"), 0);
}

TEST_F(WineTreeTest, BareDriveIsItsRoot) {
  const Drive drive('k', tree.root());
  expect_run(run_windows({"K:", "250301-250302"}),
             header() + line(1, "2025-03-01 09:05", "K:\\a.txt") +
                 line(22, "2025-03-02 00:00", "K:\\b\\c.txt"),
             0);
  expect_run(run_windows({"k:b", "-"}), header() + line(22, "2025-03-02 00:00", "k:b\\c.txt"), 0);
}

TEST(WineStatusTest, SizesAndDatesInFullAndEachStampMode) {
  TempTree tree;
  tree.file("big.bin", japan(1950, 1, 2, 3, 4), 5368709120LL, japan(2100, 12, 31, 23, 59));
  tree.file("small.bin", japan(2038, 1, 19, 12, 15), 0, japan(2001, 2, 3, 4, 5));
  const std::string root = z_path(tree.root());
  expect_run(run_windows({root, "-"}),
             header() + line(5368709120LL, "1950-01-02 03:04", root + "\\big.bin") +
                 line(0, "2038-01-19 12:15", root + "\\small.bin"),
             0);
  expect_run(run_windows({root, "-", "A"}),
             header() + line(5368709120LL, "2100-12-31 23:59", root + "\\big.bin") +
                 line(0, "2001-02-03 04:05", root + "\\small.bin"),
             0);
  // Wine reports the last write as the creation time.
  expect_run(run_windows({root, "380119", "change"}),
             header() + line(0, "2038-01-19 12:15", root + "\\small.bin"), 0);
}

TEST(WineWalkTest, LinkBackToAnAncestorIsNotEnteredAgain) {
  TempTree tree;
  tree.directory("a");
  tree.file("a/x.txt", japan(2024, 6, 1));
  tree.link("a/up", "..");
  const std::string root = z_path(tree.root());
  expect_run(run_windows({root, "-"}), header() + line(0, "2024-06-01 12:00", root + "\\a\\x.txt"),
             0);
}

TEST(WineWalkTest, PathsUpTo299BytesAreListedAndLongerOnesPassedOver) {
  TempTree tree;
  const std::string root = z_path(tree.root());
  const std::string directory(100, 'd');
  tree.directory(directory);
  const std::string parent = root + "\\" + directory + "\\";
  const std::string fits(299 - parent.size(), 'f');
  const std::string too_long(300 - parent.size(), 'g');
  tree.file(directory + "/" + fits, japan(2024, 5, 6, 7, 8), 9);
  tree.file(directory + "/" + too_long, japan(2024, 5, 6, 7, 8), 10);
  ASSERT_EQ((parent + fits).size(), 299u);
  expect_run(run_windows({root, "240506"}), header() + line(9, "2024-05-06 07:08", parent + fits),
             0);
  // A start that does not fit is checked, then nothing is walked.
  expect_run(run_windows({parent + too_long, "240506"}), windows_text(kNoMatch), 1);
  expect_run(run_windows({parent + too_long, "241306"}), windows_text("  !! 始月が正しくない\n"),
             1);
}

TEST(WineWalkTest, DirectoryThatCannotBeListedIsTestedLikeAFile) {
  TempTree tree;
  const std::int64_t when = japan(2024, 7, 8, 9, 10);
  tree.directory("locked");
  tree.file("locked/secret", when, 1);
  tree.file("open.txt", when, 2);
  tree.times("locked", when, when);
  tree.mode("locked", 0);
  const std::string root = z_path(tree.root());
  // The listing gives a directory no size.
  expect_run(run_windows({root, "240708"}, "", true),
             header() + line(0, "2024-07-08 09:10", root + "\\locked") +
                 line(2, "2024-07-08 09:10", root + "\\open.txt"),
             0);
}

// ---------------------------------------------------------------------------
// Shift-JIS names: Wine hands UTF-8 names over in code page 932, so "表"
// arrives as 0x95 0x5C, whose second byte is "\". Every path must show
// exactly one separator between parent and name.

struct NameCase {
  const char* name;
  std::string directory;  // UTF-8
  bool trailing_separator;
};

const NameCase kNameCases[] = {
    {"trail_byte_is_backslash", "表", false},
    {"trail_byte_is_backslash_with_separator", "表", true},
    {"half_width_katakana_with_separator", "ｶﾅ", true},
    {"trail_byte_above_0x80_with_separator", "日", true},
    {"trail_byte_above_0x80", "日", false},
};

class WineNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(WineNameTest, OneSeparatorBetweenParentAndName) {
  const NameCase& c = GetParam();
  TempTree tree;
  tree.directory(c.directory);
  tree.file(c.directory + "/a.txt", japan(2024, 1, 2, 3, 4), 7);
  tree.directory(c.directory + "/" + c.directory);
  tree.file(c.directory + "/" + c.directory + "/b.txt", japan(2024, 1, 2, 3, 4), 8);
  const std::string start = z_path(tree.root()) + "\\" + c.directory;
  const std::string argument = start + (c.trailing_separator ? "\\" : "");
  expect_run(run_windows({argument, "240102"}),
             header() + line(7, "2024-01-02 03:04", start + "\\a.txt") +
                 line(8, "2024-01-02 03:04", start + "\\" + c.directory + "\\b.txt"),
             0);
}

INSTANTIATE_TEST_SUITE_P(Table, WineNameTest, testing::ValuesIn(kNameCases),
                         [](const testing::TestParamInfo<NameCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
