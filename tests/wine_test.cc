// End to end on the Windows build: kikan.exe under Wine with the Japanese
// code page (932), on fixture trees reached through Wine's drives. Output
// is compared byte for byte: Shift-JIS texts, CR LF line ends, "\" paths.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/text_conversion.h"
#include "tests/expected_texts.h"
#include "tests/fixture.h"
#include "tests/message_cases.h"
#include "tests/shift_jis.h"
#include "tests/tree_cases.h"

namespace {

using Args = std::vector<std::string>;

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

// A run of kikan.exe without what Wine reports on its own affairs, in
// lines of its own (the wineserver's too, when the run started it): the
// tool's standard error is what remains.
RunResult without_wine_reports(RunResult result) {
  std::string tool_errors;
  std::size_t start = 0;
  while (start < result.err.size()) {
    std::size_t end = result.err.find('\n', start);
    end = end == std::string::npos ? result.err.size() : end + 1;
    const std::string line = result.err.substr(start, end - start);
    if (line.rfind("wine: ", 0) != 0 && line.rfind("wineserver: ", 0) != 0) tool_errors += line;
    start = end;
  }
  result.err = tool_errors;
  return result;
}

// Runs kikan.exe under Wine, in the fixtures' folder unless told otherwise.
RunResult run_windows(const Args& arguments, const std::string& working_directory = kFixtures) {
  return without_wine_reports(
      run_kikan(arguments, wine_options({KIKAN_WINE, KIKAN_EXE}, working_directory)));
}

// As run_windows, ended (status 124) when it has not ended by itself
// after `seconds`.
RunResult run_windows_within(int seconds, const Args& arguments) {
  return without_wine_reports(run_kikan(
      arguments,
      wine_options({"/usr/bin/timeout", "-k", "5", std::to_string(seconds), KIKAN_WINE, KIKAN_EXE},
                   kFixtures)));
}

// A text as the Windows build writes it: code page 932, CR LF line ends.
std::string windows_text(const std::string& utf8) { return with_crlf(shift_jis(utf8)); }

// A path below `folder` as a drive `letter` that names `folder` names it.
std::string drive_path(char letter, const std::string& folder, const std::string& path) {
  EXPECT_EQ(path.rfind(folder, 0), 0u) << path;
  std::string windows = std::string(1, letter) + ":" + path.substr(folder.size());
  for (char& byte : windows)
    if (byte == '/') byte = '\\';
  return windows;
}

// A fixture path as Wine's T: drive names it.
std::string t_path(const std::string& path) { return drive_path('T', kFixtures, path); }

std::string header() { return windows_text(kResultHeader); }

// One result line; `path` in UTF-8 with "\" separators.
std::string line(std::int64_t size, const std::string& when, const std::string& path) {
  return windows_text(result_line(size, when, path));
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

// Every row Wine can hand over. The current drive passes the drive check
// but is never a path.
std::vector<MessageCase> windows_message_cases() {
  std::vector<MessageCase> cases;
  for (const MessageCase& c : message_cases('\\', "T:\\not-a-directory", "\\windows"))
    if (c.wine_can_pass) cases.push_back(c);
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

TEST_F(WineTreeTest, ListsThroughItsDriveWithBackslashesAndCrLf) {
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

// The trees both builds walk; Wine lists each directory in an order of
// its own, so the lines are compared as a set. A directory dated like a
// file has no size in its listing.
std::vector<std::string> sorted_lines(const std::string& out, const std::string& header_text);

// Walks `c`'s tree, made in `folder`, through the drive `letter` that
// names `folder`.
void expect_tree_listed(const TreeCase& c, char letter, const std::string& folder) {
  TempTree tree{folder};
  make_tree(c, &tree);
  std::vector<std::string> expected;
  for (const TreeMatch& match : c.matches)
    if (match.under_wine)
      expected.push_back(line(match.size == kDirectorySize ? 0 : match.size, kTreeWhen,
                              drive_path(letter, folder, tree.path(match.path))));
  std::sort(expected.begin(), expected.end());
  // A loop walked into would not end.
  const std::string start = c.start.empty() ? tree.root() : tree.path(c.start);
  const RunResult result = run_windows_within(30, {drive_path(letter, folder, start), kTreePeriod});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sorted_lines(result.out, header()), expected);
}

class WineTreeCaseTest : public testing::TestWithParam<TreeCase> {};

TEST_P(WineTreeCaseTest, ListsEveryFileOnce) { expect_tree_listed(GetParam(), 'T', kFixtures); }

INSTANTIATE_TEST_SUITE_P(Table, WineTreeCaseTest, testing::ValuesIn(tree_cases()),
                         [](const testing::TestParamInfo<TreeCase>& info) {
                           return std::string(info.param.name);
                         });

// Wine gives the roots of two Linux mounts inside one drive the same file
// index (1), and lists each as a reparse point of tag 0, a link: its
// volume is asked for again, gives no serial, and each root is known by
// its final path, so neither is taken for the other.
TEST(WineWalkTest, NestedMountsAreBothWalked) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempTree tree{kFixtures};
  tree.directory("outer");
  struct Mounts {
    std::vector<std::string> points;
    ~Mounts() {
      for (auto point = points.rbegin(); point != points.rend(); ++point)
        EXPECT_EQ(std::system(("umount " + *point).c_str()), 0) << *point;
    }
  } mounts;
  for (const std::string& point : {tree.path("outer"), tree.path("outer/inner")}) {
    if (point == tree.path("outer/inner")) tree.directory("outer/inner");
    if (std::system(("mount -t tmpfs -o mode=0755 kikan-test " + point + " 2>/dev/null").c_str()) !=
        0)
      GTEST_SKIP() << "this machine cannot mount a tmpfs";
    mounts.points.push_back(point);
  }
  tree.file("outer/o.txt", japan(2024, 6, 1), 1);
  tree.file("outer/inner/i.txt", japan(2024, 6, 1), 2);
  const std::string root = t_path(tree.root());
  expect_run(run_windows({root, "-"}),
             header() + line(2, "2024-06-01 12:00", root + "\\outer\\inner\\i.txt") +
                 line(1, "2024-06-01 12:00", root + "\\outer\\o.txt"),
             0);
}

TEST(WineWalkTest, DirectoriesPastMaxPathAreWalked) {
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
  tree.file(middle + "/" + third + "/iii", when, 4);   // 300 bytes
  tree.directory(middle + "/" + third + "/jj");        // a directory of 299 bytes
  tree.file(middle + "/" + third + "/jj/k", when, 5);  // 301 bytes
  // Wine lists by name: the c... directory before f.
  const std::string listed = line(2, "2024-05-06 07:08", deep_path + "\\g") +
                             line(4, "2024-05-06 07:08", deep_path + "\\iii") +
                             line(5, "2024-05-06 07:08", deep_path + "\\jj\\k") +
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
      lines.push_back(exact ? with_crlf(text) : windows_text(text));
    };
    for (const WideName& name : kWideNames) add(name.size, exact ? name.path : name.shown);
    add(kLinkedSize, exact ? "한dlink/f.txt" : "?dlink/f.txt");
    std::sort(lines.begin(), lines.end());
    return lines;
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

// ---------------------------------------------------------------------------
// Consoles: Wine gives one to a batch file under a pseudo-terminal, and
// its chcp sets the console's code page.

std::string without_trailing_spaces(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool line_end = end != std::string::npos;
    if (!line_end) end = text.size();
    std::string line = text.substr(start, end - start);
    line.erase(line.find_last_not_of(' ') + 1);
    out += line;
    if (line_end) out += '\n';
    start = end + 1;
  }
  return out;
}

// What a run of kikan.exe from a batch file on a console left.
struct ConsoleRun {
  std::string screen;     // what the console showed of it, as a person reads it
  std::string out;        // its standard output, when that went to a file
  int status = -2;        // its exit status, -1 as 255
  std::string code_page;  // what chcp said before it ran
  std::string code_page_after;
};

// The terminal stream as a person reads the screen: Wine's escape
// sequences gone (a cursor move forward stands for spaces), line ends as
// "\n", and no spaces at the end of a line, which a screen cannot show.
std::string screen_text(const std::string& stream) {
  std::string text;
  for (std::size_t at = 0; at < stream.size(); ++at) {
    if (stream[at] == '\r') continue;
    if (stream[at] != '\x1b') {
      text += stream[at];
      continue;
    }
    std::size_t end = at + 1;
    if (end < stream.size() && stream[end] == '[') {
      ++end;
      while (end < stream.size() && (stream[end] < 0x40 || stream[end] > 0x7e)) ++end;
      if (end < stream.size() && stream[end] == 'C') {
        const std::string count = stream.substr(at + 2, end - at - 2);
        text.append(count.empty() ? 1 : std::stoul(count), ' ');
      }
    }
    at = end;
  }
  return without_trailing_spaces(text);
}

// Copies kikan.exe into `bin` and writes there the batch file run.bat of
// `lines` (each with "@", so that cmd echoes none, and CR LF), with BIN
// set to `bin` as T: names it. Returns the batch file's Windows path.
std::string write_batch(const TempTree& bin, const std::vector<std::string>& lines) {
  std::filesystem::copy_file(KIKAN_EXE, bin.path("kikan.exe"),
                             std::filesystem::copy_options::overwrite_existing);
  std::ofstream batch(bin.path("run.bat"), std::ios::binary);
  batch << "@set BIN=" << t_path(bin.root()) << "\r\n";
  for (const std::string& line : lines) batch << "@" << line << "\r\n";
  return t_path(bin.root()) + "\\run.bat";
}

// Runs `bin`'s copy of kikan.exe with `arguments` from a batch file on a
// console of `code_page`, its output on the console or, with `to_file`,
// in a file. The batch file takes the arguments from its own (wide)
// command line.
ConsoleRun run_on_console(const TempTree& bin, int code_page, const Args& arguments, bool to_file) {
  std::filesystem::remove(bin.path("out.txt"));
  const std::string redirect = to_file ? " >%BIN%\\out.txt 2>%BIN%\\err.txt" : "";
  const std::string batch =
      write_batch(bin, {"chcp " + std::to_string(code_page) + " >nul", "chcp", "echo ---",
                        "%BIN%\\kikan.exe %*" + redirect, "echo ---%ERRORLEVEL%", "chcp"});
  // Wide enough that no line wraps.
  std::string command = "stty cols 250 rows 50; wine cmd /c '" + batch + "'";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  const RunResult console =
      run_kikan({}, wine_options({"/usr/bin/script", "-qfec", command, "/dev/null"}, kFixtures));
  const std::string screen = screen_text(console.out);
  ConsoleRun run;
  const std::size_t first = screen.find("---\n");
  // A text with no line end runs on into the batch file's next line.
  const std::size_t last = screen.rfind("---");
  if (first == std::string::npos || last == std::string::npos || last < first) {
    ADD_FAILURE() << "no run on the console: " << console.out;
    return run;
  }
  run.code_page = screen.substr(0, first);
  run.screen = screen.substr(first + 4, last - (first + 4));
  const std::size_t status_end = screen.find('\n', last + 3);
  const int status = std::stoi(screen.substr(last + 3, status_end - (last + 3)));
  run.status = status == -1 ? kFailure : status;
  run.code_page_after = screen.substr(status_end + 1);
  if (to_file) {
    run.out = read_file(bin.path("out.txt"));
    EXPECT_EQ(read_file(bin.path("err.txt")), "");
  }
  return run;
}

// A UTF-8 text as a screen shows it.
std::string as_shown(const std::string& text) { return without_trailing_spaces(text); }

const int kConsoleCodePages[] = {932, 65001, 437};

// Names outside code page 932 and the characters it best-fits, each as
// the console shows it. Wine's terminal side shows a character past the
// first plane as two U+FFFD, whatever the program wrote.
struct ShownName {
  std::string name;
  std::string shown;
};
const ShownName kConsoleNames[] = {
    {"한국어.txt", "한국어.txt"}, {"Café.txt", "Café.txt"},
    {"x¥y.txt", "x¥y.txt"},       {"10〜20.txt", "10〜20.txt"},
    {"表.txt", "表.txt"},         {"😀.txt", "\xef\xbf\xbd\xef\xbf\xbd.txt"},
};

class WineConsoleTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override { bin.mode(".", 0777); }
  TempTree bin{kFixtures};
};

TEST_P(WineConsoleTest, TextsAndNamesShowAsThemselvesAndTheCodePageStays) {
  const int code_page = GetParam();
  ConsoleRun run = run_on_console(bin, code_page, {}, false);
  EXPECT_EQ(run.screen, as_shown(kUsage));
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.code_page.find(std::to_string(code_page)), std::string::npos) << run.code_page;
  EXPECT_EQ(run.code_page_after, run.code_page);

  TempTree tree{kFixtures};
  const std::int64_t when = japan(2024, 1, 2, 3, 4);
  std::vector<std::string> lines;
  for (const ShownName& name : kConsoleNames) {
    tree.file(name.name, when, 7);
    lines.push_back(
        as_shown(result_line(7, "2024-01-02 03:04", t_path(tree.root()) + "\\" + name.shown)));
  }
  std::sort(lines.begin(), lines.end());
  run = run_on_console(bin, code_page, {t_path(tree.root()), "240102"}, false);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(sorted_lines(run.screen, as_shown(kResultHeader)), lines);
  EXPECT_EQ(run.code_page_after, run.code_page);

  run = run_on_console(bin, code_page, {t_path(tree.root()), "990101"}, false);
  EXPECT_EQ(run.screen, kNoMatch);
  EXPECT_EQ(run.status, 1);
  run = run_on_console(bin, code_page, {"T:", "241301"}, false);
  EXPECT_EQ(run.screen, kStartMonth);
  EXPECT_EQ(run.status, 1);
}

INSTANTIATE_TEST_SUITE_P(CodePage, WineConsoleTest, testing::ValuesIn(kConsoleCodePages));

// A line found early shows at once, though the walk after it finds nothing
// for seconds: the console's held lines go out once their moment has
// passed, not with the next match or the end of the run. script's timing
// log says when each piece of the screen came.
TEST(WineConsoleTimingTest, LineFoundEarlyDoesNotWaitForTheEndOfTheRun) {
  TempTree bin{kFixtures};
  bin.mode(".", 0777);
  TempTree tree{kFixtures};
  tree.file("a1", japan(2024, 1, 2));
  tree.file("a2", japan(2024, 1, 2));
  // Wine lists by name: both files, then 700 levels that match nothing.
  std::string deep = "d";
  for (int level = 1; level < 700; ++level) deep += "/d";
  std::filesystem::create_directories(tree.path(deep));
  const std::string batch =
      write_batch(bin, {"%BIN%\\kikan.exe " + t_path(tree.root()) + " 240102", "echo ---END"});
  const std::string timing = bin.path("timing.log");
  const std::string typescript = bin.path("typescript.log");
  const RunResult console = run_kikan(
      {},
      wine_options({"/usr/bin/script", "-qfec",
                    "stty cols 250 rows 50; wine cmd /c '" + batch + "'", "-T", timing, typescript},
                   kFixtures));
  ASSERT_EQ(console.status, 0) << console.err;
  // The log's first line is script's own; the timing covers what follows.
  std::string stream = read_file(typescript);
  stream.erase(0, stream.find('\n') + 1);
  const std::size_t header_at = stream.find("....bytes");
  const std::size_t line_at = stream.find(t_path(tree.path("a2")));
  const std::size_t end_at = stream.find("---END");
  ASSERT_TRUE(header_at != std::string::npos && line_at != std::string::npos &&
              end_at != std::string::npos)
      << stream;
  // Seconds since the start at which byte `at` of the stream came.
  std::vector<std::pair<double, std::size_t>> pieces;  // (when it ended, bytes so far)
  std::istringstream log(read_file(timing));
  double when = 0;
  std::size_t bytes = 0;
  for (double delay; log >> delay;) {
    std::size_t count = 0;
    log >> count;
    when += delay;
    bytes += count;
    pieces.emplace_back(when, bytes);
  }
  auto time_of = [&](std::size_t at) {
    for (const auto& [end_time, end_byte] : pieces)
      if (at < end_byte) return end_time;
    return when;
  };
  const double header_time = time_of(header_at);
  const double line_time = time_of(line_at);
  const double end_time = time_of(end_at);
  // The walk after the line takes seconds; the line comes well before
  // its end, within the first half of the run.
  EXPECT_LT(line_time - header_time, (end_time - header_time) / 2)
      << "header " << header_time << " s, line " << line_time << " s, end " << end_time << " s";
}

// Redirected from a console of code page 437: the texts' Shift-JIS bytes,
// and paths in that code page, "?" for whatever it cannot hold.
TEST(WineRedirectedTest, PathsInTheConsolesCodePage) {
  TempTree bin{kFixtures};
  bin.mode(".", 0777);
  TempTree tree{kFixtures};
  for (const ShownName& name : kConsoleNames) tree.file(name.name, japan(2024, 1, 2, 3, 4), 7);
  const std::string root = t_path(tree.root());
  // Code page 437 holds "é" (0x82) and "¥" (0x9D), and no kana or kanji.
  std::string before_name = windows_text(result_line(7, "2024-01-02 03:04", root + "\\"));
  before_name.resize(before_name.size() - 2);  // the line end
  std::vector<std::string> expected;
  for (const char* shown : {"???.txt", "Caf\x82.txt", "x\x9dy.txt", "10?20.txt", "?.txt", "?.txt"})
    expected.push_back(before_name + shown + "\r\n");
  std::sort(expected.begin(), expected.end());
  const ConsoleRun run = run_on_console(bin, 437, {root, "240102"}, true);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(sorted_lines(run.out, header()), expected);
  const ConsoleRun no_match = run_on_console(bin, 437, {root, "990101"}, true);
  EXPECT_EQ(no_match.out, windows_text(kNoMatch));
  EXPECT_EQ(no_match.status, 1);
}

// Redirected from a console of code page 65001: texts and paths in UTF-8,
// every name exact.
class WineUtf8ConsoleTest : public WineWideNameTest {
 protected:
  void SetUp() override {
    WineWideNameTest::SetUp();
    bin.mode(".", 0777);  // Wine writes the output there
  }
  RunResult run_on_utf8_console(const Args& arguments) {
    const ConsoleRun run = run_on_console(bin, 65001, arguments, true);
    return {run.out, "", run.status};
  }
  TempTree bin{kFixtures};
};

TEST_F(WineUtf8ConsoleTest, TextsAndPathsAreUtf8AndEveryNameExact) {
  const std::string root = t_path(tree.root());
  const RunResult listed = run_on_utf8_console({root, "240102"});
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(sorted_lines(listed.out, with_crlf(kResultHeader)), expected(root, true));

  expect_run(
      run_on_utf8_console({root + "\\한국어", "-"}),
      with_crlf(kResultHeader + result_line(5, "2024-01-02 03:04", root + "\\한국어\\f.txt")), 0);
  expect_run(run_on_utf8_console({root, "241301"}), with_crlf(kStartMonth), 1);
  expect_run(run_on_utf8_console({root, "250101"}), kNoMatch, 1);
}

// Runs a batch file of `lines` (CR LF added) with Wine's cmd and no
// console; `bin` holds it and a copy of kikan.exe, which the lines name
// as "%BIN%\kikan.exe". Standard error is Wine's, left as it is.
RunResult run_batch(const TempTree& bin, const std::vector<std::string>& lines,
                    const std::vector<std::string>& environment = {}) {
  RunOptions options = wine_options({KIKAN_WINE, "cmd", "/c", write_batch(bin, lines)}, kFixtures);
  for (const std::string& entry : environment) options.environment.push_back(entry);
  return run_kikan({}, options);
}

// "E:NIFLOG" names NIFLOG in drive E's own current directory, which cmd
// keeps for each drive, also while another drive is the current one.
TEST(WineDriveTest, DriveRelativeStartOnADriveThatIsNotTheCurrentOne) {
  TempTree bin{kFixtures};
  bin.mode(".", 0777);
  TempTree tree{kFixtures};
  tree.directory("dirs");
  tree.directory("dirs/plain");
  tree.file("dirs/plain/f.txt", japan(2024, 3, 4, 5, 6), 3);
  const RunResult result = run_batch(
      bin, {"cd /d " + t_path(tree.path("dirs")), "cd /d C:\\", "%BIN%\\kikan.exe T:plain -"});
  EXPECT_EQ(result.out, header() + line(3, "2024-03-04 05:06", "T:plain\\f.txt"));
  EXPECT_EQ(result.status, 0);
}

// A drive's root is the one directory that lists no "." and "..": empty,
// its find says "file not found", and it is an empty listing, as an empty
// directory anywhere else is.
TEST(WineDriveTest, EmptyRootIsAnEmptyListing) {
  TempTree tree{kFixtures};
  tree.directory("empty");
  const Drive drive('e', tree.path("empty"));
  expect_run(run_windows({"E:", "-"}), windows_text(kNoMatch), 1);
  expect_run(run_windows({"E:\\", "-"}), windows_text(kNoMatch), 1);
  expect_run(run_windows({t_path(tree.path("empty")), "-"}), windows_text(kNoMatch), 1);
}

// Output to NUL, a character device like a console, still goes out in
// whole blocks: Wine's relay trace counts the program's WriteFile calls.
TEST(WineOutputTest, OutputToNulGoesOutInBlocks) {
  TempTree bin{kFixtures};
  bin.mode(".", 0777);
  TempTree tree{kFixtures};
  for (int i = 0; i < 3000; ++i) tree.file(std::to_string(10000 + i), japan(2024, 3, 4), i);
  const RunResult result = run_batch(bin, {"%BIN%\\kikan.exe " + t_path(tree.root()) + " - >NUL"},
                                     {"WINEDEBUG=-all,+relay"});
  // The program's thread is the one that lists the tree.
  const std::string& trace = result.err;
  const std::size_t find = trace.find(":Call KERNEL32.GetFileInformationByHandleEx(");
  ASSERT_NE(find, std::string::npos);
  const std::string thread =
      trace.substr(trace.rfind('\n', find) + 1, find - trace.rfind('\n', find) - 1);
  const std::string write = "\n" + thread + ":Call KERNEL32.WriteFile(";
  int writes = 0;
  for (std::size_t at = trace.find(write); at != std::string::npos; at = trace.find(write, at + 1))
    ++writes;
  // 3,000 lines of some 70 bytes fit one block.
  EXPECT_EQ(writes, 1);
}

// Far deeper than MAX_PATH: a file below a path of thousands of bytes,
// as deep as Wine can open (Linux's PATH_MAX bounds it), with a "表" in
// every level, whose second byte in code page 932 is the separator's.
class WineDeepTreeTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string level = "表示フォルダ";  // 18 bytes in UTF-8, 12 in code page 932
    while (tree.root().size() + relative.size() + 1 + level.size() + 6 < 4000) {
      if (!relative.empty()) relative += '/';
      relative += level;
      tree.directory(relative);
    }
    tree.file(relative + "/f.txt", japan(2024, 3, 4, 5, 6), 9);
    shown = t_path(tree.root()) + "\\" + relative + "\\f.txt";
    std::replace(shown.begin(), shown.end(), '/', '\\');
  }
  TempTree tree{kFixtures};
  std::string relative;
  std::string shown;  // UTF-8
};

TEST_F(WineDeepTreeTest, IsWalkedToTheBottomInCodePage932) {
  ASSERT_GT(shift_jis(shown).size(), 2500u);
  expect_run(run_windows({t_path(tree.root()), "240304"}),
             header() + line(9, "2024-03-04 05:06", shown), 0);
}

TEST_F(WineDeepTreeTest, IsWalkedToTheBottomOnAUtf8Console) {
  ASSERT_GT(shown.size(), 3900u);
  TempTree bin{kFixtures};
  bin.mode(".", 0777);
  const ConsoleRun run = run_on_console(bin, 65001, {t_path(tree.root()), "240304"}, true);
  EXPECT_EQ(run.out, with_crlf(kResultHeader + result_line(9, "2024-03-04 05:06", shown)));
  EXPECT_EQ(run.status, 0);
}

// ---------------------------------------------------------------------------
// Trees that change under the walk, and what Wine cannot open or list.

// A Wine process that waits as long as it lives, so that the prefix's
// wineserver and the services it started stay up between runs: the mount
// manager knows only the drives mapped when it started, and the server
// keeps the resource limits of the run that started it.
class WineSession {
 public:
  WineSession() {
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    const RunOptions options = wine_options({KIKAN_WINE, "cmd"}, kFixtures);
    std::vector<std::string> command;
    if (geteuid() == 0)
      command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    command.insert(command.end(), options.program.begin(), options.program.end());
    std::vector<std::string> environment = options.environment;
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    child_ = fork();
    if (child_ == 0) {
      // cmd reads its commands from the pipe, and ends at its end.
      dup2(input[0], STDIN_FILENO);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      if (chdir(kFixtures.c_str()) != 0) _exit(200);
      execve(argv[0], argv.data(), envp.data());
      _exit(201);
    }
    close(input[0]);
    input_ = input[1];
    // A run waits for the prefix's services; after it, the session has them.
    run_windows({});
  }
  ~WineSession() {
    if (input_ >= 0) close(input_);
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }
  WineSession(const WineSession&) = delete;
  WineSession& operator=(const WineSession&) = delete;

 private:
  pid_t child_ = -1;
  int input_ = -1;
};

// The volume serial cmd's "vol" shows for drive `letter`, as "XXXX-XXXX";
// empty when it shows none (the volume cannot be queried).
std::string volume_serial(char letter) {
  const RunResult vol = run_kikan(
      {}, wine_options({KIKAN_WINE, "cmd", "/c", "vol", std::string(1, letter) + ":"}, kFixtures));
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  for (std::size_t at = 0; at + 9 <= vol.out.size(); ++at) {
    const std::string serial = vol.out.substr(at, 9);
    if (std::all_of(serial.begin(), serial.begin() + 4, hex) && serial[4] == '-' &&
        std::all_of(serial.begin() + 5, serial.end(), hex))
      return serial;
  }
  return "";
}

// The name of pair `pair`'s directory ('d') or link ('l'): two digits.
std::string pair_name(char kind, int pair) {
  return std::string(1, kind) + (pair < 10 ? "0" : "") + std::to_string(pair);
}

// Swaps each directory dNN of `directories` with its neighbour lNN, over
// and over while it lives, each swap one atomic exchange of the names.
class Swapper {
 public:
  Swapper(const std::vector<std::string>& directories, int pairs)
      : thread_([this, directories, pairs] { swap_until_stopped(directories, pairs); }) {}
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

  long swaps() const { return swaps_; }

 private:
  void swap_until_stopped(const std::vector<std::string>& directories, int pairs) {
    std::vector<int> opened;
    for (const std::string& directory : directories)
      opened.push_back(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    while (!stop_) {
      for (const int directory : opened) {
        for (int pair = 0; pair < pairs; ++pair) {
          const std::string name = pair_name('d', pair);
          const std::string other = pair_name('l', pair);
          if (renameat2(directory, name.c_str(), directory, other.c_str(), RENAME_EXCHANGE) == 0)
            ++swaps_;
        }
      }
      // A pause between rounds, so that a walk sees the names at rest too.
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    for (const int directory : opened) close(directory);
  }

  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;  // last: it starts once the rest is made
};

// Directories swapped, between the listing that names them and their
// open, for links to the directory that holds them (in a\, to its
// parent), over and over while the tree is walked again and again: a link
// is never walked as the directory it stood in for, so nothing is listed
// through a loop or twice, and every run ends. Whatever a swap keeps from
// being told apart is not entered, and the run says so. The tree is made
// in `folder`, which the drive `letter` names.
void expect_no_walk_through_swaps(char letter, const std::string& folder) {
  constexpr int kPairs = 30;
  constexpr int kRuns = 6;
  TempTree tree{folder};
  const std::string root = drive_path(letter, folder, tree.root());
  const std::int64_t when = japan(2024, 6, 1);
  std::set<std::string> possible;
  tree.directory("a");
  int looks = 0;
  for (const std::string below : {"", "a/"}) {
    for (int pair = 0; pair < kPairs; ++pair) {
      const std::string directory = pair_name('d', pair);
      const std::string link = pair_name('l', pair);
      tree.directory(below + directory);
      for (int file = 1; file <= 2; ++file) {
        const std::string name = "/f" + std::to_string(file);
        tree.file(below + directory + name, when, file);
        for (const std::string& shown : {below + directory + name, below + link + name}) {
          std::string windows = shown;
          std::replace(windows.begin(), windows.end(), '/', '\\');
          possible.insert(line(file, "2024-06-01 12:00", root + "\\" + windows));
        }
      }
      // No two directories look alike, by times as by kind.
      tree.times(below + directory, when + 60 * ++looks, when);
      tree.link(below + link, below.empty() ? "." : "..");
    }
  }
  tree.file("r.txt", when, 3);
  possible.insert(line(3, "2024-06-01 12:00", root + "\\r.txt"));
  run_windows({});  // Wine's start, before the time limit applies

  const Swapper swapper({tree.root(), tree.path("a")}, kPairs);
  for (int run = 1; run <= kRuns && !testing::Test::HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const RunResult result = run_windows_within(60, {root, "240601"});
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.status == 0 || result.status == kFailure) << result.status;
    const std::vector<std::string> lines = sorted_lines(result.out, header());
    std::vector<std::string> through_loops;
    for (const std::string& listed : lines)
      if (possible.count(listed) == 0) through_loops.push_back(listed);
    EXPECT_EQ(through_loops.size(), 0u) << "of " << lines.size() << " lines, the first "
                                        << (through_loops.empty() ? "" : through_loops.front());
    const auto twice = std::adjacent_find(lines.begin(), lines.end());
    EXPECT_EQ(twice, lines.end()) << "listed twice: " << *twice;
  }
  EXPECT_GT(swapper.swaps(), 0);
}

TEST(WineSwapTest, DirectorySwappedForALinkUpTheTreeIsNeverWalkedAsItself) {
  expect_no_walk_through_swaps('T', kFixtures);
}

// Whether drive `letter`'s volume reports serial 0, as a drive mapped
// while Wine runs, to a folder no other drive names, does: the mount
// manager does not know it.
bool has_no_serial(char letter) {
  const std::string serial = volume_serial(letter);
  return serial.empty() || serial == "0000-0000";
}

TEST(WineSwapTest, DirectorySwappedForALinkIsNeverWalkedAsItselfOnADriveWithoutASerial) {
  const WineSession session;
  const TempTree folder{kFixtures};
  const Drive drive('w', folder.root());
  ASSERT_TRUE(has_no_serial('w')) << "W: reports serial " << volume_serial('w');
  expect_no_walk_through_swaps('W', folder.root());
}

// On a drive without a serial a directory's identity is its final path:
// every tree is walked as on T:, every loop ended.
TEST(WineSerialZeroTest, TreesAreWalkedOnADriveWithoutASerial) {
  const WineSession session;
  const TempTree folder{kFixtures};
  const Drive drive('x', folder.root());
  ASSERT_TRUE(has_no_serial('x')) << "X: reports serial " << volume_serial('x');
  for (const TreeCase& c : tree_cases()) {
    SCOPED_TRACE(c.name);
    expect_tree_listed(c, 'X', folder.root());
  }
}

// Whether `part`'s lines come in `whole` in the same order.
bool in_order_within(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  auto at = whole.begin();
  for (const std::string& line : part) {
    at = std::find(at, whole.end(), line);
    if (at == whole.end()) return false;
    ++at;
  }
  return true;
}

// The result lines after the header, in the order they came.
std::vector<std::string> result_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = out.rfind(header(), 0) == 0 ? header().size() : out.size();
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start) + 1;
    lines.push_back(out.substr(start, end - start));
    start = end;
  }
  return lines;
}

// With too few descriptors for the depth, Wine's find says "file not
// found" for directories that are there: the listing is whole, or the run
// fails; never a part of it passed off as the whole.
TEST(WineLimitTest, TooFewDescriptorsListEveryFileOrFail) {
  const WineSession session;  // the wineserver keeps descriptors of its own
  constexpr int kLevels = 300;
  TempTree tree{kFixtures};
  const std::string root = t_path(tree.root());
  std::vector<std::string> lines;
  std::string relative;
  for (int level = 0; level < kLevels; ++level) {
    tree.file(relative + "f", japan(2024, 6, 1), level);
    std::string windows = relative + "f";
    std::replace(windows.begin(), windows.end(), '/', '\\');
    lines.push_back(line(level, "2024-06-01 12:00", root + "\\" + windows));
    relative += "d";
    tree.directory(relative);
    relative += "/";
  }
  std::reverse(lines.begin(), lines.end());  // "d" is listed before "f"
  RunOptions options = wine_options({KIKAN_WINE, KIKAN_EXE}, kFixtures);
  options.open_file_limit = 128;
  options.hard_limit = true;
  const RunResult result = without_wine_reports(run_kikan({root, "240601"}, options));
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> listed = result_lines(result.out);
  if (result.status == 0) {
    EXPECT_EQ(listed, lines) << listed.size() << " of " << kLevels << " files with status 0";
  } else {
    EXPECT_EQ(result.status, kFailure);
    EXPECT_TRUE(in_order_within(listed, lines)) << result.out;
  }
}

// Wine opens a file by its Linux path, which cannot pass 4,096 bytes:
// below that, directories neither open nor give a status, and what they
// hold is lost. Everything above is listed; the run fails.
TEST(WineUnopenableTest, TreePastLinuxsPathLimitIsListedAboveItAndFails) {
  constexpr int kLevels = 30;
  TempTree tree{kFixtures};
  const std::string root = t_path(tree.root());
  const std::string name(150, 'n');
  // Wine's Linux path of a fixture: through the prefix's t:.
  const std::size_t through_t = std::strlen(KIKAN_WINE_PREFIX "/dosdevices/t:") - kFixtures.size();
  std::vector<std::string> lines;
  std::size_t openable = 0;  // files whose Linux path is well inside the limit
  std::string relative;
  for (int level = 0; level < kLevels; ++level) {
    const std::string file = relative + "f" + std::to_string(10 + level);
    tree.file(file, japan(2024, 6, 1), level);
    std::string windows = file;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    lines.push_back(line(level, "2024-06-01 12:00", root + "\\" + windows));
    if (tree.path(file).size() + through_t < 3900) ++openable;
    relative += name;
    tree.directory(relative);
    relative += "/";
  }
  ASSERT_GT(tree.path(relative).size() + through_t, 4096u);
  const RunResult result = run_windows({root, "240601"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, kFailure);
  // Wine lists the file of each level before its directory.
  const std::vector<std::string> listed = result_lines(result.out);
  ASSERT_GE(listed.size(), openable);
  ASSERT_LT(listed.size(), lines.size());
  EXPECT_EQ(listed, std::vector<std::string>(lines.begin(), lines.begin() + listed.size()));
}

// Linux names that Wine lists but cannot open: a directory so named is
// lost with all it holds, and the run says so. A name with a backslash
// would open the path it spells; the last one's Shift-JIS bytes are no
// UTF-8, and their trail byte is a backslash.
struct UnopenableName {
  const char* name;
  std::string directory;
};

const UnopenableName kUnopenableNames[] = {
    {"question_mark", "q?d"},
    {"asterisk", "a*d"},
    {"less_than", "a<d"},
    {"greater_than", "a>d"},
    {"bar", "a|d"},
    {"double_quote", "a\"d"},
    {"tab", "a\td"},
    {"backslash", "a\\d"},
    {"shift_jis_bytes",
     "\x95\x5c"
     "d"},
};

class WineUnopenableNameTest : public testing::TestWithParam<UnopenableName> {};

TEST_P(WineUnopenableNameTest, DirectoryIsLostAndTheRunFails) {
  const UnopenableName& c = GetParam();
  TempTree tree{kFixtures};
  tree.directory(c.directory);
  tree.file(c.directory + "/f", japan(2024, 6, 1), 1);
  tree.file("g", japan(2024, 6, 1), 2);
  const std::string root = t_path(tree.root());
  expect_run(run_windows({root, "240601"}), header() + line(2, "2024-06-01 12:00", root + "\\g"),
             kFailure);
}

INSTANTIATE_TEST_SUITE_P(Table, WineUnopenableNameTest, testing::ValuesIn(kUnopenableNames),
                         [](const testing::TestParamInfo<UnopenableName>& info) {
                           return std::string(info.param.name);
                         });

constexpr char kStrace[] = "/usr/bin/strace";

// The prefix's wineserver: the process whose working directory is the
// folder Wine names after the prefix's device and inode.
pid_t wineserver_pid() {
  struct stat prefix;
  if (stat(KIKAN_WINE_PREFIX, &prefix) != 0) return -1;
  char folder[64];
  std::snprintf(folder, sizeof folder, "/server-%llx-%llx",
                static_cast<unsigned long long>(prefix.st_dev),
                static_cast<unsigned long long>(prefix.st_ino));
  for (const auto& process : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = process.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const std::string cwd = std::filesystem::read_symlink(process.path() / "cwd", error).string();
    if (error || cwd.size() < std::strlen(folder) ||
        cwd.compare(cwd.size() - std::strlen(folder), std::string::npos, folder) != 0)
      continue;
    if (read_file(process.path() / "comm").rfind("wineserver", 0) == 0) return std::stoi(pid);
  }
  return -1;
}

// strace attached to process `pid` while it lives, failing each open of
// `path` with `error`; what it saw goes to `log`.
class FaultInjector {
 public:
  FaultInjector(pid_t pid, const std::string& error, const std::string& path,
                const std::string& log) {
    const std::string attached = log + ".attached";
    child_ = fork();
    if (child_ == 0) {
      const int out = open(attached.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDERR_FILENO);
      execl(kStrace, kStrace, "-o", log.c_str(), "-e", "trace=open,openat", "-e",
            ("inject=open,openat:error=" + error).c_str(), "-P", path.c_str(), "-p",
            std::to_string(pid).c_str(), static_cast<char*>(nullptr));
      _exit(201);
    }
    // strace says when it has attached.
    for (int wait = 0; wait < 200 && read_file(attached).find("attached") == std::string::npos;
         ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::remove(attached.c_str());
  }
  ~FaultInjector() {
    if (child_ <= 0) return;
    kill(child_, SIGTERM);  // strace detaches and ends
    waitpid(child_, nullptr, 0);
  }
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

 private:
  pid_t child_ = -1;
};

// The wineserver opens what the program opens. With strace attached to it,
// the start's open fails with an I/O error: the start is there and what it
// holds unknown, so the run fails.
TEST(WineStartTest, StartWhoseOpenFailsWithAnIoErrorFails) {
  if (geteuid() != 0) GTEST_SKIP() << "attaching strace to the wineserver needs root";
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to inject the fault";
  const WineSession session;
  TempTree tree{kFixtures};
  tree.file("f", japan(2024, 6, 1), 1);
  const std::string root = t_path(tree.root());
  const pid_t server = wineserver_pid();
  ASSERT_GT(server, 0);
  // The server opens a directory by its Linux path through the prefix's t:.
  const std::string opened =
      KIKAN_WINE_PREFIX "/dosdevices/t:" + tree.root().substr(kFixtures.size());
  const std::string log = tree.root() + ".strace";
  {
    const FaultInjector injector(server, "EIO", opened, log);
    expect_run(run_windows({root, "-"}), windows_text(kNoMatch), kFailure);
  }
  EXPECT_NE(read_file(log).find("(INJECTED)"), std::string::npos) << read_file(log);
  std::remove(log.c_str());
  expect_run(run_windows({root, "-"}), header() + line(1, "2024-06-01 12:00", root + "\\f"), 0);
}

// ---------------------------------------------------------------------------
// Every directory is listed through the handle whose identity was checked:
// what a name led to a moment before, or what its times say, changes
// nothing.

// `prefix` and `number`, as a name.
std::string numbered(const char* prefix, int number) {
  std::string name = prefix;
  name += std::to_string(number);
  return name;
}

// A folder of the prefix's own C:, which gives a serial, for fixtures.
const std::string kDriveC = KIKAN_WINE_PREFIX "/drive_c";

// What a run of `exe` under Wine gives that the rows below check: the
// result lines, sorted, and whether one came twice.
struct Walked {
  RunResult result;
  std::vector<std::string> lines;
  bool twice;
};

Walked walked(const RunResult& result) {
  Walked run{result, {}, false};
  if (!result.out.empty() && result.out != windows_text(kNoMatch))
    run.lines = sorted_lines(result.out, header());
  run.twice = std::adjacent_find(run.lines.begin(), run.lines.end()) != run.lines.end();
  return run;
}

// Swaps the directory a\sub with a\lnk, a link to the start, over and
// over while it lives, each swap one atomic exchange of the names; after
// each, the directory is given the start's own times, so that no look at
// its times or kind tells it from the start.
class EqualTimesSwapper {
 public:
  explicit EqualTimesSwapper(const TempTree& tree)
      : root_(tree.root()), thread_([this] { swap_until_stopped(); }) {}
  ~EqualTimesSwapper() {
    stop_ = true;
    thread_.join();
  }
  EqualTimesSwapper(const EqualTimesSwapper&) = delete;
  EqualTimesSwapper& operator=(const EqualTimesSwapper&) = delete;

  long swaps() const { return swaps_; }

 private:
  void swap_until_stopped() {
    const int a = open((root_ + "/a").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (!stop_) {
      if (renameat2(a, "sub", a, "lnk", RENAME_EXCHANGE) == 0) ++swaps_;
      struct stat start;
      struct stat sub;
      if (stat(root_.c_str(), &start) == 0) {
        const struct timespec times[2] = {start.st_atim, start.st_mtim};
        const char* directory =
            fstatat(a, "sub", &sub, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(sub.st_mode) ? "sub"
                                                                                      : "lnk";
        utimensat(a, directory, times, AT_SYMLINK_NOFOLLOW);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    close(a);
  }

  std::string root_;
  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
  std::thread thread_;  // last: it starts once the rest is made
};

// The start R holds 40 files and a\sub, which is swapped with a link to R
// that has R's times, over and over while R is walked again and again.
// Whatever a\sub names when the walk opens it, the identity compared is
// the one of the directory listed: R is never walked again below itself.
// (Before, a swap with equal times passed the "." check, and R's 40 files
// were listed twice with status 0.) The tree is made in `folder`, which
// the drive `letter` names.
void expect_start_never_walked_twice(char letter, const std::string& folder) {
  constexpr int kFiles = 40;
  constexpr int kRuns = 30;
  TempTree tree{folder};
  const std::string root = drive_path(letter, folder, tree.root());
  const std::int64_t when = japan(2024, 6, 1);
  std::set<std::string> possible;
  for (int file = 0; file < kFiles; ++file) {
    const std::string name = numbered("f", 10 + file);
    tree.file(name, when, file);
    possible.insert(line(file, "2024-06-01 12:00", root + "\\" + name));
  }
  tree.directory("a");
  tree.directory("a/sub");
  tree.file("a/sub/g", when, 99);
  for (const std::string shown : {"sub", "lnk"})
    possible.insert(line(99, "2024-06-01 12:00", root + "\\a\\" + shown + "\\g"));
  tree.link("a/lnk", "..");
  run_windows({});  // Wine's start, before the time limit applies

  const EqualTimesSwapper swapper(tree);
  int complete = 0;
  for (int run = 1; run <= kRuns && !testing::Test::HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const Walked walk = walked(run_windows_within(60, {root, "240601"}));
    EXPECT_EQ(walk.result.err, "");
    EXPECT_TRUE(walk.result.status == 0 || walk.result.status == kFailure) << walk.result.status;
    EXPECT_FALSE(walk.twice) << walk.result.out;
    for (const std::string& listed : walk.lines)
      EXPECT_EQ(possible.count(listed), 1u) << "listed through the loop: " << listed;
    // a\sub may be listed under either name, or both, as it moves.
    const auto of_the_start = std::count_if(
        walk.lines.begin(), walk.lines.end(),
        [](const std::string& listed) { return listed.find("\\a\\") == std::string::npos; });
    if (walk.result.status == 0) {
      EXPECT_EQ(of_the_start, kFiles) << walk.result.out;
      ++complete;
    }
  }
  EXPECT_GT(swapper.swaps(), 0);
  EXPECT_GT(complete, 0) << "no run was complete";
}

TEST(WineHandleTest, SwapWithEqualTimesNeverWalksTheStartTwiceOnC) {
  expect_start_never_walked_twice('C', kDriveC);
}

TEST(WineHandleTest, SwapWithEqualTimesNeverWalksTheStartTwiceOnADriveWithoutASerial) {
  const WineSession session;
  const TempTree folder{kFixtures};
  const Drive drive('u', folder.root());
  ASSERT_TRUE(has_no_serial('u')) << "U: reports serial " << volume_serial('u');
  expect_start_never_walked_twice('U', folder.root());
}

// Makes and removes one dot-named file in `directory`, over and over while
// it lives: the directory's own times move all the while, and nothing the
// walk lists changes.
class DotFileChurner {
 public:
  explicit DotFileChurner(const std::string& directory)
      : file_(directory + "/.churn"), thread_([this] { churn_until_stopped(); }) {}
  ~DotFileChurner() {
    stop_ = true;
    thread_.join();
  }
  DotFileChurner(const DotFileChurner&) = delete;
  DotFileChurner& operator=(const DotFileChurner&) = delete;

  long churns() const { return churns_; }

 private:
  void churn_until_stopped() {
    while (!stop_) {
      const int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd >= 0) close(fd);
      if (unlink(file_.c_str()) == 0) ++churns_;
    }
  }

  std::string file_;
  std::atomic<bool> stop_{false};
  std::atomic<long> churns_{0};
  std::thread thread_;  // last: it starts once the rest is made
};

// A directory that changes all the while by a dot-named file is walked
// whole every time, by its name and through a link to it: no look at it
// is held against another. (Before, its "." entry's times moved between
// the listing and the check, its identity was refused and it was not
// entered, -1.) The tree is made in `folder`, which the drive `letter`
// names.
void expect_busy_directory_walked_whole(char letter, const std::string& folder) {
  constexpr int kRuns = 10;
  TempTree tree{folder};
  const std::string root = drive_path(letter, folder, tree.root());
  const std::int64_t when = japan(2024, 6, 1);
  tree.directory("busy");
  std::vector<std::string> expected;
  for (int file = 0; file < 5; ++file) {
    const std::string name = "f" + std::to_string(file);
    tree.file("busy/" + name, when, file);
    for (const std::string shown : {"busy", "via"})
      expected.push_back(line(file, "2024-06-01 12:00", root + "\\" + shown + "\\" + name));
  }
  tree.file("r", when, 7);
  expected.push_back(line(7, "2024-06-01 12:00", root + "\\r"));
  tree.link("via", "busy");
  std::sort(expected.begin(), expected.end());
  run_windows({});  // Wine's start, before the time limit applies

  const DotFileChurner churner(tree.path("busy"));
  for (int run = 1; run <= kRuns && !testing::Test::HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const Walked walk = walked(run_windows_within(60, {root, "240601"}));
    EXPECT_EQ(walk.result.err, "");
    EXPECT_EQ(walk.result.status, 0);
    EXPECT_EQ(walk.lines, expected);
  }
  EXPECT_GT(churner.churns(), 0);
}

TEST(WineHandleTest, BusyDirectoryIsWalkedWholeOnC) {
  expect_busy_directory_walked_whole('C', kDriveC);
}

TEST(WineHandleTest, BusyDirectoryIsWalkedWholeOnADriveWithoutASerial) {
  const WineSession session;
  const TempTree folder{kFixtures};
  const Drive drive('v', folder.root());
  ASSERT_TRUE(has_no_serial('v')) << "V: reports serial " << volume_serial('v');
  expect_busy_directory_walked_whole('V', folder.root());
}

// Wine shows a Linux bind mount as a plain directory with its source's
// serial and file index: a bind mount of the start, met below it with no
// reparse point on the way, is one of the directories being walked
// although nothing leads to it, so it is not entered, and the run fails.
TEST(WineHandleTest, BindMountOfTheStartIsNotEnteredAndTheRunFails) {
  if (geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  TempTree tree{kFixtures};
  tree.file("f", japan(2024, 6, 1), 1);
  tree.directory("sub");
  tree.directory("sub/mount");
  const std::string point = tree.path("sub/mount");
  if (std::system(("mount --bind " + tree.root() + " " + point + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "this machine cannot bind-mount";
  const RunResult result = run_windows({t_path(tree.root()), "240601"});
  EXPECT_EQ(std::system(("umount " + point).c_str()), 0);
  expect_run(result, header() + line(1, "2024-06-01 12:00", t_path(tree.root()) + "\\f"), kFailure);
}

// A start at a drive's root, short of descriptors: Wine's listing then
// says "file not found", as an empty root's first fetch does, but its
// second fetch does not confirm it ("no more files"): the drive is never
// taken for empty. Each limit lists the whole drive or fails, and the
// lowest fail. (Before, the whole drive was lost with status 1.) The
// drive letter is one no other test maps, as tests run side by side.
TEST(WineLimitTest, DriveRootShortOfDescriptorsIsNeverTakenForEmpty) {
  const WineSession session;  // the wineserver keeps descriptors of its own
  TempTree tree{kFixtures};
  const std::int64_t when = japan(2024, 6, 1);
  tree.file("a", when, 1);
  tree.directory("d");
  tree.file("d/c", when, 3);
  const Drive drive('r', tree.root());
  int failed = 0;
  for (const std::string start : {"R:", "R:\\"}) {
    const std::vector<std::string> whole = {line(1, "2024-06-01 12:00", "R:\\a"),
                                            line(3, "2024-06-01 12:00", "R:\\d\\c")};
    for (long limit = 12; limit <= 20; ++limit) {
      SCOPED_TRACE(start + " with " + std::to_string(limit) + " descriptors");
      RunOptions options = wine_options({KIKAN_WINE, KIKAN_EXE}, kFixtures);
      options.open_file_limit = limit;
      options.hard_limit = true;
      const RunResult result = without_wine_reports(run_kikan({start, "240601"}, options));
      if (result.err.rfind("wine client error", 0) == 0) continue;  // too few for Wine itself
      EXPECT_EQ(result.err, "");
      if (result.status == 0) {
        EXPECT_EQ(result_lines(result.out), whole);
      } else {
        EXPECT_EQ(result.status, kFailure) << result.out;
        EXPECT_TRUE(in_order_within(result_lines(result.out), whole)) << result.out;
        ++failed;
      }
    }
  }
  EXPECT_GT(failed, 0) << "no limit was low enough";
}

// Wine lists a Linux name "sub\inner" as it is, and a path made of it
// names sub's inner, another file: such a name is never shown, and the
// file it stands for is lost, so the run says the listing is incomplete.
TEST(WineUnnameableTest, FileNamedWithABackslashIsLostNotShownAsAnother) {
  TempTree tree{kFixtures};
  const std::int64_t when = japan(2024, 6, 1);
  tree.directory("sub");
  tree.file("sub/inner", when, 1);
  tree.file("sub\\inner", when, 2);
  const std::string root = t_path(tree.root());
  expect_run(run_windows({root, "240601"}),
             header() + line(1, "2024-06-01 12:00", root + "\\sub\\inner"), kFailure);
}

// A start whose name holds a character Windows refuses in names, or a
// part longer than the system allows, names nothing: the no-match
// message, status 1, as for any start that is not there.
TEST(WineStartTest, StartNamedAsWindowsRefusesIsMissing) {
  TempTree tree{kFixtures};
  tree.file("f", japan(2024, 6, 1), 1);
  const Drive drive('n', tree.root());
  const std::string long_part(300, 'a');
  for (const std::string& start :
       std::vector<std::string>{"N:\\nosuch?", "N:\\no|such", "N:\\nosuch*", "N:no|such",
                                "N:\\" + long_part, "N:\\" + long_part + "\\b"}) {
    SCOPED_TRACE(start);
    expect_run(run_windows({start, "-"}), windows_text(kNoMatch), 1);
  }
}

// A listing that breaks off midway keeps what it gave, and the run says
// it is incomplete; it never passes for the whole. Wine changes into a
// directory (fchdir) for each fetch of its entries and passes a failure
// of that on: strace fails the second fetch of a directory of 2,000
// files, whose first fetch holds some 200.
TEST(WineListingTest, ListingThatBreaksOffMidwayFails) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to inject the fault";
  constexpr int kFiles = 2000;
  TempTree tree{kFixtures};
  tree.directory("big");
  std::set<std::string> all;
  for (int file = 0; file < kFiles; ++file) {
    const std::string name = numbered("f", 10000 + file);
    tree.file("big/" + name, japan(2024, 6, 1), 1);
    all.insert(line(1, "2024-06-01 12:00", t_path(tree.path("big")) + "\\" + name));
  }
  TempTree logs{kFixtures};
  logs.mode(".", 0777);  // strace runs as the tool does
  const std::string log = logs.path("strace.log");
  const std::string big = std::filesystem::canonical(tree.path("big")).string();
  for (const bool injected : {false, true}) {
    SCOPED_TRACE(injected ? "the second fetch fails" : "no fault");
    std::vector<std::string> program = {kStrace, "-f", "-o", log, "-P", big, "-e", "trace=fchdir"};
    if (injected) program.push_back("-e"), program.push_back("inject=fchdir:error=EIO:when=2");
    program.push_back(KIKAN_WINE);
    program.push_back(KIKAN_EXE);
    const Walked walk = walked(without_wine_reports(
        run_kikan({t_path(tree.path("big")), "240601"}, wine_options(program, kFixtures))));
    EXPECT_EQ(walk.result.err, "");
    for (const std::string& listed : walk.lines) EXPECT_EQ(all.count(listed), 1u) << listed;
    EXPECT_FALSE(walk.twice);
    if (injected) {
      EXPECT_NE(read_file(log).find("(INJECTED)"), std::string::npos) << read_file(log);
      EXPECT_EQ(walk.result.status, kFailure);
      EXPECT_GT(walk.lines.size(), 0u);
      EXPECT_LT(walk.lines.size(), all.size());
    } else {
      EXPECT_EQ(walk.result.status, 0);
      EXPECT_EQ(walk.lines.size(), all.size());
    }
    std::remove(log.c_str());
  }
}

// The calls kikan.exe itself makes (their return addresses lie in the
// program's image) in Wine's relay trace of a walk, by name.
std::map<std::string, int> calls_of_the_program(const std::string& trace) {
  std::map<std::string, int> calls;
  std::istringstream lines(trace);
  std::string text;
  while (std::getline(lines, text)) {
    const std::size_t call = text.find(":Call ");
    const std::size_t ret = text.rfind(" ret=");
    if (call == std::string::npos || ret == std::string::npos) continue;
    const unsigned long long address = std::strtoull(text.c_str() + ret + 5, nullptr, 16);
    if (address < 0x140000000ull || address >= 0x150000000ull) continue;  // the image's base
    const std::size_t name = call + 6;
    calls[text.substr(name, text.find('(', name) - name)]++;
  }
  return calls;
}

// What one directory costs: in Wine's relay trace, a walk of 41
// directories makes 40 times these calls more than a walk of one (the
// same files, none in the period): each directory's open, its two
// fetches (its entries, then "no more files", read as the last error),
// the read of its file index, and its close; nothing else, and no find.
TEST(WineCallsTest, EachDirectoryCostsItsOpenTwoFetchesItsFileIndexAndItsClose) {
  constexpr int kDirectories = 40;
  TempTree many{kFixtures};
  TempTree one{kFixtures};
  for (int directory = 0; directory < kDirectories; ++directory) {
    const std::string name = numbered("d", 10 + directory);
    many.directory(name);
    many.file(name + "/f", japan(2024, 6, 1), 1);
    one.file(name, japan(2024, 6, 1), 1);
  }
  std::map<std::string, int> calls[2];
  for (int at = 0; at < 2; ++at) {
    RunOptions options = wine_options({KIKAN_WINE, KIKAN_EXE}, kFixtures);
    for (std::string& entry : options.environment)
      if (entry.rfind("WINEDEBUG=", 0) == 0) entry = "WINEDEBUG=-all,+relay";
    const RunResult result = run_kikan({t_path((at == 0 ? many : one).root()), "990101"}, options);
    ASSERT_EQ(result.out, windows_text(kNoMatch));
    ASSERT_EQ(result.status, 1);
    calls[at] = calls_of_the_program(result.err);
  }
  std::map<std::string, int> more;
  for (const auto& [name, count] : calls[0])
    if (count != calls[1][name]) more[name] = count - calls[1][name];
  for (const auto& [name, count] : calls[1])
    if (calls[0].count(name) == 0) more[name] = -count;
  // The C runtime's calls (strlen, memcpy) are not the system's.
  for (auto at = more.begin(); at != more.end();)
    at = at->first.rfind("msvcrt.", 0) == 0 ? more.erase(at) : std::next(at);
  const std::map<std::string, int> per_directory = {
      {"KERNEL32.CreateFileW", kDirectories},
      {"KERNEL32.GetFileInformationByHandleEx", 2 * kDirectories},
      {"KERNEL32.GetLastError", kDirectories},
      {"ntdll.NtQueryInformationFile", kDirectories},
      {"KERNEL32.CloseHandle", kDirectories},
  };
  EXPECT_EQ(more, per_directory);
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

// ---------------------------------------------------------------------------
// A run stopped from the Linux side. Wine makes SIGINT a Ctrl+C (a console
// control event, on a thread of its own, with or without a console): it
// lets the block being written finish, then ends the run with
// STATUS_CONTROL_C_EXIT. SIGTERM and SIGHUP end the process at once, by
// the signal. Each leaves only whole lines.

// STATUS_CONTROL_C_EXIT as Linux sees the exit status: its low byte.
constexpr int kControlCExit = 0xC000013A & 0xFF;

// Directories of 30 files with 200-byte names, as the Windows build lists
// them for "030715": a few hundred kilobytes, several blocks.
std::string make_wide_tree(TempTree* tree, int directories) {
  for (int d = 0; d < directories; ++d) {
    std::string directory(1, 'd');
    directory += std::to_string(d);
    tree->directory(directory);
    for (int f = 0; f < 30; ++f)
      tree->file(directory + "/" + std::string(197, 'f') + std::to_string(100 + f),
                 japan(2003, 7, 15), f);
  }
  const RunResult whole = run_windows({t_path(tree->root()), "030715"});
  EXPECT_EQ(whole.status, 0);
  return whole.out;
}

// The lines of `listing` (CR LF) that the first block holds.
std::string first_block(const std::string& listing) {
  std::string lines;
  for (char byte : listing)
    if (byte != '\r') lines += byte;
  return with_crlf(lines.substr(0, lines.rfind('\n', kOutputBlockSize - 1) + 1));
}

// Whether `out` is the start of `whole` up to one of its line ends.
bool whole_lines_of(const std::string& out, const std::string& whole) {
  return !out.empty() && out.size() < whole.size() && whole.compare(0, out.size(), out) == 0 &&
         out.back() == '\n';
}

// kikan.exe under Wine, its output into a pipe the test reads when it
// chooses, or into a file.
class StoppedRun {
 public:
  StoppedRun(const Args& arguments, const std::string& output_path = "") {
    int ends[2] = {-1, -1};
    if (output_path.empty() && pipe2(ends, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    read_end_ = ends[0];
    output_path_ = output_path;
    const RunOptions options = wine_options({KIKAN_WINE, KIKAN_EXE}, kFixtures);
    std::vector<std::string> command;
    if (geteuid() == 0)
      command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    command.insert(command.end(), options.program.begin(), options.program.end());
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = options.environment;
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDIN_FILENO);
      dup2(null, STDERR_FILENO);
      const int out = output_path.empty()
                          ? ends[1]
                          : open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      dup2(out, STDOUT_FILENO);
      for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) signal(signal_number, SIG_DFL);
      if (chdir(kFixtures.c_str()) != 0) _exit(200);
      execve(argv[0], argv.data(), envp.data());
      _exit(201);
    }
    if (ends[1] >= 0) close(ends[1]);
  }
  ~StoppedRun() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (read_end_ >= 0) close(read_end_);
  }
  StoppedRun(const StoppedRun&) = delete;
  StoppedRun& operator=(const StoppedRun&) = delete;

  // Waits until the pipe holds output and has taken no more for half a
  // second: the tool is writing a block the pipe cannot hold.
  bool pipe_stuck() {
    int held = -1;
    for (int wait = 0; wait < 300; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      int now = 0;
      if (ioctl(read_end_, FIONREAD, &now) != 0) return false;
      if (now > 0 && now == held) return true;
      held = now;
    }
    return false;
  }
  // Waits until the file holds output: the tool has started and written
  // its first block.
  bool file_begun() {
    for (int wait = 0; wait < 60000; ++wait) {
      struct stat status;
      if (stat(output_path_.c_str(), &status) == 0 && status.st_size > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void send(int signal_number) { kill(pid_, signal_number); }
  // The exit status, or 1000 + the signal that ended it; -1 when the run
  // has not ended within `seconds`.
  int ended_within(double seconds) {
    if (status_ >= 0) return status_;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    int wait_status = 0;
    while (waitpid(pid_, &wait_status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1000 + WTERMSIG(wait_status);
    return status_;
  }
  // Everything until the tool's end of the pipe closes.
  std::string read_to_end() {
    std::string out;
    char buffer[65536];
    for (ssize_t got; (got = read(read_end_, buffer, sizeof buffer)) > 0;)
      out.append(buffer, static_cast<std::size_t>(got));
    return out;
  }

 private:
  pid_t pid_ = -1;
  int read_end_ = -1;
  int status_ = -1;
  std::string output_path_;
};

const int kStoppingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The status of a run stopped by `signal_number`.
int stopped_status(int signal_number) {
  return signal_number == SIGINT ? kControlCExit : 1000 + signal_number;
}

// The tool is blocked writing its first block into a full pipe. SIGINT
// waits for that block (the pipe is read), then ends the run; SIGTERM and
// SIGHUP end it at once, the pipe holding the whole lines written so far.
TEST(WineStopTest, SignalWhileABlockIsWrittenToAPipe) {
  TempTree tree{kFixtures};
  const std::string whole = make_wide_tree(&tree, 60);
  const std::string block = first_block(whole);
  ASSERT_LT(block.size(), whole.size());
  for (int signal_number : kStoppingSignals) {
    SCOPED_TRACE(strsignal(signal_number));
    StoppedRun run({t_path(tree.root()), "030715"});
    ASSERT_TRUE(run.pipe_stuck());
    run.send(signal_number);
    if (signal_number == SIGINT) {
      // Held back while the block is written.
      EXPECT_EQ(run.ended_within(1), -1);
      const std::string out = run.read_to_end();
      EXPECT_TRUE(out == block) << out.size() << " bytes of a block of " << block.size();
    } else {
      const std::string out = run.read_to_end();
      EXPECT_TRUE(whole_lines_of(out, block)) << out.size() << " bytes";
    }
    EXPECT_EQ(run.ended_within(30), stopped_status(signal_number));
  }
}

// A second Ctrl+C while the block waits ends the run at once, the pipe
// holding the whole lines written so far.
TEST(WineStopTest, SecondSigintWhileABlockIsWrittenEndsTheRunAtOnce) {
  TempTree tree{kFixtures};
  const std::string whole = make_wide_tree(&tree, 60);
  StoppedRun run({t_path(tree.root()), "030715"});
  ASSERT_TRUE(run.pipe_stuck());
  run.send(SIGINT);
  EXPECT_EQ(run.ended_within(1), -1);
  run.send(SIGINT);
  EXPECT_EQ(run.ended_within(30), kControlCExit);
  const std::string out = run.read_to_end();
  EXPECT_TRUE(whole_lines_of(out, first_block(whole))) << out.size() << " bytes";
}

// Output to a file: the signal comes as the first block is written or
// soon after, as the walk goes on. The run ends there, the file holding
// whole blocks. (SIGTERM and SIGHUP come a moment later, between writes:
// Linux cuts a write to a file at a page when a fatal signal comes during
// it, and Wine gives the program no way to hear them.)
TEST(WineStopTest, SignalWhileTheWalkWritesToAFile) {
  TempTree tree{kFixtures};
  const std::string whole = make_wide_tree(&tree, 300);
  TempTree sink{kFixtures};
  sink.mode(".", 0777);
  for (int signal_number : kStoppingSignals) {
    SCOPED_TRACE(strsignal(signal_number));
    const std::string out = sink.path("out.txt");
    StoppedRun run({t_path(tree.root()), "030715"}, out);
    ASSERT_TRUE(run.file_begun());
    if (signal_number != SIGINT) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    run.send(signal_number);
    EXPECT_EQ(run.ended_within(30), stopped_status(signal_number));
    const std::string held = read_file(out);
    EXPECT_TRUE(whole_lines_of(held, whole)) << held.size() << " bytes of " << whole.size();
    std::remove(out.c_str());
  }
}

// What a terminal showed of a run, and how the run ended.
struct TypedRun {
  std::string stream;  // the terminal stream, as script passed it on
  int status = -1;     // script's, which is the program's
};

// Runs kikan.exe with `arguments` under `script` on a terminal of its own
// (Wine gives it a console), wide enough that no line Wine can name wraps,
// and types `key`, unless it is 0, once the terminal has shown
// `lines_before` lines.
TypedRun run_on_terminal(const Args& arguments, char key = '\0', int lines_before = 0) {
  std::string command = "stty cols 5000 rows 50 -echo; exec " KIKAN_WINE " " KIKAN_EXE;
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  const RunOptions options =
      wine_options({"/usr/bin/script", "-qfec", command, "/dev/null"}, kFixtures);
  std::vector<std::string> words;
  if (geteuid() == 0)
    words = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  words.insert(words.end(), options.program.begin(), options.program.end());
  std::vector<std::string> environment = options.environment;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int typed[2];
  int shown[2];
  TypedRun run;
  if (pipe2(typed, O_CLOEXEC) != 0 || pipe2(shown, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return run;
  }
  const pid_t child = fork();
  if (child == 0) {
    dup2(typed[0], STDIN_FILENO);
    dup2(shown[1], STDOUT_FILENO);
    dup2(shown[1], STDERR_FILENO);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) signal(signal_number, SIG_DFL);
    if (chdir(kFixtures.c_str()) != 0) _exit(200);
    execve(argv[0], argv.data(), envp.data());
    _exit(201);
  }
  close(typed[0]);
  close(shown[1]);
  bool sent = false;
  char buffer[65536];
  for (ssize_t got; (got = read(shown[0], buffer, sizeof buffer)) > 0;) {
    run.stream.append(buffer, static_cast<std::size_t>(got));
    if (key != '\0' && !sent &&
        std::count(run.stream.begin(), run.stream.end(), '\n') >= lines_before) {
      sent = write(typed[1], &key, 1) == 1;
    }
  }
  EXPECT_TRUE(key == '\0' || sent) << "the run ended before " << lines_before << " lines showed";
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  close(typed[1]);
  close(shown[0]);
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1000 + WTERMSIG(wait_status);
  return run;
}

// Ctrl+C typed on a console once lines show: the terminal makes it SIGINT
// to the program, which Wine makes a Ctrl+C. The block being written
// finishes, the console shows only whole lines, and the run ends with
// STATUS_CONTROL_C_EXIT. (With the terminal's signals off, the typed byte
// reaches no one: Wine's console reads the terminal only while a program
// reads console input.)
TEST(WineStopTest, CtrlCOnAConsoleShowsWholeLines) {
  TempTree tree{kFixtures};
  const std::string whole = make_wide_tree(&tree, 300);
  std::string shown_whole;
  for (char byte : whole)
    if (byte != '\r') shown_whole += byte;
  shown_whole = as_shown(shown_whole);
  for (int lines_before : {10, 1500}) {
    SCOPED_TRACE(std::to_string(lines_before) + " lines before");
    const TypedRun run = run_on_terminal({t_path(tree.root()), "030715"}, '\x03', lines_before);
    EXPECT_EQ(run.status, kControlCExit);
    const std::string screen = screen_text(run.stream);
    EXPECT_TRUE(whole_lines_of(screen, shown_whole))
        << screen.size() << " bytes shown; they end "
        << screen.substr(screen.size() > 80 ? screen.size() - 80 : 0);
  }
}

// A line longer than a console's piece is cut between characters: a
// character across the cut begins the next piece and shows whole. Wine
// names no path past Linux's 4,096 bytes, so the line is made to cross
// the piece in its file's name.
TEST(WineConsolePieceTest, CharacterAcrossAConsolePieceShowsWhole) {
  TempTree tree{kFixtures};
  std::string below;
  for (int level = 0; level < 16; ++level) {
    below += (level == 0 ? "" : "/") + std::string(249, 'd');
    tree.directory(below);
  }
  const std::string directory = t_path(tree.path(below));
  const std::string when = "2003-07-15 12:00";
  // The bytes of the line before its file's name.
  const std::size_t before_name = result_line(0, when, directory + "\\").size() - 1;
  ASSERT_LT(before_name, kConsolePieceSize - 1);
  const std::string character = "表";  // three bytes, the first the piece's last
  const std::string name =
      std::string(kConsolePieceSize - 1 - before_name, 'a') + character + ".txt";
  ASSERT_LE(name.size(), 255u);
  tree.file(below + "/" + name, japan(2003, 7, 15));
  const TypedRun run = run_on_terminal({t_path(tree.root()), "030715"});
  EXPECT_EQ(run.status, 0);
  const std::string line = result_line(0, when, directory + "\\" + name);
  ASSERT_EQ(line.find(character), kConsolePieceSize - 1);
  EXPECT_EQ(screen_text(run.stream), as_shown(kResultHeader + line));
}

// ---------------------------------------------------------------------------
// A file that stops short is cut back to the run's last whole line: a
// drive of 64 KiB that fills up, written through cmd's ">" and ">>". (A
// file Wine opens itself: one handed over from the Linux side it cannot
// cut, as SetEndOfFile says its handle is invalid.)
TEST(WineShortFileTest, FullDriveLeavesTheLinesThatFit) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempTree tree{kFixtures};
  const std::string whole = make_wide_tree(&tree, 40);
  TempTree sink{kFixtures};
  constexpr std::size_t kRoom = 65536;
  if (std::system(("mount -t tmpfs -o size=" + std::to_string(kRoom) + ",mode=0777 kikan-test " +
                   sink.root() + " 2>/dev/null")
                      .c_str()) != 0)
    GTEST_SKIP() << "this machine cannot mount a tmpfs";
  struct Unmount {
    std::string point;
    ~Unmount() { EXPECT_EQ(std::system(("umount " + point).c_str()), 0) << point; }
  } unmount{sink.root()};
  const Drive drive('m', sink.root());
  TempTree bin{kFixtures};
  bin.mode(".", 0777);
  const struct {
    const char* redirection;
    std::string before;
  } cases[] = {{">", ""}, {">>", ""}, {">>", "held before, no line end"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.redirection) + " \"" + c.before + "\"");
    const std::string out = sink.path("out.txt");
    std::ofstream(out, std::ios::binary) << c.before;
    chmod(out.c_str(), 0666);
    const RunResult result = run_batch(bin, {"%BIN%\\kikan.exe " + t_path(tree.root()) +
                                             " 030715 " + c.redirection + " M:\\out.txt"});
    EXPECT_EQ(result.status, kFailure);
    const std::string room = whole.substr(0, kRoom - c.before.size());
    const std::string expected = c.before + room.substr(0, room.rfind('\n') + 1);
    const std::string held = read_file(out);
    EXPECT_TRUE(held == expected) << held.size() << " bytes, not " << expected.size() << "; "
                                  << (held.back() == '\n' ? "at a line end" : "in half a line");
    std::remove(out.c_str());
  }
}

}  // namespace
