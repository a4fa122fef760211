// End to end on the Windows build: kikan.exe under Wine with the Japanese
// code page (932), on fixture trees reached through Wine's drives. Output
// is compared byte for byte: Shift-JIS texts, CR LF line ends, "\" paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/expected_texts.h"
#include "tests/fixture.h"
#include "tests/message_cases.h"
#include "tests/shift_jis.h"

namespace {

using Args = std::vector<std::string>;

constexpr int kFailure = 255;  // -1, as Linux sees a Windows exit status

// Fixture trees live in the build tree, which the prefix's T: names.
const std::string kFixtures = KIKAN_WINE_FIXTURES;

// How `program` runs Wine: in the shared prefix with the Japanese code
// page, in `working_directory`. When this process is root, Wine runs as
// "nobody", so that a directory without permissions is really unreadable
// to it.
RunOptions wine_options(std::vector<std::string> program, const std::string& working_directory) {
  RunOptions options;
  options.program = std::move(program);
  options.unprivileged = true;
  options.environment = {"LANG=ja_JP.UTF-8", "WINEDEBUG=-all", "WINEPREFIX=" KIKAN_WINE_PREFIX,
                         "HOME=" KIKAN_WINE_PREFIX, "PATH=/usr/bin:/bin"};
  options.working_directory = working_directory;
  return options;
}

// Runs kikan.exe under Wine, in the fixtures' folder unless told otherwise.
RunResult run_windows(const Args& arguments, const std::string& working_directory = kFixtures) {
  const RunOptions options = wine_options({KIKAN_WINE, KIKAN_EXE}, working_directory);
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

// A fixture path as Wine's T: drive names it.
std::string t_path(const std::string& path) {
  EXPECT_EQ(path.rfind(kFixtures, 0), 0u) << path;
  std::string windows = "T:" + path.substr(kFixtures.size());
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
  for (const MessageCase& c : message_cases('\\', "T:\\not-a-directory", "\\windows"))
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
  TempTree tree{kFixtures};
};

TEST_F(WineTreeTest, ListsThroughTheZDriveWithBackslashesAndCrLf) {
  const std::string root = t_path(tree.root());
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
  expect_run(run_windows({"t:b", "-"}, tree.root()),
             header() + line(22, "2025-03-02 00:00", "t:b\\c.txt"), 0);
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
  TempTree tree{kFixtures};
  tree.file("big.bin", japan(1950, 1, 2, 3, 4), 5368709120LL, japan(2100, 12, 31, 23, 59));
  tree.file("small.bin", japan(2038, 1, 19, 12, 15), 0, japan(2001, 2, 3, 4, 5));
  const std::string root = t_path(tree.root());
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
  TempTree tree{kFixtures};
  tree.directory("a");
  tree.file("a/x.txt", japan(2024, 6, 1));
  tree.link("a/up", "..");
  const std::string root = t_path(tree.root());
  expect_run(run_windows({root, "-"}), header() + line(0, "2024-06-01 12:00", root + "\\a\\x.txt"),
             0);
}

TEST(WineWalkTest, PathsUpTo299BytesAreListedAndLongerOnesPassedOver) {
  TempTree tree{kFixtures};
  const std::string root = t_path(tree.root());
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
  TempTree tree{kFixtures};
  const std::int64_t when = japan(2024, 7, 8, 9, 10);
  tree.directory("locked");
  tree.file("locked/secret", when, 1);
  tree.file("open.txt", when, 2);
  tree.times("locked", when, when);
  tree.mode("locked", 0);
  const std::string root = t_path(tree.root());
  // The listing gives a directory no size.
  expect_run(run_windows({root, "240708"}),
             header() + line(0, "2024-07-08 09:10", root + "\\locked") +
                 line(2, "2024-07-08 09:10", root + "\\open.txt"),
             0);
}

// The 300-byte slot is all that limits a path: the wide calls have no
// MAX_PATH, so directories whose paths are 257-299 bytes are walked.
TEST(WineWalkTest, DirectoriesPastMaxPathAreWalkedUpToTheSlot) {
  TempTree tree{kFixtures};
  const std::string root = t_path(tree.root());
  const std::int64_t when = japan(2024, 5, 6, 7, 8);
  const std::string first(200, 'a');
  const std::string second(270 - (root.size() + 1 + first.size() + 1), 'b');
  const std::string middle = first + "/" + second;
  const std::string middle_path = root + "\\" + first + "\\" + second;
  ASSERT_EQ(middle_path.size(), 270u);
  const std::string third(296 - (middle_path.size() + 1), 'c');
  const std::string deep_path = middle_path + "\\" + third;
  ASSERT_EQ(deep_path.size(), 296u);
  tree.directory(first);
  tree.directory(middle);
  tree.directory(middle + "/" + third);
  tree.file(middle + "/f", when, 1);
  tree.file(middle + "/" + third + "/g", when, 2);     // 298 bytes
  tree.file(middle + "/" + third + "/hh", when, 3);    // 299 bytes
  tree.file(middle + "/" + third + "/iii", when, 4);   // 300 bytes: passed over
  tree.directory(middle + "/" + third + "/jj");        // a directory of 299 bytes
  tree.file(middle + "/" + third + "/jj/k", when, 5);  // 301 bytes: passed over
  // Wine lists by name: the c... directory before f.
  const std::string listed = line(2, "2024-05-06 07:08", deep_path + "\\g") +
                             line(3, "2024-05-06 07:08", deep_path + "\\hh") +
                             line(1, "2024-05-06 07:08", middle_path + "\\f");
  expect_run(run_windows({root, "240506"}), header() + listed, 0);
  expect_run(run_windows({middle_path, "240506"}), header() + listed, 0);
}

// ---------------------------------------------------------------------------
// Names outside code page 932 reach the wide calls exactly. Written in
// code page 932 they show "?" where a character has no place there, never
// a look-alike: "Café" is not "Cafe", and "x¥y" is not "x\y".

struct WideName {
  std::string path;   // UTF-8, "/" separated, below the tree
  std::int64_t size;  // tells which file was read
  std::string shown;  // as code page 932 writes it, in UTF-8
};

// A decomposed "ガイド", as macOS writes names.
const std::string kDecomposed = "\xe3\x82\xab\xe3\x82\x99\xe3\x82\xa4\xe3\x83\x88\xe3\x82\x99";

const std::vector<WideName> kWideNames = {
    {"Café/f.txt", 1, "Caf?/f.txt"},
    {"Cafe/f.txt", 2, "Cafe/f.txt"},
    {"Müller/f.txt", 3, "M?ller/f.txt"},
    {"naïve/f.txt", 4, "na?ve/f.txt"},
    {"한국어/f.txt", 5,
     "???"
     "/f.txt"},
    {"们/f.txt", 6, "?/f.txt"},
    {"📁/f.txt", 7, "?/f.txt"},
    {"表/f.txt", 8, "表/f.txt"},
    {"日本語/f.txt", 9, "日本語/f.txt"},
    {"ｶﾅ/f.txt", 10, "ｶﾅ/f.txt"},
    {"x¥y/f.txt", 11, "x?y/f.txt"},
    {"x/y/f.txt", 12, "x/y/f.txt"},
    {"10〜20/f.txt", 13, "10?20/f.txt"},
    {"A−B/f.txt", 14, "A?B/f.txt"},
    {"x—y/f.txt", 15, "x?y/f.txt"},
    {kDecomposed + "/f.txt", 16, "カ?イト?/f.txt"},
    {"résumé.txt", 17, "r?sum?.txt"},
    {"한.txt", 18, "?.txt"},
    {"😀.txt", 19, "?.txt"},
    {"日本.txt", 20, "日本.txt"},
};
constexpr std::int64_t kLinkedSize = 2;  // "한dlink" leads to Cafe

class WineWideNameTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const WideName& name : kWideNames) {
      const std::filesystem::path path = std::filesystem::path(tree.root()) / name.path;
      std::filesystem::create_directories(path.parent_path());
      tree.file(name.path, kWhen, name.size);
    }
    tree.link("한dlink", "Cafe");
  }

  // The lines a listing of the tree should hold, each path as `shown`
  // makes it of the UTF-8 name, sorted: Wine's listing order is its own.
  std::vector<std::string> expected(const std::string& start, bool exact) const {
    std::vector<std::string> lines;
    auto add = [&](std::int64_t size, std::string relative) {
      std::replace(relative.begin(), relative.end(), '/', '\\');
      const std::string text = result_line(size, "2024-01-02 03:04", start + "\\" + relative);
      lines.push_back(exact ? utf8_windows_text(text) : windows_text(text));
    };
    for (const WideName& name : kWideNames) add(name.size, exact ? name.path : name.shown);
    add(kLinkedSize, exact ? "한dlink/f.txt" : "?dlink/f.txt");
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  static std::string utf8_windows_text(const std::string& utf8) {
    std::string text;
    for (char byte : utf8) {
      if (byte == '\n') text += '\r';
      text += byte;
    }
    return text;
  }

  static constexpr std::int64_t kWhen = 1704132240;  // 2024-01-02 03:04 in Japan
  TempTree tree{kFixtures};
};

// The result lines after the header, sorted.
std::vector<std::string> sorted_lines(const std::string& out, const std::string& header_text) {
  EXPECT_EQ(out.rfind(header_text, 0), 0u) << out;
  std::vector<std::string> lines;
  std::size_t start = out.rfind(header_text, 0) == 0 ? header_text.size() : 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end + 1;
    lines.push_back(out.substr(start, end - start));
    start = end;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(WineWideNameTest, EveryFileIsListedOnceAndNoneUnderAnotherName) {
  ASSERT_EQ(japan(2024, 1, 2, 3, 4), kWhen);
  const std::string root = t_path(tree.root());
  const RunResult result = run_windows({root, "240102"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sorted_lines(result.out, header()), expected(root, false));
}

TEST_F(WineWideNameTest, StartNamedOutsideTheCodePageIsFound) {
  const std::string root = t_path(tree.root());
  expect_run(run_windows({root + "\\한국어", "-"}),
             header() + line(5, "2024-01-02 03:04", root + "\\???\\f.txt"), 0);
  expect_run(run_windows({root + "\\Café", "-"}),
             header() + line(1, "2024-01-02 03:04", root + "\\Caf?\\f.txt"), 0);
  expect_run(run_windows({root + "\\x¥y\\", "-"}),
             header() + line(11, "2024-01-02 03:04", root + "\\x?y\\f.txt"), 0);
}

// A console whose output code page is 65001: Wine gives one to a batch
// file that runs chcp under a pseudo-terminal. There, texts and paths are
// UTF-8 and every name is exact.
class WineUtf8ConsoleTest : public WineWideNameTest {
 protected:
  // Runs kikan.exe with `arguments` from a batch file on a UTF-8 console;
  // the batch file takes them from its own (wide) command line.
  RunResult run_on_utf8_console(const Args& arguments) {
    std::filesystem::copy_file(KIKAN_EXE, bin.path("kikan.exe"),
                               std::filesystem::copy_options::overwrite_existing);
    const std::string at = t_path(bin.root());
    std::ofstream(bin.path("run.bat"), std::ios::binary)
        << "@chcp 65001 >nul\r\n@" << at << "\\kikan.exe %* >" << at << "\\out.txt 2>" << at
        << "\\err.txt\r\n";
    std::string command = "wine cmd /c '" + at + "\\run.bat'";
    for (const std::string& argument : arguments) command += " '" + argument + "'";
    const RunResult console =
        run_kikan({}, wine_options({"/usr/bin/script", "-qfec", command, "/dev/null"}, kFixtures));
    RunResult result;
    result.status = console.status;
    result.out = read(bin.path("out.txt"));
    result.err = read(bin.path("err.txt"));
    return result;
  }

  void SetUp() override {
    WineWideNameTest::SetUp();
    bin.mode(".", 0777);  // Wine writes the output there
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  TempTree bin{kFixtures};
};

TEST_F(WineUtf8ConsoleTest, TextsAndPathsAreUtf8AndEveryNameExact) {
  const std::string root = t_path(tree.root());
  const RunResult listed = run_on_utf8_console({root, "240102"});
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(sorted_lines(listed.out, utf8_windows_text(kResultHeader)), expected(root, true));

  expect_run(run_on_utf8_console({root + "\\한국어", "-"}),
             utf8_windows_text(kResultHeader +
                               result_line(5, "2024-01-02 03:04", root + "\\한국어\\f.txt")),
             0);
  expect_run(run_on_utf8_console({root, "241301"}), utf8_windows_text("  !! 始月が正しくない\n"),
             1);
  expect_run(run_on_utf8_console({root, "250101"}), kNoMatch, 1);
}

// ---------------------------------------------------------------------------
// The prefix: no drive leads out of the build tree, so a walk of the
// checkout never reaches the whole disk.

TEST(WinePrefixTest, EveryDriveStaysInsideTheBuildTree) {
  const std::filesystem::path devices = std::filesystem::path(KIKAN_WINE_PREFIX) / "dosdevices";
  const std::string build = std::filesystem::canonical(kFixtures).parent_path().string() + "/";
  int drives = 0;
  for (const auto& entry : std::filesystem::directory_iterator(devices)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != 2 || name[1] != ':') continue;  // com1 and the like are devices
    ++drives;
    std::error_code error;
    const std::string target = std::filesystem::canonical(entry.path(), error).string() + "/";
    EXPECT_EQ(target.rfind(build, 0), 0u) << name << " -> " << target;
  }
  EXPECT_GE(drives, 2);  // c: and t:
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
  TempTree tree{kFixtures};
  tree.directory(c.directory);
  tree.file(c.directory + "/a.txt", japan(2024, 1, 2, 3, 4), 7);
  tree.directory(c.directory + "/" + c.directory);
  tree.file(c.directory + "/" + c.directory + "/b.txt", japan(2024, 1, 2, 3, 4), 8);
  const std::string start = t_path(tree.root()) + "\\" + c.directory;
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
