// End to end: the built kikan on fixture trees, its standard output
// compared byte for byte, its standard error always empty.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/sanitizer.h"
#include "tests/expected_texts.h"
#include "tests/fixture.h"
#include "tests/message_cases.h"
#include "tests/shift_jis.h"
#include "tests/tree_cases.h"

namespace {

using Args = std::vector<std::string>;

struct Match {
  std::string path;  // below the tree's root
  std::int64_t size;
  std::string when;  // "yyyy-mm-dd hh:mm", Japan time
};

// The header and one line per match in walk order, each path shown as
// `shown_root` followed by the part below the tree's root.
std::string listing(const TempTree& tree, std::vector<Match> matches,
                    const std::string& shown_root = "") {
  std::vector<std::string> natives;
  for (const Match& match : matches) natives.push_back(tree.path(match.path));
  sort_in_walk_order(&natives);
  const std::string prefix = shown_root.empty() ? "C:" + tree.root() + "/" : shown_root;
  std::string text = kResultHeader;
  for (const std::string& native : natives) {
    const std::string relative = native.substr(tree.root().size() + 1);
    for (const Match& match : matches)
      if (match.path == relative) text += result_line(match.size, match.when, prefix + relative);
  }
  return text;
}

// ---------------------------------------------------------------------------
// The command line, before any walk: every message in the order the checks
// run, in both encodings.

struct Encoding {
  const char* name;
  std::vector<std::string> environment;
  bool utf8;
};

const Encoding kEncodings[] = {
    {"c_locale", {"LC_ALL=C"}, false},
    {"no_locale_at_all", {}, false},
    {"utf8_lc_all", {"LC_ALL=C.UTF-8"}, true},
    {"utf8_lang", {"LANG=C.UTF-8"}, true},
    {"utf8_ctype_over_lang", {"LANG=C", "LC_CTYPE=C.UTF-8"}, true},
    {"lc_all_over_ctype", {"LC_ALL=C", "LC_CTYPE=C.UTF-8"}, false},
    {"utf8_messages_only", {"LC_MESSAGES=C.UTF-8"}, false},
    // Installed or not, its name says UTF-8.
    {"japanese_lang", {"LANG=ja_JP.UTF-8"}, true},
    {"missing_locale_utf8", {"LC_ALL=xx_NOWHERE.UTF-8"}, true},
    {"japanese_shift_jis", {"LANG=ja_JP.SJIS"}, false},
};

// A locale that is not installed is judged by the codeset in its name.
const Encoding kMissingLocales[] = {
    {"missing_lang_utf8", {"LANG=xx_NOWHERE.UTF-8"}, true},
    {"missing_lang_utf8_lower_case", {"LANG=xx_NOWHERE.utf8"}, true},
    {"missing_lang_utf8_with_modifier", {"LANG=xx_NOWHERE.utf-8@euro"}, true},
    {"missing_ctype_utf8_over_c_lang", {"LANG=C", "LC_CTYPE=xx_NOWHERE.UTF-8"}, true},
    {"empty_lc_all_is_unset", {"LC_ALL=", "LANG=xx_NOWHERE.UTF-8"}, true},
    {"missing_lc_all_over_utf8_lang", {"LC_ALL=xx_NOWHERE", "LANG=C.UTF-8"}, false},
    {"missing_locale_without_codeset", {"LANG=xx_NOWHERE"}, false},
    {"missing_locale_latin1", {"LANG=xx_NOWHERE.ISO-8859-1"}, false},
    {"missing_locale_utf8_only_in_modifier", {"LANG=xx_NOWHERE@UTF-8"}, false},
    {"missing_locale_utf16", {"LANG=xx_NOWHERE.UTF-16"}, false},
    {"missing_locale_empty_codeset", {"LANG=xx_NOWHERE."}, false},
};

const std::string kMissing = "/nonexistent-kikan-directory";

const std::vector<MessageCase> kMessageCases = message_cases('/', "C:/etc/passwd", kMissing);

struct MessageParam {
  Encoding encoding;
  MessageCase message;
};

void PrintTo(const MessageParam& p, std::ostream* out) {
  *out << p.encoding.name << " " << p.message.name;
}

std::vector<MessageParam> message_params() {
  std::vector<MessageParam> params;
  for (const Encoding& encoding : kEncodings)
    for (const MessageCase& message : kMessageCases) params.push_back({encoding, message});
  return params;
}

class MissingLocaleTest : public testing::TestWithParam<Encoding> {};

TEST_P(MissingLocaleTest, TextsFollowTheCodesetInItsName) {
  const Encoding& encoding = GetParam();
  RunOptions options;
  options.environment = encoding.environment;
  for (const MessageCase& message : kMessageCases) {
    if (!message.locale_sample) continue;
    SCOPED_TRACE(message.name);
    expect_run(run_kikan(message.arguments, options),
               encoding.utf8 ? message.out : shift_jis(message.out), message.status);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MissingLocaleTest, testing::ValuesIn(kMissingLocales),
                         [](const testing::TestParamInfo<Encoding>& info) {
                           return std::string(info.param.name);
                         });

class MessageTest : public testing::TestWithParam<MessageParam> {};

TEST_P(MessageTest, PrintsItsTextAndStatus) {
  const MessageParam& p = GetParam();
  RunOptions options;
  options.environment = p.encoding.environment;
  const RunResult result = run_kikan(p.message.arguments, options);
  expect_run(result, p.encoding.utf8 ? p.message.out : shift_jis(p.message.out), p.message.status);
}

INSTANTIATE_TEST_SUITE_P(Table, MessageTest, testing::ValuesIn(message_params()),
                         [](const testing::TestParamInfo<MessageParam>& info) {
                           return std::string(info.param.encoding.name) + "_" +
                                  info.param.message.name;
                         });

TEST(CommandLineTest, PathSlotHoldsTheStartAndItsEntriesUpToTheLastByte) {
  TempTree tree;
  tree.file("a", japan(2003, 7, 15), 1);
  // "C:<root>////...//." names the tree's root at any length.
  auto start_of_length = [&](std::size_t length) {
    const std::string base = "C:" + tree.root();
    return base + std::string(length - base.size() - 1, '/') + ".";
  };
  // A start, "/" and "a" fill the slot, far past what the system
  // resolves at once; one byte more does not fit, and "a" is lost.
  const std::string longest = start_of_length(kPosixLongestPath - 2);
  expect_run(run_kikan({longest, "030715"}),
             kResultHeader + result_line(1, "2003-07-15 12:00", longest + "/a"), 0);
  expect_run(run_kikan({start_of_length(kPosixLongestPath - 1), "030715"}), kNoMatch, kFailure);
  // A start that already ends in its separator leaves room for one more byte.
  const std::string with_separator =
      start_of_length(kPosixLongestPath - 1).substr(0, kPosixLongestPath - 2) + "/";
  expect_run(run_kikan({with_separator, "030715"}),
             kResultHeader + result_line(1, "2003-07-15 12:00", with_separator + "a"), 0);
  expect_run(run_kikan({start_of_length(kPosixLongestPath), "030715"}), kNoMatch, kFailure);
  // A start the slot cannot hold is still checked in order, then walked as nothing.
  const std::string too_long = start_of_length(kPosixLongestPath + 1);
  expect_run(run_kikan({too_long, "030715"}), kNoMatch, 1);
  expect_run(run_kikan({too_long, "031301"}), kStartMonth, 1);
  std::string on_drive_q = too_long;
  on_drive_q[0] = 'Q';
  expect_run(run_kikan({on_drive_q, "-"}), kNoDrive, kFailure);
  expect_run(run_kikan({std::string(10000, 'C'), "-"}), kPathNotDrive, kFailure);
  expect_run(run_kikan({"C:" + std::string(10000, '/'), std::string(10000, '9')}), kStartMonth, 1);
}

struct ExtremeCase {
  const char* name;
  Args arguments;
  std::string out;
  int status;
};

const ExtremeCase kExtremeCases[] = {
    {"all_empty", {"", "", ""}, kPathNotDrive, kFailure},
    {"empty_period", {"C:" + kMissing, ""}, kStartMonth, 1},
    {"empty_mode", {"C:" + kMissing, "-", ""}, kNoMatch, 1},
    {"empty_after_mode", {"C:" + kMissing, "-", "a", "", ""}, kNoMatch, 1},
    {"long_period_after_a_day", {"C:" + kMissing, "030701" + std::string(10000, 'x')}, kNoMatch, 1},
    {"long_period_of_digits", {"C:" + kMissing, std::string(10000, '0')}, kNoMatch, 1},
    {"long_end", {"C:" + kMissing, "-" + std::string(10000, '1')}, kNoMatch, 1},
    {"long_end_month", {"C:" + kMissing, "-99" + std::string(10000, '9')}, kEndMonth, 1},
    {"long_mode", {"C:" + kMissing, "-", std::string(10000, 'a')}, kNoMatch, 1},
    {"long_extra_arguments",
     {"C:" + kMissing, "-", "m", std::string(10000, 'z'), std::string(10000, '\xff')},
     kNoMatch,
     1},
    {"high_bytes_drive", {"\xff:", "030101"}, kNoDrive, kFailure},
    {"high_bytes_colon", {"C\xff", "030101"}, kPathNotDrive, kFailure},
    {"high_bytes_period", {"C:" + kMissing, "\x83\x30\x83\x30"}, kStartMonth, 1},
    {"high_bytes_day", {"C:" + kMissing, "0307\x95\x5c"}, kStartDay, 1},
    {"high_bytes_mode", {"C:" + kMissing, "-", "\xe3\x81\x82"}, kNoMatch, 1},
    {"high_bytes_about", {"/\xff\xfe"}, kAbout, 0},
};

void PrintTo(const ExtremeCase& c, std::ostream* out) { *out << c.name; }

class ExtremeArgumentTest : public testing::TestWithParam<ExtremeCase> {};

TEST_P(ExtremeArgumentTest, EndsInItsOneOutcome) {
  const ExtremeCase& c = GetParam();
  expect_run(run_kikan(c.arguments), c.out, c.status);
}

INSTANTIATE_TEST_SUITE_P(Table, ExtremeArgumentTest, testing::ValuesIn(kExtremeCases),
                         [](const testing::TestParamInfo<ExtremeCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Periods and dates.

class PeriodTreeTest : public testing::Test {
 protected:
  void SetUp() override {
    tree.directory("d1");
    tree.directory("d2");
    tree.directory("d3");
    tree.directory("d4");
    tree.file("d1/june30", japan(2003, 6, 30, 23, 59), 1);
    tree.file("d2/july1", japan(2003, 7, 1, 0, 0), 22);
    tree.file("d3/august1", japan(2003, 8, 1, 23, 59), 333);
    tree.file("d4/august2", japan(2003, 8, 2, 0, 0), 4444);
  }
  RunResult run(const std::string& period) { return run_kikan({"C:" + tree.root(), period}); }
  TempTree tree;
  const Match june30 = {"d1/june30", 1, "2003-06-30 23:59"};
  const Match july1 = {"d2/july1", 22, "2003-07-01 00:00"};
  const Match august1 = {"d3/august1", 333, "2003-08-01 23:59"};
  const Match august2 = {"d4/august2", 4444, "2003-08-02 00:00"};
};

TEST_F(PeriodTreeTest, BothEndsAreIncluded) {
  expect_run(run("030701-030801"), listing(tree, {july1, august1}), 0);
}

TEST_F(PeriodTreeTest, OpenStartOpenEndAndEverything) {
  expect_run(run("-030801"), listing(tree, {june30, july1, august1}), 0);
  expect_run(run("030701-"), listing(tree, {july1, august1, august2}), 0);
  expect_run(run("-"), listing(tree, {june30, july1, august1, august2}), 0);
}

TEST_F(PeriodTreeTest, SingleDayFromMidnightToLastMinute) {
  expect_run(run("030801"), listing(tree, {august1}), 0);
  expect_run(run("030801x030802"), listing(tree, {august1}), 0);  // bytes after a date
  expect_run(run("030801-030801-030802"), listing(tree, {august1}), 0);
  expect_run(run("030702-030731"), kNoMatch, 1);
}

TEST_F(PeriodTreeTest, MonthAndDayZeroStartAMonthOrAYear) {
  expect_run(run("030800-030831"), listing(tree, {august1, august2}), 0);
  expect_run(run("030800-0308"), kEndDay, 1);
  expect_run(run("030000-030731"), listing(tree, {june30, july1}), 0);
  expect_run(run("030:01-"), kNoMatch, 1);  // "0:" reads as month 10
}

struct StampCase {
  const char* name;
  Args mode;             // the third argument and any after it
  const char* expected;  // which file: "a" (by access time) or "m" (by write time)
};

const StampCase kStampCases[] = {
    {"default", {}, "m"},       {"m", {"m"}, "m"},    {"M", {"M"}, "m"},
    {"a", {"a"}, "a"},          {"A", {"A"}, "a"},    {"access_word", {"access"}, "a"},
    {"other_byte", {"x"}, "m"}, {"empty", {""}, "m"}, {"fourth_ignored", {"a", "m"}, "a"},
};

void PrintTo(const StampCase& c, std::ostream* out) { *out << c.name; }

class StampModeTest : public testing::TestWithParam<StampCase> {};

TEST_P(StampModeTest, ChoosesTheTimestampByTheFirstByte) {
  TempTree tree;
  // Each file is in the period by one of its stamps only.
  tree.file("a", japan(2001, 1, 1), 1, japan(2003, 7, 15, 13, 5));
  tree.file("m", japan(2003, 7, 20, 8, 30), 2, japan(2001, 1, 1));
  Args arguments = {"C:" + tree.root(), "030701-030731"};
  arguments.insert(arguments.end(), GetParam().mode.begin(), GetParam().mode.end());
  const std::string chosen = GetParam().expected;
  const Match match =
      chosen == "a" ? Match{"a", 1, "2003-07-15 13:05"} : Match{"m", 2, "2003-07-20 08:30"};
  expect_run(run_kikan(arguments), listing(tree, {match}), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, StampModeTest, testing::ValuesIn(kStampCases),
                         [](const testing::TestParamInfo<StampCase>& info) {
                           return std::string(info.param.name);
                         });

// Birth times are read through statx, which only Linux has.
#if defined(__linux__)
// The period naming the Japan-time day of `seconds`, and its "yyyy-mm-dd hh:mm".
void japan_day(std::int64_t seconds, std::string* period, std::string* when) {
  const std::time_t as_utc = static_cast<std::time_t>(seconds + kJapanOffset);
  std::tm day;
  gmtime_r(&as_utc, &day);
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%02d", day.tm_year % 100, day.tm_mon + 1, day.tm_mday);
  *period = text;
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &day);
  *when = text;
}

// The portable build reads no birth time on Linux: the change time
// stands in for every file.
TEST(CreationTimeTest, ChangeModeReadsTheBirthTimeOrElseTheChangeTime) {
  TempTree tree;
  tree.file("f", japan(2001, 1, 1), 5, japan(2001, 1, 1));
  struct statx status;
  ASSERT_EQ(statx(AT_FDCWD, tree.path("f").c_str(), 0, STATX_BTIME | STATX_CTIME, &status), 0);
#if defined(KIKAN_PORTABLE_POSIX)
  const bool born = false;
#else
  const bool born = (status.stx_mask & STATX_BTIME) != 0;
#endif
  const std::int64_t created = born ? status.stx_btime.tv_sec : status.stx_ctime.tv_sec;
  std::string period;
  std::string when;
  japan_day(created, &period, &when);
  for (const char* mode : {"c", "C"})
    expect_run(run_kikan({"C:" + tree.root(), period, mode}), listing(tree, {{"f", 5, when}}), 0);
  expect_run(run_kikan({"C:" + tree.root(), "010101", "c"}), kNoMatch, 1);
  expect_run(run_kikan({"C:" + tree.root(), "010101", "m"}),
             listing(tree, {{"f", 5, "2001-01-01 12:00"}}), 0);
}

TEST(CreationTimeTest, BirthTimeOfZeroIsNoBirthTime) {
  // ext4 reports a birth time of 0 s 0 ns for inodes that never recorded
  // one; files unpacked into a system image often have it. A link to one
  // brings it into a fixture, since the status follows links.
  std::string target;
  struct statx status;
  for (const char* candidate : {"/etc/passwd", "/etc/hostname", "/bin/sh", "/usr/bin/env",
                                "/usr/share/common-licenses/GPL-3", "/usr/lib/os-release"}) {
    const unsigned mask = STATX_BTIME | STATX_CTIME | STATX_SIZE;
    if (statx(AT_FDCWD, candidate, 0, mask, &status) == 0 && (status.stx_mask & STATX_BTIME) != 0 &&
        status.stx_btime.tv_sec == 0 && status.stx_btime.tv_nsec == 0) {
      target = candidate;
      break;
    }
  }
  if (target.empty())
    GTEST_SKIP() << "no file here has a zero birth time: this file system keeps real ones";
  TempTree tree;
  tree.link("f", target);
  std::string period;
  std::string when;
  japan_day(status.stx_ctime.tv_sec, &period, &when);
  const auto size = static_cast<std::int64_t>(status.stx_size);
  expect_run(run_kikan({"C:" + tree.root(), period, "c"}), listing(tree, {{"f", size, when}}), 0);
  // Taken at its word, the birth time would be 1970-01-01 09:00.
  expect_run(run_kikan({"C:" + tree.root(), "700101", "c"}), kNoMatch, 1);
}

// Runs `command` through the shell; true when it exits 0.
bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

TEST(CreationTimeTest, BirthTimeSurvivesAStatxThatIsRefused) {
#if defined(KIKAN_PORTABLE_POSIX)
  GTEST_SKIP() << "the portable build reads no birth time on Linux";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "mounting an ext4 image needs root";
  if (!shell("command -v mkfs.ext4 debugfs >/dev/null"))
    GTEST_SKIP() << "needs e2fsprogs to make an image with a known birth time";
  // A process of the unprivileged user: the files it maps are links that
  // user may list in /proc but whose statx is refused with EPERM.
  const pid_t helper = fork();
  ASSERT_GE(helper, 0);
  if (helper == 0) {
    execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
          "/bin/sleep", "60", static_cast<char*>(nullptr));
    _exit(127);
  }
  struct Cleanup {
    pid_t helper;
    std::string mount;
    ~Cleanup() {
      if (!mount.empty()) shell("umount " + mount + " 2>/dev/null");
      kill(helper, SIGKILL);
      waitpid(helper, nullptr, 0);
    }
  } cleanup{helper, ""};
  const std::string process = "/proc/" + std::to_string(helper);
  std::string program;
  for (int tries = 0; tries < 500 && program.find("sleep") == std::string::npos; ++tries) {
    char target[256] = {};
    if (readlink((process + "/exe").c_str(), target, sizeof target - 1) > 0) program = target;
    usleep(10000);
  }
  ASSERT_NE(program.find("sleep"), std::string::npos);

  TempTree tree;
  std::string script;
  int links = 0;
  for (const auto& entry : std::filesystem::directory_iterator(process + "/map_files"))
    script += "symlink l" + std::to_string(links++) + " " + entry.path().string() + "\n";
  ASSERT_GT(links, 0);
  // Listed after the links: born at 03:00 UTC on 15 July 2003.
  script += "write /dev/null f\nset_inode_field f crtime 20030715030000\n";
  { std::ofstream(tree.path("script")) << script; }
  const std::string image = tree.path("image.ext4");
  ASSERT_TRUE(shell("truncate -s 8M " + image + " && mkfs.ext4 -q -F " + image +
                    " && debugfs -w -f " + tree.path("script") + " " + image + " >/dev/null 2>&1"));
  tree.directory("mnt");
  if (!shell("mount -o loop,ro " + image + " " + tree.path("mnt") + " 2>/dev/null"))
    GTEST_SKIP() << "this machine cannot loop-mount an image";
  cleanup.mount = tree.path("mnt");
  // The unprivileged user's statx of the links is refused.
  ASSERT_FALSE(shell("setpriv --reuid=65534 --regid=65534 --clear-groups -- stat -L " +
                     tree.path("mnt") + "/l0 >/dev/null 2>&1"));
  RunOptions options;
  options.unprivileged = true;
  expect_run(run_kikan({"C:" + tree.path("mnt"), "030715", "c"}, options),
             kResultHeader + result_line(0, "2003-07-15 12:00", "C:" + tree.path("mnt") + "/f"), 0);
}
#endif  // __linux__

// ---------------------------------------------------------------------------
// A listing is complete, or the run says it is not.

// strace is Linux's.
#if defined(__linux__)
// What strace saw of a run: the directories it opened and what each write
// to standard output returned (-1 for one that failed).
struct Trace {
  int directories_opened = 0;
  std::vector<long> output_writes;
  std::vector<std::string> openat_calls;  // as strace shows them, in order
  std::vector<std::string> statx_calls;
  std::vector<std::string> calls;  // every call traced, in order
};

// How many newfstatat calls a traced run made up to the fstat that read
// the identity of the directory the first openat naming `name` opened:
// the loader's, the C library's, and the first fstat of the open
// descriptor right after the open (fdopendir checks it once more).
int stats_up_to_identity(const Trace& trace, const std::string& name) {
  int stats = 0;
  bool opened = false;
  for (const std::string& call : trace.calls) {
    const bool stat = call.rfind("newfstatat(", 0) == 0;
    if (opened) return stat && call.find(", \"\", ") != std::string::npos ? stats + 1 : 0;
    if (stat) ++stats;
    if (call.rfind("openat(", 0) == 0 && call.find("\"" + name + "\"") != std::string::npos)
      opened = true;
  }
  return 0;
}

// The number, counted from 1 as strace's "when" counts, of the openat
// call of a traced run that names `name`; 0 when none does.
int openat_number(const Trace& trace, const std::string& name) {
  for (std::size_t i = 0; i < trace.openat_calls.size(); ++i)
    if (trace.openat_calls[i].find("\"" + name + "\"") != std::string::npos)
      return static_cast<int>(i + 1);
  return 0;
}

constexpr char kStrace[] = "/usr/bin/strace";

// `inject`, when given, is strace's fault injection ("openat:error=ELOOP:when=7"),
// several separated by spaces.
Trace traced_run(const Args& arguments, RunOptions options, RunResult* result,
                 const std::string& inject = "") {
  const std::string log = "/tmp/kikan-trace-" + std::to_string(getpid());
  // Each space-separated injection; a call is injected only where it is
  // traced.
  std::vector<std::string> injections;
  std::istringstream words(inject);
  for (std::string word; words >> word;) injections.push_back(word);
  std::string traced = "trace=openat,write,getdents64,newfstatat,statx";
  for (const std::string& injection : injections)
    traced += "," + injection.substr(0, injection.find(':'));
  options.program = {kStrace, "-qq", "-o", log, "-e", traced};
  for (const std::string& injection : injections) {
    options.program.push_back("-e");
    options.program.push_back("inject=" + injection);
  }
  options.program.push_back(KIKAN_BINARY);
  // LeakSanitizer cannot run under ptrace; the sanitized build still checks the rest.
  options.environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  *result = run_kikan(arguments, options);
  Trace trace;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    trace.calls.push_back(line);
    if (line.rfind("openat(", 0) == 0) trace.openat_calls.push_back(line);
    if (line.rfind("statx(", 0) == 0) trace.statx_calls.push_back(line);
    const std::size_t equals = line.rfind(") = ");
    if (equals == std::string::npos) continue;
    const long returned = std::stol(line.substr(equals + 4));
    if (line.rfind("openat(", 0) == 0 && line.find("O_DIRECTORY") != std::string::npos &&
        returned >= 0)
      ++trace.directories_opened;
    if (line.rfind("write(1, ", 0) == 0) trace.output_writes.push_back(returned);
  }
  unlink(log.c_str());
  return trace;
}

// Directories of 30 files with 200-byte names: 7.7 KB of listing a
// directory, about 770 KB for the usual 100.
void make_wide_tree(TempTree* tree, int directories = 100) {
  for (int d = 0; d < directories; ++d) {
    std::string directory(1, 'd');
    directory += std::to_string(d);
    tree->directory(directory);
    for (int f = 0; f < 30; ++f)
      tree->file(directory + "/" + std::string(197, 'f') + std::to_string(100 + f),
                 japan(2003, 7, 15), f);
  }
}

TEST(CompleteListingTest, FirstFailedWriteEndsTheRunAtOnce) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to count the calls";
  TempTree tree;
  make_wide_tree(&tree);
  const Args arguments = {"C:" + tree.root(), "030715"};
  RunResult result;
  RunOptions to_file;
  to_file.output_path = tree.path("out");
  EXPECT_EQ(traced_run(arguments, to_file, &result).directories_opened, 101);
  ASSERT_EQ(result.status, 0);

  RunOptions full_disk;
  full_disk.output_path = "/dev/full";
  RunOptions reader_gone;
  reader_gone.output_to_closed_pipe = true;
  reader_gone.ignore_sigpipe = true;
  for (const RunOptions& sink : {full_disk, reader_gone}) {
    const Trace trace = traced_run(arguments, sink, &result);
    EXPECT_EQ(result.status, kFailure);
    EXPECT_EQ(result.err, "");
    // One write, the first block, which fails; it filled within the
    // first 35 or so of the 101 directories, and the walk ended there.
    EXPECT_EQ(trace.output_writes, std::vector<long>{-1});
    EXPECT_LT(trace.directories_opened, 45);
  }
}

// A run killed between two writes leaves whole lines: every block ends
// at a line end, and holds all the whole lines that fit one output block.
TEST(CompleteListingTest, OutputGoesOutInBlocksOfWholeLines) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to count the calls";
  TempTree tree;
  make_wide_tree(&tree);
  RunOptions to_file;
  to_file.output_path = tree.path("out");
  RunResult result;
  const Trace trace = traced_run({"C:" + tree.root(), "030715"}, to_file, &result);
  ASSERT_EQ(result.status, 0);
  const std::string out = read_file(tree.path("out"));
  constexpr long kBlock = static_cast<long>(kOutputBlockSize);
  ASSERT_GE(trace.output_writes.size(), 3u);
  long written = 0;
  for (std::size_t i = 0; i < trace.output_writes.size(); ++i) {
    const long size = trace.output_writes[i];
    written += size;
    ASSERT_LE(written, static_cast<long>(out.size()));
    EXPECT_EQ(out[written - 1], '\n') << "write " << i;
    EXPECT_LE(size, kBlock);
    // The next line did not fit.
    if (i + 1 < trace.output_writes.size()) {
      EXPECT_GT(static_cast<long>(out.find('\n', written)) + 1 - (written - size), kBlock) << i;
    }
  }
  EXPECT_EQ(written, static_cast<long>(out.size()));
}

// A directory whose open fails for a moment, as one being swapped with a
// link, a file or a new name does: its status finds a directory and the
// second open walks it. One that fails twice over makes the run fail; it
// is never dated as a file.
TEST(ChangingTreeTest, DirectoryWhoseOpenFailsIsSettledByItsStatus) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to inject the faults";
  TempTree tree;
  tree.directory("e");
  tree.directory("e/sub");
  tree.file("e/sub/f", japan(2003, 7, 15), 1);
  tree.file("e/g", japan(2003, 7, 15), 2);
  const Args arguments = {"C:" + tree.root(), "030715"};
  const std::string whole =
      listing(tree, {{"e/sub/f", 1, "2003-07-15 12:00"}, {"e/g", 2, "2003-07-15 12:00"}});
  RunResult result;
  const int sub = openat_number(traced_run(arguments, {}, &result), "sub");
  ASSERT_GT(sub, 0);
  expect_run(result, whole, 0);
  const std::string at = ":when=" + std::to_string(sub);
  for (const char* error : {"ELOOP", "ENOTDIR", "ENOENT", "EIO"}) {
    traced_run(arguments, {}, &result, std::string("openat:error=") + error + at);
    expect_run(result, whole, 0);
    // Both opens fail: gone, it is passed over; anything else leaves the
    // listing incomplete.
    traced_run(arguments, {}, &result,
               std::string("openat:error=") + error + at + ".." + std::to_string(sub + 1));
    const bool gone = std::string(error) == "ENOENT";
    expect_run(result, listing(tree, {{"e/g", 2, "2003-07-15 12:00"}}), gone ? 0 : kFailure);
  }
}

// The openat calls from a refused open to its second try: the handle on
// the path alone comes between.
constexpr int kSecondTry = 2;

// A refused open is settled by the object that refused: held by a
// handle on its path alone, it is listed if it lets itself be, and dated
// like a file only when that same object refuses again.
TEST(ChangingTreeTest, RefusalIsSettledByTheObjectThatRefused) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to inject the faults";
  TempTree tree;
  tree.directory("e");
  tree.directory("e/sub");
  tree.file("e/sub/f", japan(2003, 7, 15), 1);
  tree.file("e/g", japan(2003, 7, 15), 2);
  tree.times("e/sub", japan(2003, 7, 15, 13), japan(2003, 7, 15, 13));
  struct stat sub_status;
  ASSERT_EQ(stat(tree.path("e/sub").c_str(), &sub_status), 0);
  const Args arguments = {"C:" + tree.root(), "030715"};
  RunResult result;
  const int sub = openat_number(traced_run(arguments, {}, &result), "sub");
  ASSERT_GT(sub, 0);
  for (const char* error : {"EACCES", "EPERM"}) {
    const std::string refused = std::string("openat:error=") + error + ":when=";
    // Refused once: held, it lets itself be listed.
    traced_run(arguments, {}, &result, refused + std::to_string(sub));
    expect_run(result,
               listing(tree, {{"e/sub/f", 1, "2003-07-15 12:00"}, {"e/g", 2, "2003-07-15 12:00"}}),
               0);
    // Refused by name and again on the second try (through the handle,
    // whose own open comes between): dated by the status of what refused.
    traced_run(arguments, {}, &result,
               refused + std::to_string(sub) + ".." + std::to_string(sub + kSecondTry) + "+" +
                   std::to_string(kSecondTry));
    expect_run(result,
               listing(tree, {{"e/sub", sub_status.st_size, "2003-07-15 13:00"},
                              {"e/g", 2, "2003-07-15 12:00"}}),
               0);
  }
}

// Between the status of the object that refused and the second try, the
// name is swapped for a directory of another: the second try is of the
// object held, never of whatever the name names by then.
TEST(ChangingTreeTest, SecondTryIsOfTheObjectThatRefused) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to inject the faults";
  TempTree tree;
  tree.directory("e");
  tree.directory("e/sub");
  tree.file("e/sub/f", japan(2003, 7, 15), 1);
  tree.directory("e/other");
  tree.file("e/other/x", japan(2003, 7, 15), 2);
  const Args arguments = {"C:" + tree.root(), "030715"};
  RunResult result;
  const int sub = openat_number(traced_run(arguments, {}, &result), "sub");
  ASSERT_GT(sub, 0);
  const std::string refused = "openat:error=EACCES:when=" + std::to_string(sub);
  // The status read through the handle on the path alone: statx, or the
  // portable build's newfstatat, of the empty path after the O_PATH open.
#if defined(KIKAN_PORTABLE_POSIX)
  const std::string status_call = "newfstatat";
#else
  const std::string status_call = "statx";
#endif
  int status_of_held = 0;
  int calls_seen = 0;
  bool held_open = false;
  for (const std::string& call : traced_run(arguments, {}, &result, refused).calls) {
    if (call.find("O_PATH") != std::string::npos) held_open = true;
    if (call.rfind(status_call + "(", 0) != 0) continue;
    ++calls_seen;
    if (held_open && call.find(", \"\", ") != std::string::npos) {
      status_of_held = calls_seen;
      break;
    }
  }
  ASSERT_GT(status_of_held, 0);

  // While that status read is held up, the two names are swapped.
  const std::string log = "/tmp/kikan-trace-" + std::to_string(getpid());
  std::thread run([&] {
    traced_run(
        arguments, {}, &result,
        refused + " " + status_call + ":delay_exit=1500000:when=" + std::to_string(status_of_held));
  });
  bool swapped = false;
  for (int tries = 0; tries < 1000 && !swapped; ++tries) {
    if (read_file(log).find("O_PATH") != std::string::npos) {
      swapped = renameat2(AT_FDCWD, tree.path("e/sub").c_str(), AT_FDCWD,
                          tree.path("e/other").c_str(), RENAME_EXCHANGE) == 0;
    } else {
      usleep(10000);
    }
  }
  run.join();
  ASSERT_TRUE(swapped);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // The object held is walked under the name it had; the directory that
  // took the name is not walked in its place.
  const std::string shown = "C:" + tree.root() + "/e/";
  EXPECT_NE(result.out.find(result_line(1, "2003-07-15 12:00", shown + "sub/f")), std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find(shown + "sub/x"), std::string::npos) << result.out;
}

// A status that cannot be read is passed over only when the entry is
// gone, may not be looked at or is a dangling link; any other failure
// loses it, and the run says so.
TEST(ChangingTreeTest, StatusLostToAFaultMakesTheRunFail) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to inject the faults";
  TempTree tree;
  tree.file("a", japan(2003, 7, 15), 1);
  tree.file("b", japan(2003, 7, 15), 2);
  const Args arguments = {"C:" + tree.root(), "030715"};
  RunResult result;
  // Every stat of an entry's, from the first on.
  const std::string from_the_tool =
      ":when=" +
      std::to_string(stats_up_to_identity(traced_run(arguments, {}, &result), tree.root()) + 1) +
      "+";
  const struct {
    const char* error;
    int status;
  } kCases[] = {{"ENOENT", 1},
                {"EACCES", 1},
                {"ELOOP", 1},
                {"EIO", kFailure},
                {"ENOMEM", kFailure},
                {"EOVERFLOW", kFailure},
                // A link whose target names a part longer than a name may
                // be leads nowhere.
                {"ENAMETOOLONG", 1}};
  for (const auto& c : kCases) {
    // statx fails, and so does the stat each entry falls back on.
    traced_run(
        arguments, {}, &result,
        std::string("statx:error=") + c.error + " newfstatat:error=" + c.error + from_the_tool);
    SCOPED_TRACE(c.error);
    expect_run(result, kNoMatch, c.status);
  }
}

// A directory that may loop and whose identity cannot be read is not
// entered: a link to "." would otherwise be walked until the path is full.
TEST(ChangingTreeTest, DirectoryWithoutAnIdentityIsNotEntered) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to inject the faults";
  TempTree tree;
  tree.file("a", japan(2003, 7, 15), 1);
  tree.file("b", japan(2003, 7, 15), 2);
  tree.link("self", ".");
  const Args arguments = {"C:" + tree.root(), "030715"};
  RunResult result;
  // The fstat that reads the identity of what "self" opened fails.
  const int identity = stats_up_to_identity(traced_run(arguments, {}, &result), "self");
  ASSERT_GT(identity, 0);
  traced_run(arguments, {}, &result, "newfstatat:error=EIO:when=" + std::to_string(identity));
  expect_run(result, listing(tree, {{"a", 1, "2003-07-15 12:00"}, {"b", 2, "2003-07-15 12:00"}}),
             kFailure);
}

// A directory removed while it is listed has nothing left to give.
TEST(ChangingTreeTest, DirectoryRemovedWhileListedIsGone) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to inject the faults";
  TempTree tree;
  tree.file("top", japan(2003, 7, 15), 1);
  tree.directory("sub");
  tree.file("sub/a", japan(2003, 7, 15), 2);
  RunResult result;
  // The first read of the root gives all its entries; the second, the
  // first of "sub", finds it removed.
  traced_run({"C:" + tree.root(), "030715"}, {}, &result, "getdents64:error=ENOENT:when=2");
  expect_run(result, listing(tree, {{"top", 1, "2003-07-15 12:00"}}), 0);
}

// Missing, refused or no directory, a start holds nothing to list; a fault
// leaves what it holds unknown.
TEST(ChangingTreeTest, StartThatFailsToOpenForAFaultMakesTheRunFail) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to inject the faults";
  TempTree tree;
  tree.file("a", japan(2003, 7, 15), 1);
  const Args arguments = {"C:" + tree.root(), "030715"};
  RunResult result;
  const int start = openat_number(traced_run(arguments, {}, &result), tree.root());
  ASSERT_GT(start, 0);
  const struct {
    const char* error;
    int status;
  } kCases[] = {{"ENOENT", 1},           {"EACCES", 1},        {"ENOTDIR", 1},
                {"EIO", kFailure},       {"EINTR", kFailure},  {"EAGAIN", kFailure},
                {"EOVERFLOW", kFailure}, {"EMFILE", kFailure}, {"ENOMEM", kFailure}};
  for (const auto& c : kCases) {
    traced_run(arguments, {}, &result,
               std::string("openat:error=") + c.error + ":when=" + std::to_string(start));
    SCOPED_TRACE(c.error);
    expect_run(result, kNoMatch, c.status);
  }
}

// Whether `call`, an openat line of strace, would list the directory
// named `name`: by that name, or as "." through a handle of it.
bool lists_directory(const std::string& call, const std::string& name) {
  return call.find("O_DIRECTORY") != std::string::npos &&
         call.find("O_PATH") == std::string::npos &&
         (call.find(", \"" + name + "\", ") != std::string::npos ||
          call.find(", \".\", ") != std::string::npos);
}

long returned_by(const std::string& call) {
  const std::size_t equals = call.rfind(") = ");
  return equals == std::string::npos ? -1 : std::stol(call.substr(equals + 4));
}

// strace's "when" for the calls numbered `numbers`, a rising progression.
std::string when_of(const std::vector<int>& numbers) {
  if (numbers.size() == 1) return std::to_string(numbers[0]);
  return std::to_string(numbers.front()) + ".." + std::to_string(numbers.back()) + "+" +
         std::to_string(numbers[1] - numbers[0]);
}

bool is_progression(const std::vector<int>& numbers) {
  for (std::size_t i = 2; i < numbers.size(); ++i)
    if (numbers[i] - numbers[i - 1] != numbers[1] - numbers[0]) return false;
  return true;
}

// EPERM is a refusal as EACCES is (a sandbox, a file system of its own
// gives it): a directory whose every listing open fails with it is dated
// like a file. Any other failure of both opens leaves the listing
// incomplete, so with EPERM taken for one the run would fail.
TEST(ChangingTreeTest, DirectoryRefusedWithEpermIsDatedLikeAFile) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to inject the faults";
  TempTree tree;
  tree.directory("locked");
  tree.file("locked/inside", japan(2003, 7, 15), 1);
  tree.file("top", japan(2003, 7, 15), 2);
  tree.times("locked", japan(2003, 7, 15, 13, 0), japan(2003, 7, 15, 13, 0));
  struct stat status;
  ASSERT_EQ(stat(tree.path("locked").c_str(), &status), 0);
  const std::string dated = listing(
      tree, {{"locked", status.st_size, "2003-07-15 13:00"}, {"top", 2, "2003-07-15 12:00"}});
  const Args arguments = {"C:" + tree.root(), "030715"};
  // Each open that would list "locked" gets EPERM, however many the
  // tool tries: a run that refuses one shows the next (a second open, an
  // open through a handle of it), numbered as strace counts openat calls.
  std::vector<int> refused;
  RunResult result;
  for (int round = 0; round < 5; ++round) {
    const std::string inject = refused.empty() ? "" : "openat:error=EPERM:when=" + when_of(refused);
    const Trace trace = traced_run(arguments, {}, &result, inject);
    int next = 0;
    for (std::size_t i = 0; i < trace.openat_calls.size() && next == 0; ++i) {
      const std::string& call = trace.openat_calls[i];
      if (lists_directory(call, "locked") && returned_by(call) >= 0) next = static_cast<int>(i + 1);
    }
    if (next == 0) break;
    refused.push_back(next);
    ASSERT_TRUE(is_progression(refused)) << "strace cannot name these calls alone: " << inject;
  }
  ASSERT_FALSE(refused.empty());
  expect_run(result, dated, 0);
}

// A listing that breaks off keeps the entries it gave, and the run fails.
TEST(ChangingTreeTest, ListingThatFailsMidwayMakesTheRunFail) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to inject the faults";
  TempTree tree;
  tree.file("top", japan(2003, 7, 15), 1);
  tree.directory("sub");
  for (const char* name : {"a", "b", "c"})
    tree.file(std::string("sub/") + name, japan(2003, 7, 15));
  const Args arguments = {"C:" + tree.root(), "030715"};
  for (const char* error : {"EIO", "ENOMEM"}) {
    RunResult result;
    // The first read of the root gives all its entries; the second, the
    // first of "sub", fails.
    traced_run(arguments, {}, &result, std::string("getdents64:error=") + error + ":when=2");
    expect_run(result, listing(tree, {{"top", 1, "2003-07-15 12:00"}}), kFailure);
    // Nothing found: the message, and still a failure.
    traced_run({"C:" + tree.root(), "030716"}, {}, &result,
               std::string("getdents64:error=") + error + ":when=2");
    expect_run(result, kNoMatch, kFailure);
  }
}

// ---------------------------------------------------------------------------
// What the system answers is decided in one place: only gone, no
// permission and a link to nothing are benign; everything else loses.

#if !defined(KIKAN_PORTABLE_POSIX)
// The number, counted from 1, of the first call among `calls` that names
// `name`; 0 when none does.
int call_number(const std::vector<std::string>& calls, const std::string& name) {
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].find("\"" + name + "\"") != std::string::npos) return static_cast<int>(i + 1);
  return 0;
}

// In mode c, an entry whose birth-time read fails is passed over or lost,
// never dated by its change time: the change time stands in only where
// the system has no statx at all.
TEST(AnswerTest, BirthTimeReadThatFailsNeverFallsBackToTheChangeTime) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to inject the faults";
  TempTree tree;
  tree.file("f", japan(2001, 1, 1), 5, japan(2001, 1, 1));
  struct statx status;
  ASSERT_EQ(statx(AT_FDCWD, tree.path("f").c_str(), 0, STATX_CTIME, &status), 0);
  std::string period;
  std::string when;
  japan_day(status.stx_ctime.tv_sec, &period, &when);
  const Args arguments = {"C:" + tree.root(), period, "c"};
  RunResult result;
  const int f = call_number(traced_run(arguments, {}, &result).statx_calls, "f");
  ASSERT_GT(f, 0);
  const std::string at = ":when=" + std::to_string(f);
  const struct {
    const char* inject;
    int status;  // kNoMatch with it, or the listing of f with 0
  } kCases[] = {
      {"EIO", kFailure},
      {"ENOMEM", kFailure},
      {"EOVERFLOW", kFailure},
      {"EINVAL", kFailure},
      {"EACCES", 1},
      {"ENOENT", 1},
      // Refused for this entry alone: statx of the directory still works.
      {"EPERM", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.inject);
    traced_run(arguments, {}, &result, std::string("statx:error=") + c.inject + at);
    expect_run(result, kNoMatch, c.status);
  }
  // A system without statx, or one that refuses it outright, keeps no
  // birth time for the tool: the change time stands in for every entry.
  for (const char* absent : {"statx:error=ENOSYS", "statx:error=EPERM"}) {
    SCOPED_TRACE(absent);
    traced_run(arguments, {}, &result, absent);
    expect_run(result, listing(tree, {{"f", 5, when}}), 0);
  }
}
#endif

// A directory whose kind of file system cannot be read may be a kernel's
// virtual one, whose links lead on without end: it is not walked.
TEST(AnswerTest, FileSystemWhoseKindCannotBeReadIsNotWalked) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to inject the faults";
  TempTree tree;
  tree.file("top", japan(2003, 7, 15), 1);
  // A directory on another file system (tmpfs), reached through a link:
  // only there is its kind read again.
  char other[] = "/dev/shm/kikan-other-XXXXXX";
  ASSERT_NE(mkdtemp(other), nullptr);
  struct Cleanup {
    std::string path;
    ~Cleanup() { std::filesystem::remove_all(path); }
  } cleanup{other};
  { std::ofstream(std::string(other) + "/inside") << "x"; }
  struct timespec times[2] = {{japan(2003, 7, 15), 0}, {japan(2003, 7, 15), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (std::string(other) + "/inside").c_str(), times, 0), 0);
  tree.link("elsewhere", other);
  const Args arguments = {"C:" + tree.root(), "030715"};
  RunResult result;
  traced_run(arguments, {}, &result);
  expect_run(
      result,
      listing(tree, {{"top", 1, "2003-07-15 12:00"}, {"elsewhere/inside", 1, "2003-07-15 12:00"}}),
      0);
  for (const char* error : {"EIO", "EPERM", "ENOSYS", "EACCES"}) {
    SCOPED_TRACE(error);
    // The start's own.
    traced_run(arguments, {}, &result, std::string("fstatfs:error=") + error + ":when=1");
    expect_run(result, kNoMatch, kFailure);
    // The other file system's.
    traced_run(arguments, {}, &result, std::string("fstatfs:error=") + error + ":when=2");
    expect_run(result, listing(tree, {{"top", 1, "2003-07-15 12:00"}}), kFailure);
  }
}

// Refused directories by the hundred, each held to be dated, under a
// limit of descriptors: every handle held is let go.
TEST(AnswerTest, RefusedDirectoriesByTheHundredAreDatedUnderALowDescriptorLimit) {
  TempTree tree;
  std::vector<Match> expected;
  for (int d = 0; d < 200; ++d) {
    const std::string name = "locked" + std::to_string(1000 + d);
    tree.directory(name);
    tree.times(name, japan(2003, 7, 15), japan(2003, 7, 15));
    tree.mode(name, 0);
  }
  struct stat locked;
  ASSERT_EQ(stat(tree.path("locked1000").c_str(), &locked), 0);
  for (int d = 0; d < 200; ++d)
    expected.push_back({"locked" + std::to_string(1000 + d), locked.st_size, "2003-07-15 12:00"});
  RunOptions options;
  options.unprivileged = true;
  options.open_file_limit = 64;
  options.hard_limit = true;
  expect_run(run_kikan({"C:" + tree.root(), "030715"}, options), listing(tree, expected), 0);
}

// ---------------------------------------------------------------------------
// Signals that end a run, and output that cannot keep up.

// The tool writing into a pipe that the test reads when it chooses: with
// the pipe full and nothing read, a write of the tool's is under way.
struct PipeOptions {
  bool nonblocking = false;          // the tool's end of the pipe has O_NONBLOCK
  std::vector<int> ignored_signals;  // as nohup or a background job leaves them
};

class PipedRun {
 public:
  PipedRun(const Args& arguments, const PipeOptions& options = {}) {
    int ends[2];
    check(pipe2(ends, O_CLOEXEC) == 0, "pipe2");
    read_end_ = ends[0];
    if (options.nonblocking) check(fcntl(ends[1], F_SETFL, O_NONBLOCK) == 0, "fcntl");
    capacity_ = fcntl(read_end_, F_GETPIPE_SZ);
    char err_name[] = "/tmp/kikan-err-XXXXXX";
    const int err = mkstemp(err_name);
    check(err >= 0, "mkstemp");
    err_name_ = err_name;
    std::vector<std::string> words = {KIKAN_BINARY};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string locale = "LC_ALL=C.UTF-8";
    char* envp[] = {locale.data(), nullptr};
    pid_ = fork();
    check(pid_ >= 0, "fork");
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, STDIN_FILENO);
      dup2(ends[1], STDOUT_FILENO);
      dup2(err, STDERR_FILENO);
      // The dispositions a shell's foreground job has, but those asked for.
      for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(signal_number, SIG_DFL);
      for (int signal_number : options.ignored_signals) signal(signal_number, SIG_IGN);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execve(argv[0], argv.data(), envp);
      _exit(201);
    }
    close(ends[1]);
    close(err);
  }
  ~PipedRun() {
    if (status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(read_end_);
    unlink(err_name_.c_str());
  }
  PipedRun(const PipedRun&) = delete;
  PipedRun& operator=(const PipedRun&) = delete;

  // Waits until the pipe is full and, when `in_write`, the tool is
  // blocked in write(); false after ten seconds, or when it ended first.
  bool pipe_full(bool in_write = true) {
    return wait_for([&] {
      int held = 0;
      return ioctl(read_end_, FIONREAD, &held) == 0 && held == capacity_ &&
             (!in_write || system_call() == std::to_string(SYS_write));
    });
  }
  // Sends `signal_number` and waits until the tool has taken it: it is
  // pending no more.
  bool signal_taken(int signal_number) {
    if (kill(pid_, signal_number) != 0) return false;
    return wait_for([&] { return !pending(signal_number); });
  }
  // Everything until the tool's end of the pipe closes, in reads of
  // `chunk` bytes, each after `pause`.
  std::string read_to_end(std::size_t chunk = 65536,
                          std::chrono::microseconds pause = std::chrono::microseconds(0)) {
    std::string out;
    std::vector<char> buffer(chunk);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (pause.count() > 0) usleep(static_cast<useconds_t>(pause.count()));
      pollfd ready = {read_end_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      const ssize_t got = read(read_end_, buffer.data(), buffer.size());
      if (got <= 0) break;
      out.append(buffer.data(), static_cast<std::size_t>(got));
    }
    return out;
  }
  // Whatever the pipe holds now, without waiting for more.
  std::string read_held() {
    int held = 0;
    ioctl(read_end_, FIONREAD, &held);
    std::string out(static_cast<std::size_t>(held), '\0');
    const ssize_t got = held > 0 ? read(read_end_, out.data(), out.size()) : 0;
    out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return out;
  }
  // The exit status, or 1000 + the signal that ended it, as run_kikan
  // gives them; -1 when the tool has not ended within `seconds`.
  int ended_within(int seconds) {
    if (status_ >= 0) return status_;
    int wait_status = 0;
    if (!wait_for([&] { return waitpid(pid_, &wait_status, WNOHANG) == pid_; }, seconds)) return -1;
    status_ = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1000 + WTERMSIG(wait_status);
    return status_;
  }
  std::string err() const { return read_file(err_name_); }

 private:
  static void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + " failed");
  }
  template <typename Condition>
  static bool wait_for(Condition condition, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      usleep(1000);
    }
    return true;
  }
  // The number of the system call the tool is in, as /proc shows it.
  std::string system_call() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/syscall");
    std::string number;
    in >> number;
    return number;
  }
  bool pending(int signal_number) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    const unsigned long long bit = 1ULL << (signal_number - 1);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
        if ((std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
      }
    }
    return false;
  }

  pid_t pid_ = -1;
  int read_end_ = -1;
  int capacity_ = 0;
  int status_ = -1;
  std::string err_name_;
};

// The whole listing of make_wide_tree() for "030715", and its first block:
// the whole lines that fit one output block.
struct WideListing {
  std::string whole;
  std::string first_block;
};

WideListing wide_listing(const TempTree& tree, int directories = 100) {
  std::vector<Match> matches;
  for (int d = 0; d < directories; ++d) {
    std::string directory(1, 'd');
    directory += std::to_string(d);
    for (int f = 0; f < 30; ++f)
      matches.push_back({directory + "/" + std::string(197, 'f') + std::to_string(100 + f), f,
                         "2003-07-15 12:00"});
  }
  WideListing expected;
  expected.whole = listing(tree, matches);
  expected.first_block =
      expected.whole.substr(0, expected.whole.rfind('\n', kOutputBlockSize - 1) + 1);
  return expected;
}

const int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Directories of make_wide_tree() whose listing takes a full block and
// part of a second.
constexpr int kTwoBlocks = 40;

TEST(EndingSignalTest, SignalDuringAWriteLetsTheBlockFinishThenEndsTheRunByIt) {
  TempTree tree;
  make_wide_tree(&tree, kTwoBlocks);
  const WideListing expected = wide_listing(tree, kTwoBlocks);
  ASSERT_GT(expected.whole.size(), expected.first_block.size());
  for (int signal_number : kEndingSignals) {
    SCOPED_TRACE(strsignal(signal_number));
    PipedRun run({"C:" + tree.root(), "030715"});
    ASSERT_TRUE(run.pipe_full());
    ASSERT_TRUE(run.signal_taken(signal_number));
    // Held back: the tool is still writing the block.
    ASSERT_TRUE(run.pipe_full());
    EXPECT_EQ(run.ended_within(0), -1);
    EXPECT_EQ(run.read_to_end(), expected.first_block);
    EXPECT_EQ(run.ended_within(10), 1000 + signal_number);
    EXPECT_EQ(run.err(), "");
  }
}

TEST(EndingSignalTest, SecondSignalDuringTheSameWriteEndsTheRunAtOnce) {
  TempTree tree;
  make_wide_tree(&tree, kTwoBlocks);
  const WideListing expected = wide_listing(tree, kTwoBlocks);
  const struct {
    int first;
    int second;
  } pairs[] = {{SIGINT, SIGINT}, {SIGTERM, SIGINT}, {SIGHUP, SIGTERM}, {SIGINT, SIGHUP}};
  for (const auto& pair : pairs) {
    SCOPED_TRACE(std::string(strsignal(pair.first)) + ", then " + strsignal(pair.second));
    PipedRun run({"C:" + tree.root(), "030715"});
    ASSERT_TRUE(run.pipe_full());
    ASSERT_TRUE(run.signal_taken(pair.first));
    ASSERT_TRUE(run.pipe_full());
    ASSERT_TRUE(run.signal_taken(pair.second));
    // Nothing more is read, and the write cannot finish: it ends anyway.
    EXPECT_EQ(run.ended_within(10), 1000 + pair.second);
    const std::string out = run.read_held();
    EXPECT_LT(out.size(), expected.first_block.size());
    EXPECT_EQ(expected.whole.compare(0, out.size(), out), 0);
    EXPECT_EQ(run.err(), "");
  }
}

TEST(EndingSignalTest, SignalInheritedAsIgnoredStaysIgnored) {
  TempTree tree;
  make_wide_tree(&tree, kTwoBlocks);
  const WideListing expected = wide_listing(tree, kTwoBlocks);
  for (int signal_number : kEndingSignals) {
    SCOPED_TRACE(strsignal(signal_number));
    PipeOptions options;
    options.ignored_signals = {signal_number};
    PipedRun run({"C:" + tree.root(), "030715"}, options);
    ASSERT_TRUE(run.pipe_full());
    ASSERT_TRUE(run.signal_taken(signal_number));
    EXPECT_EQ(run.read_to_end(), expected.whole);
    EXPECT_EQ(run.ended_within(10), 0);
    EXPECT_EQ(run.err(), "");
  }
}

// strace delivers the signal as the tool enters a listing read: before
// the first write, and between the first and the second.
TEST(EndingSignalTest, SignalBetweenWritesEndsTheRunAtOnce) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to deliver the signals";
  TempTree tree;
  make_wide_tree(&tree, kTwoBlocks);
  const WideListing expected = wide_listing(tree, kTwoBlocks);
  const Args arguments = {"C:" + tree.root(), "030715"};
  RunResult result;
  const Trace trace = traced_run(arguments, {}, &result, "");
  ASSERT_EQ(result.out, expected.whole);
  int reads_before_first_write = 0;
  for (const std::string& call : trace.calls) {
    if (call.rfind("write(1, ", 0) == 0) break;
    if (call.rfind("getdents64(", 0) == 0) ++reads_before_first_write;
  }
  ASSERT_GT(reads_before_first_write, 2);
  traced_run(arguments, {}, &result, "getdents64:signal=SIGINT:when=1");
  expect_run(result, "", 1000 + SIGINT);
  const std::string after_first_write = ":when=" + std::to_string(reads_before_first_write + 1);
  for (int signal_number : kEndingSignals) {
    SCOPED_TRACE(strsignal(signal_number));
    traced_run(arguments, {}, &result,
               "getdents64:signal=" + std::to_string(signal_number) + after_first_write);
    expect_run(result, expected.first_block, 1000 + signal_number);
  }
}

// Standard output left non-blocking by whoever opened it: a full pipe is
// waited for, never taken for output that cannot be written.
TEST(OutputTest, NonBlockingPipeThatFillsIsWaitedFor) {
  TempTree tree;
  make_wide_tree(&tree);
  const WideListing expected = wide_listing(tree);
  PipeOptions options;
  options.nonblocking = true;
  PipedRun run({"C:" + tree.root(), "030715"}, options);
  // Full, so the next write finds no room.
  ASSERT_TRUE(run.pipe_full(false));
  usleep(20000);
  EXPECT_EQ(run.read_to_end(16384, std::chrono::microseconds(500)), expected.whole);
  EXPECT_EQ(run.ended_within(10), 0);
  EXPECT_EQ(run.err(), "");
}

#endif  // __linux__

TEST(JapanTimeTest, DatesAreTakenAtUtcPlusNine) {
  TempTree tree;
  tree.directory("x");
  // 2003-07-15 14:59 and 15:00 UTC.
  tree.file("x/before", 1058281140);
  tree.file("x/after", 1058281200);
  // 16:30 UTC on 31 December and on 28 February of a leap year.
  tree.file("x/new_year", 1072888200);
  tree.file("x/leap_day", 1077985800);
  const std::string root = "C:" + tree.root();
  expect_run(run_kikan({root, "030715"}), listing(tree, {{"x/before", 0, "2003-07-15 23:59"}}), 0);
  expect_run(run_kikan({root, "030716"}), listing(tree, {{"x/after", 0, "2003-07-16 00:00"}}), 0);
  expect_run(run_kikan({root, "040101"}), listing(tree, {{"x/new_year", 0, "2004-01-01 01:30"}}),
             0);
  expect_run(run_kikan({root, "040229"}), listing(tree, {{"x/leap_day", 0, "2004-02-29 01:30"}}),
             0);
  expect_run(run_kikan({root, "031231"}), kNoMatch, 1);
}

TEST(JapanTimeTest, TimeZoneOfTheMachineChangesNothing) {
  TempTree tree;
  tree.file("late", 1058281200);   // 15:00 UTC: already the next day in Japan
  tree.file("early", 1058230800);  // 01:00 UTC
  const std::string expected =
      listing(tree, {{"late", 0, "2003-07-16 00:00"}, {"early", 0, "2003-07-15 10:00"}});
  for (const char* zone : {"TZ=UTC", "TZ=America/Los_Angeles", "TZ=Asia/Tokyo", "TZ=JST-9",
                           "TZ=Pacific/Kiritimati", "TZ=<+0930>-9:30"}) {
    RunOptions options;
    options.environment = {"LC_ALL=C.UTF-8", zone};
    expect_run(run_kikan({"C:" + tree.root(), "030715-030716"}, options), expected, 0);
  }
}

TEST(JapanTimeTest, BeforeNineteenSeventyAndAfterTwentyThirtyEight) {
  TempTree tree;
  tree.file("nineteen_fifty", -631152000);
  tree.file("last_second_of_1969", -1);
  tree.file("half_second_before_1970", -1);
  tree.times("half_second_before_1970", -1, -1, 500000000);  // 23:59:59.5 UTC
  tree.file("past_2038", 2147483648);
  tree.file("year_2100", 4102444800);
  const std::string root = "C:" + tree.root();
  expect_run(run_kikan({root, "-000101"}),
             listing(tree, {{"nineteen_fifty", 0, "1950-01-01 09:00"},
                            {"last_second_of_1969", 0, "1970-01-01 08:59"},
                            {"half_second_before_1970", 0, "1970-01-01 08:59"}}),
             0);
  expect_run(
      run_kikan({root, "380119-"}),
      listing(tree, {{"past_2038", 0, "2038-01-19 12:14"}, {"year_2100", 0, "2100-01-01 09:00"}}),
      0);
}

TEST(SizeTest, LargeAndEmptySizesInFull) {
  TempTree tree;
  tree.file("empty", japan(2003, 7, 1));
  tree.file("nine_digits", japan(2003, 7, 1), 123456789);
  tree.file("over_4_gib", japan(2003, 7, 1), 5368709123);
  tree.file("eleven_digits", japan(2003, 7, 1), 12345678901);
  expect_run(run_kikan({"C:" + tree.root(), "030701"}),
             listing(tree, {{"empty", 0, "2003-07-01 12:00"},
                            {"nine_digits", 123456789, "2003-07-01 12:00"},
                            {"over_4_gib", 5368709123, "2003-07-01 12:00"},
                            {"eleven_digits", 12345678901, "2003-07-01 12:00"}}),
             0);
}

// ---------------------------------------------------------------------------
// The walk.

TEST(WalkTest, DepthFirstInListingOrderWithOneHeader) {
  TempTree tree;
  const std::int64_t when = japan(2003, 7, 15, 13, 5);
  std::vector<Match> matches;
  for (const char* dir : {"b", "a", "c", "a/x", "a/y", "c/z", "c/z/deep"}) tree.directory(dir);
  for (const char* file : {"f1", "f2", "a/f3", "a/x/f4", "a/x/f5", "a/y/f6", "b/f7", "c/f8",
                           "c/z/f9", "c/z/deep/f10", "f11"}) {
    tree.file(file, when, 7);
    matches.push_back({file, 7, "2003-07-15 13:05"});
  }
  tree.directory("empty");
  tree.file("old", japan(2001, 1, 1));
  expect_run(run_kikan({"C:" + tree.root(), "030715"}), listing(tree, matches), 0);
}

// The trees both builds walk.
class TreeCaseTest : public testing::TestWithParam<TreeCase> {};

TEST_P(TreeCaseTest, ListsEveryFileOnceInWalkOrder) {
  const TreeCase& c = GetParam();
  TempTree tree;
  make_tree(c, &tree);
  std::vector<Match> matches;
  for (const TreeMatch& match : c.matches) {
    struct stat status;
    ASSERT_EQ(stat(tree.path(match.path).c_str(), &status), 0) << match.path;
    const std::int64_t size = match.size == kDirectorySize ? status.st_size : match.size;
    matches.push_back({match.path, size, kTreeWhen});
  }
  RunOptions options;
  options.unprivileged = c.unprivileged;
  const std::string start = c.start.empty() ? tree.root() : tree.path(c.start);
  expect_run(run_kikan({"C:" + start, kTreePeriod}, options),
             listing(tree, matches, "C:" + tree.root() + "/"), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, TreeCaseTest, testing::ValuesIn(tree_cases()),
                         [](const testing::TestParamInfo<TreeCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(WalkTest, SeparatorTypedByTheUserIsKeptAndNeverDoubled) {
  TempTree tree;
  tree.directory("d");
  tree.file("d/back\\slash", japan(2003, 7, 15));
  const std::string root = "C:" + tree.root();
  struct {
    std::string start;
    std::string shown;
  } const cases[] = {
      {root, root + "/d/back\\slash"},
      {root + "/", root + "/d/back\\slash"},
      {root + "/d/", root + "/d/back\\slash"},
      {root + "/d//", root + "/d//back\\slash"},
  };
  for (const auto& c : cases)
    expect_run(run_kikan({c.start, "030715"}),
               kResultHeader + result_line(0, "2003-07-15 12:00", c.shown), 0);
}

TEST(WalkTest, DeeperThanTenLevels) {
  TempTree tree;
  std::string path;
  std::vector<Match> matches;
  for (int level = 1; level <= 16; ++level) {
    if (level > 1) path += '/';
    path += 'L';
    path += std::to_string(level);
    tree.directory(path);
    tree.file(path + "/f", japan(2003, 7, 15), level);
    matches.push_back({path + "/f", level, "2003-07-15 12:00"});
  }
  expect_run(run_kikan({"C:" + tree.root(), "030715"}), listing(tree, matches), 0);
}

TEST(DescriptorLimitTest, ThousandsOfLevelsUnderALowLimit) {
  TempTree tree;
  // Each level is "/" and one byte: 1,800 levels fit in the path slot,
  // far more than the 64 descriptors the run starts with.
  std::string path = "d";
  tree.directory(path);
  for (int level = 2; level <= 1800; ++level) {
    path += "/d";
    tree.directory(path);
  }
  tree.file(path + "/bottom", japan(2003, 7, 15), 9);
  RunOptions options;
  options.open_file_limit = 64;
  expect_run(run_kikan({"C:" + tree.root(), "030715"}, options),
             listing(tree, {{path + "/bottom", 9, "2003-07-15 12:00"}}), 0);
}

TEST(DescriptorLimitTest, OutOfDescriptorsADirectoryIsNeitherWalkedNorTakenForAFileAndTheRunFails) {
  TempTree tree;
  const std::int64_t when = japan(2003, 7, 15);
  std::string path;
  std::vector<std::string> files;
  for (int level = 1; level <= 40; ++level) {
    if (level > 1) path += '/';
    path += 'd';
    tree.directory(path);
    tree.file(path + "/f", when, level);
    files.push_back(path + "/f");
  }
  // Dated last, after their entries were made: a directory taken for a
  // file would match.
  for (; !path.empty(); path.resize(path.size() > 1 ? path.size() - 2 : 0))
    tree.times(path, when, when);
  RunOptions options;
  options.open_file_limit = 20;
  options.hard_limit = true;
  const RunResult result = run_kikan({"C:" + tree.root(), "030715"}, options);
  // The walk goes as deep as descriptors allow and lists only the files
  // of the levels it could open, in order.
  std::string expected = kResultHeader;
  int levels = 0;
  while (levels < 40 && result.out.size() > expected.size()) {
    expected += result_line(levels + 1, "2003-07-15 12:00", "C:" + tree.path(files[levels]));
    ++levels;
  }
  EXPECT_GT(levels, 8);
  EXPECT_LT(levels, 20);
  // What it listed is incomplete, and the status says so.
  expect_run(result, expected, kFailure);
}

// The lines a walk of the directory open as `directory` gives, its path
// shown as `shown`: depth first in listing order, every entry a file in
// the period, read a name at a time however long the paths grow.
void list_long_tree(int directory, const std::string& shown, std::string* lines) {
  DIR* listing = fdopendir(dup(directory));
  ASSERT_NE(listing, nullptr);
  rewinddir(listing);  // a duplicate shares the offset of the last listing
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing))
    if (entry->d_name[0] != '.') names.push_back(entry->d_name);
  closedir(listing);
  for (const std::string& name : names) {
    struct stat status;
    ASSERT_EQ(fstatat(directory, name.c_str(), &status, 0), 0);
    const std::string path = shown + "/" + name;
    if (S_ISDIR(status.st_mode)) {
      const int below = openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY);
      list_long_tree(below, path, lines);
      close(below);
    } else if (path.size() <= kPosixLongestPath) {
      *lines += result_line(status.st_size, "2003-07-15 12:00", path);
    }
  }
}

// Each level is opened relative to its parent, so paths grow as long as
// Windows' own, far past what the system resolves at once.
TEST(WalkTest, PathsAsLongAsTheSlotAreListedAndLongerOnesLost) {
  TempTree tree;
  // Directories of names up to 200 bytes, a file in each, until what is
  // left for a name in the deepest is no longer than one name may be.
  const std::string shown = "C:" + tree.root();
  std::string relative;
  std::int64_t size = 0;
  auto room = [&] { return kPosixLongestPath - (shown.size() + 1 + relative.size() + 1); };
  while (room() > 255) {
    relative +=
        (relative.empty() ? "" : "/") + std::string(std::min<std::size_t>(200, room() - 101), 'n');
    tree.directory(relative);
    tree.file(relative + "/file", japan(2003, 7, 15), ++size);
  }
  const std::string fits = relative + "/" + std::string(room(), 'f');
  const std::string over = relative + "/" + std::string(room(), 'o') + "o";
  tree.file(fits, japan(2003, 7, 15), 1);
  ASSERT_EQ(shown.size() + 1 + fits.size(), kPosixLongestPath);
  std::string lines;
  const int root = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
  list_long_tree(root, shown, &lines);
  ASSERT_GT(size, 150);
  ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), size + 1);
  expect_run(run_kikan({shown, "030715"}), kResultHeader + lines, 0);

  // One path too long for the slot is an entry lost.
  tree.file(over, japan(2003, 7, 15), 2);
  lines.clear();
  list_long_tree(root, shown, &lines);
  close(root);
  expect_run(run_kikan({shown, "030715"}), kResultHeader + lines, kFailure);
}

#if defined(__linux__)
// ---------------------------------------------------------------------------
// The kernel's virtual file systems: their links cross-reference kernel
// objects without end.

// Whether some directory above `path` (after "C:"), below `start`, is
// reached through a symbolic link.
bool passes_through_a_link(const std::string& start, const std::string& path) {
  for (std::size_t slash = path.find('/', start.size() + 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    struct stat status;
    if (lstat(path.substr(0, slash).c_str(), &status) == 0 && S_ISLNK(status.st_mode)) return true;
  }
  return false;
}

std::vector<std::string> listed_paths(const std::string& out) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    const std::size_t drive = line.find(" C:");
    if (drive != std::string::npos) paths.push_back(line.substr(drive + 3));
    start = end + 1;
  }
  return paths;
}

TEST(KernelFileSystemTest, LinksIntoThemArePassedOverBesideRealFiles) {
  TempTree tree;
  TempTree memory("/dev/shm");  // tmpfs: an ordinary file system
  const std::int64_t when = japan(2003, 7, 15);
  tree.file("a.txt", when, 1);
  tree.directory("sub");
  tree.file("sub/b.txt", when, 2);
  memory.file("m.txt", when, 3);
  tree.link("proc", "/proc");
  tree.link("self", "/proc/self");
  tree.link("sys", "/sys");
  tree.link("sub/devices", "/sys/devices");
  tree.link("sub/pts", "/dev/pts");
  tree.link("memory", memory.root());
  expect_run(run_kikan({"C:" + tree.root(), "-"}),
             listing(tree, {{"a.txt", 1, "2003-07-15 12:00"},
                            {"sub/b.txt", 2, "2003-07-15 12:00"},
                            {"memory/m.txt", 3, "2003-07-15 12:00"}}),
             0);
}

TEST(KernelFileSystemTest, StartOnSysIsWalkedWithoutItsLinksToDirectories) {
  const RunResult result = run_kikan({"C:/sys", "-"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  ASSERT_EQ(result.out.rfind(kResultHeader, 0), 0u);
  const std::vector<std::string> paths = listed_paths(result.out);
  EXPECT_GT(paths.size(), 0u);
  for (const std::string& path : paths) ASSERT_FALSE(passes_through_a_link("/sys", path)) << path;
}

TEST(KernelFileSystemTest, StartOnProcLeavesTheLinksToDirectoriesOfItsProcess) {
  // /proc/self/cwd and /proc/self/root lead back to the fixture and to
  // "/"; the link to the program is a file and is listed.
  TempTree tree;
  tree.file("marker", japan(2003, 7, 15), 1);
  RunOptions options;
  options.working_directory = tree.root();
  const RunResult result = run_kikan({"C:/proc/self", "-"}, options);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  bool program_listed = false;
  for (const std::string& path : listed_paths(result.out)) {
    EXPECT_EQ(path.find("/cwd/"), std::string::npos) << path;
    EXPECT_EQ(path.find("/root/"), std::string::npos) << path;
    if (path == "/proc/self/exe") program_listed = true;
  }
  EXPECT_TRUE(program_listed);
}

#endif  // __linux__

TEST(WalkTest, FifoIsListedByItsStatusAndNeverOpened) {
  TempTree tree;
  tree.fifo("pipe", japan(2003, 7, 15));
  tree.link("pipe_link", "pipe");
  expect_run(run_kikan({"C:" + tree.root(), "030715"}),
             listing(tree, {{"pipe", 0, "2003-07-15 12:00"}, {"pipe_link", 0, "2003-07-15 12:00"}}),
             0);
}

TEST(WalkTest, StartThatCannotBeListedMatchesNothing) {
  TempTree tree;
  tree.directory("locked");
  tree.file("locked/secret", japan(2003, 7, 15));
  tree.mode("locked", 0);
  RunOptions options;
  options.unprivileged = true;
  expect_run(run_kikan({"C:" + tree.path("locked"), "-"}, options), kNoMatch, 1);
}

// A start that names nothing to walk (missing, a file, a link to nothing,
// a loop of links, a part longer than any name may be) is no fault: the
// no-match message, status 1.
TEST(WalkTest, StartThatNamesNothingMatchesNothing) {
  TempTree tree;
  tree.file("file", japan(2003, 7, 15));
  tree.link("dangling", tree.path("nowhere"));
  tree.link("loop", "loop");
  for (const std::string& start :
       {tree.path("nowhere"), tree.path("file"), tree.path("dangling"), tree.path("loop"),
        tree.path("loop") + "/x", tree.path(std::string(256, 'n')),
        tree.path(std::string(256, 'n') + "/x"), tree.path("file/x")}) {
    SCOPED_TRACE(start.substr(tree.root().size()));
    expect_run(run_kikan({"C:" + start, "-"}), kNoMatch, 1);
  }
}

// ---------------------------------------------------------------------------
// Hostile trees: each must finish, list exactly its files and print
// nothing else.

TEST(HostileTreeTest, NamesWithEveryByteButTheSeparator) {
  TempTree tree;
  const std::int64_t when = japan(2003, 7, 15);
  std::vector<Match> expected;
  for (int value = 0x01; value <= 0xFF; ++value) {
    const char byte = static_cast<char>(value);
    if (byte == '/') continue;
    const std::string inside = std::string("n") + byte + "x";
    tree.file(inside, when, value);
    expected.push_back({inside, value, "2003-07-15 12:00"});
    const std::string leading = std::string(1, byte) + "z";
    tree.file(leading, when, value + 1000);
    if (byte != '.') expected.push_back({leading, value + 1000, "2003-07-15 12:00"});
  }
  // Paths go out as the file system's bytes, whatever the locale.
  for (const char* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
    RunOptions options;
    options.environment = {locale};
    expect_run(run_kikan({"C:" + tree.root(), "030715"}, options), listing(tree, expected), 0);
  }
}

// A link whose target names a part longer than a name may be leads
// nowhere: it is passed over like any dangling link.
TEST(HostileTreeTest, LinkToANameLongerThanAnyNameIsPassedOver) {
  TempTree tree;
  tree.file("a", japan(2003, 7, 15), 1);
  tree.link("long", std::string(300, 'x') + "/y");
  tree.link("long_dir", std::string(256, 'x'));
  tree.file("z", japan(2003, 7, 15), 2);
  expect_run(run_kikan({"C:" + tree.root(), "030715"}),
             listing(tree, {{"a", 1, "2003-07-15 12:00"}, {"z", 2, "2003-07-15 12:00"}}), 0);
}

TEST(HostileTreeTest, SocketAndCharacterDeviceAreListedByTheirStatus) {
  TempTree tree;
  const std::int64_t when = japan(2003, 7, 15, 1, 2);
  tree.socket("socket", when);
  if (!tree.character_device("device", when)) GTEST_SKIP() << "mknod needs root";
  tree.link("device_link", "device");
  expect_run(run_kikan({"C:" + tree.root(), "030715"}),
             listing(tree, {{"socket", 0, "2003-07-15 01:02"},
                            {"device", 0, "2003-07-15 01:02"},
                            {"device_link", 0, "2003-07-15 01:02"}}),
             0);
}

TEST(HostileTreeTest, TimestampsAtTheEdgesOfSixtyFourBits) {
  // tmpfs keeps any 64-bit time; ext4 clamps to 1901..2446.
  TempTree tree("/dev/shm");
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t year_one = -62135596800 - kJapanOffset;  // 0001-01-01 00:00 in Japan
  const std::int64_t year_ten_thousand = 253402300800 - kJapanOffset;
  const std::int64_t year_three_thousand_one = 32535215999 - kJapanOffset + 1;
  const struct {
    const char* name;
    std::int64_t modified;
  } files[] = {{"min", min},
               {"min_plus_one", min + 1},
               {"year_zero", year_one - 1},
               {"year_one", year_one},
               {"last_of_3000", year_three_thousand_one - 60},
               {"first_of_3001", year_three_thousand_one},
               {"last_of_9999", year_ten_thousand - 1},
               {"year_10000", year_ten_thousand},
               {"max_minus_one", max - 1},
               {"max", max}};
  for (const auto& file : files) {
    tree.file(file.name, 0, 1);
    tree.times(file.name, file.modified, file.modified);
  }
  struct stat status;
  ASSERT_EQ(stat(tree.path("max").c_str(), &status), 0);
  if (status.st_mtime != max) GTEST_SKIP() << "/dev/shm does not keep 64-bit times";
  // "-" runs from year 0 to 3000; the rest cannot be keyed or shown at all.
  expect_run(
      run_kikan({"C:" + tree.root(), "-"}),
      listing(tree, {{"year_one", 1, "01-01-01 00:00"}, {"last_of_3000", 1, "3000-12-31 23:59"}}),
      0);
  expect_run(
      run_kikan({"C:" + tree.root(), "-", "a"}),
      listing(tree, {{"year_one", 1, "01-01-01 00:00"}, {"last_of_3000", 1, "3000-12-31 23:59"}}),
      0);
}

// ---------------------------------------------------------------------------
// Drives, output and environment.

TEST(DriveTest, CurrentDriveAndRelativePathsUseTheWorkingDirectory) {
  TempTree tree;
  tree.directory("rel");
  tree.file("rel/f", japan(2003, 7, 15), 1);
  RunOptions options;
  options.working_directory = tree.root();
  for (const char* start : {"@:rel", "`:rel", "C:rel", "c:rel"}) {
    expect_run(run_kikan({start, "030715"}, options),
               kResultHeader + result_line(1, "2003-07-15 12:00", std::string(start) + "/f"), 0);
  }
}

TEST(DriveTest, OtherLettersAreDirectoriesUnderMnt) {
  // Needs a free letter under /mnt that this run may create.
  std::string letter;
  for (char c = 'z'; c >= 'd' && letter.empty(); --c) {
    const std::string candidate(1, c);
    struct stat status;
    if (lstat(("/mnt/" + candidate).c_str(), &status) != 0) letter = candidate;
  }
  ASSERT_FALSE(letter.empty());
  TempTree tree;
  tree.directory("sub");
  tree.file("sub/f", japan(2003, 7, 15), 1);
  const std::string mount = "/mnt/" + letter;
  std::string upper = letter;
  upper[0] = static_cast<char>(upper[0] - 32);
  expect_run(run_kikan({upper + ":", "030715"}), kNoDrive, kFailure);
  if (symlink(tree.root().c_str(), mount.c_str()) != 0) {
    GTEST_SKIP() << "cannot create " << mount << " (run as root to test drive letters)";
  }
  // The drive goes with the test, however it ends.
  struct Unlink {
    std::string path;
    ~Unlink() { unlink(path.c_str()); }
  } drive{mount};
  const std::string header = kResultHeader;
  const RunResult bare = run_kikan({upper + ":", "030715"});
  const RunResult rooted = run_kikan({letter + ":/sub", "030715"});
  const RunResult relative = run_kikan({upper + ":sub", "030715"});
  expect_run(bare, header + result_line(1, "2003-07-15 12:00", upper + ":/sub/f"), 0);
  expect_run(rooted, header + result_line(1, "2003-07-15 12:00", letter + ":/sub/f"), 0);
  expect_run(relative, header + result_line(1, "2003-07-15 12:00", upper + ":sub/f"), 0);
}

TEST(OutputTest, TextsFollowTheLocaleAndPathsKeepTheirBytes) {
  TempTree tree;
  tree.directory("\xe8\xa1\xa8");                             // "表" in UTF-8
  tree.file("\xe8\xa1\xa8/\x95\x5c", japan(2003, 7, 15), 1);  // raw Shift-JIS bytes
  const std::string line =
      result_line(1, "2003-07-15 12:00", "C:" + tree.root() + "/\xe8\xa1\xa8/\x95\x5c");
  RunOptions c_locale;
  c_locale.environment = {"LC_ALL=C"};
  expect_run(run_kikan({"C:" + tree.root(), "030715"}, c_locale), kResultHeader + line, 0);
  expect_run(run_kikan({"C:" + tree.root(), "030715"}), kResultHeader + line, 0);
  expect_run(run_kikan({"C:" + tree.root(), "030716"}, c_locale), shift_jis(kNoMatch), 1);
}

// A pipe whose reader has gone ends the run by SIGPIPE, as it ends any
// Unix tool; with the signal ignored, the failed write ends it with -1.
TEST(OutputTest, ClosedPipeEndsTheRunBySigpipeUnlessItIsIgnored) {
  TempTree tree;
  tree.file("f", japan(2003, 7, 15));
  RunOptions reader_gone;
  reader_gone.output_to_closed_pipe = true;
  RunResult result = run_kikan({"C:" + tree.root(), "030715"}, reader_gone);
  EXPECT_EQ(result.status, 1000 + SIGPIPE);
  EXPECT_EQ(result.err, "");
  reader_gone.ignore_sigpipe = true;
  result = run_kikan({"C:" + tree.root(), "030715"}, reader_gone);
  EXPECT_EQ(result.status, kFailure);
  EXPECT_EQ(result.err, "");
}

// The listing buffers are made as the walk needs them: the tool starts
// and walks under a small limit of address space.
TEST(OutputTest, RunsUnderASmallAddressSpace) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit (util-linux)";
  TempTree tree;
  tree.directory("a");
  tree.directory("a/b");
  tree.file("a/b/f", japan(2003, 7, 15), 3);
  RunOptions small;
  small.program = {"/usr/bin/prlimit", "--as=16777216", KIKAN_BINARY};
  expect_run(run_kikan({"C:" + tree.root(), "030715"}, small),
             listing(tree, {{"a/b/f", 3, "2003-07-15 12:00"}}), 0);
}

// ---------------------------------------------------------------------------
// No signal under any limit: the deepest walk ends with a listing or
// with -1, never killed by its own stack.

// A chain of directories "d" as deep as the path slot holds (about 2,000
// levels), a file at the bottom; returns the file's path in the tree.
std::string make_deep_chain(TempTree* tree) {
  const std::size_t shown = ("C:" + tree->root() + "/").size();
  const std::string bottom = "bottom";
  std::string path = "d";
  tree->directory(path);
  while (shown + path.size() + 2 + 1 + bottom.size() <= kPosixLongestPath && path.size() < 4000) {
    path += "/d";
    tree->directory(path);
  }
  path += "/" + bottom;
  tree->file(path, japan(2003, 7, 15), 9);
  return path;
}

// The tool under prlimit with `limit` ("--as=N", "--stack=N").
// The tool under prlimit with `limit` ("--as=N", "--stack=N"), with
// `environment_bytes` more of environment at the top of its stack.
RunResult run_limited(const std::string& limit, const Args& arguments,
                      std::size_t environment_bytes = 0) {
  RunOptions options;
  options.program = {"/usr/bin/prlimit", limit, KIKAN_BINARY};
  if (environment_bytes > 0)
    options.environment.push_back("KIKAN_TEST_BALLAST=" + std::string(environment_bytes, 'x'));
  return run_kikan(arguments, options);
}

// A listing, or -1 and the no-match message (the walk cut short for
// lack of memory or stack found nothing); never a signal.
void expect_listing_or_failure(const RunResult& result, const std::string& whole,
                               const std::string& limit) {
  SCOPED_TRACE(limit);
  EXPECT_EQ(result.err, "");
  if (result.status == 0) {
    EXPECT_EQ(result.out, whole);
  } else {
    EXPECT_EQ(result.status, kFailure);
    EXPECT_EQ(result.out, kNoMatch);
  }
}

// Each level's listing storage comes from the heap as the walk first
// reaches it, while the stack grows as it goes deeper: under a limit of
// address space just too small for the whole walk, the heap would take
// the room the stack needs, now and then.
TEST(DeepWalkLimitTest, AnyAddressSpaceLimitEndsWithTheListingOrFailure) {
  if (kAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit (util-linux)";
  TempTree tree;
  const std::string bottom = make_deep_chain(&tree);
  const std::string whole = listing(tree, {{bottom, 9, "2003-07-15 12:00"}});
  const Args arguments = {"C:" + tree.root(), "030715"};
  auto as = [](long kib) { return "--as=" + std::to_string(kib * 1024); };
  // The least limit, to 64 KiB, under which the whole walk runs.
  long fails = 16 * 1024;
  long lists = 512 * 1024;
  ASSERT_EQ(run_limited(as(lists), arguments).status, 0);
  while (lists - fails > 64) {
    const long middle = (fails + lists) / 2;
    (run_limited(as(middle), arguments).status == 0 ? lists : fails) = middle;
  }
  // From there down through some 20 MiB, where the walk ends ever
  // higher: the heap took the stack's room in a few runs of a hundred.
  std::vector<long> limits;
  for (int run = 0; run < 192; ++run) limits.push_back(lists + 256 - run * 106);
  // And the least limits, where the address space cannot hold the stack
  // the walk may need and the program can barely start.
  for (long kib = 2048; kib < 16 * 1024; kib += 192) limits.push_back(kib);
  std::vector<RunResult> results(limits.size());
  std::vector<std::thread> runners;
  constexpr std::size_t kAtOnce = 4;
  for (std::size_t first = 0; first < kAtOnce; ++first) {
    runners.emplace_back([&, first] {
      for (std::size_t run = first; run < limits.size(); run += kAtOnce)
        results[run] = run_limited(as(limits[run]), arguments);
    });
  }
  for (std::thread& runner : runners) runner.join();
  for (std::size_t run = 0; run < limits.size(); ++run) {
    // Below the tool's own code, the loader may find no room for the
    // libraries.
    if (results[run].status == 127 &&
        results[run].err.find("error while loading shared libraries") != std::string::npos)
      continue;
    expect_listing_or_failure(results[run], whole, as(limits[run]));
  }
}

TEST(DeepWalkLimitTest, SmallStackLimitEndsWithTheListingOrFailure) {
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit (util-linux)";
  TempTree tree;
  const std::string bottom = make_deep_chain(&tree);
  const std::string whole = listing(tree, {{bottom, 9, "2003-07-15 12:00"}});
  const Args arguments = {"C:" + tree.root(), "030715"};
  for (long kib : {128, 160, 192, 256, 320, 384, 512, 640, 768, 1024, 1536, 2048, 4096, 8192}) {
    const std::string limit = "--stack=" + std::to_string(kib * 1024);
    const RunResult result = run_limited(limit, arguments);
    expect_listing_or_failure(result, whole, limit);
    // Room for the whole walk, even sanitized.
    if (kib >= 4096) {
      EXPECT_EQ(result.status, 0) << limit;
    }
    // An environment as large as the limit lets (a quarter of it, and
    // each string under 128 KiB) takes its room from the walk.
    const std::size_t environment = std::min<std::size_t>(kib * 1024 / 4, 131072) - 8192;
    expect_listing_or_failure(
        run_limited(limit, arguments, environment), whole,
        limit + " with " + std::to_string(environment) + " bytes of environment");
  }
}

TEST(OutputTest, OutputThatCannotBeWrittenIsAFailure) {
  TempTree tree;
  tree.file("f", japan(2003, 7, 15));
  const std::string kikan = KIKAN_BINARY;
  for (const std::string& args :
       {kikan + " C:" + tree.root() + " 030715", kikan + " C:" + tree.root() + " 031301", kikan}) {
    const int status = std::system(("exec " + args + " >/dev/full 2>/dev/null").c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kFailure) << args;
  }
}

// ---------------------------------------------------------------------------
// Output to a regular file that stops short is taken back to the end of
// the run's last whole line: the file never ends in half a line, what it
// held before the run stays, and the run ends with -1, never killed by a
// file-size limit.

// What a file that held `before` holds once a run that could write no
// more than `room` bytes of `whole` took back its half line.
std::string whole_lines_that_fit(const std::string& before, const std::string& whole,
                                 std::size_t room) {
  const std::size_t last = room == 0 ? std::string::npos : whole.rfind('\n', room - 1);
  return before + whole.substr(0, last == std::string::npos ? 0 : last + 1);
}

// The file at `path` holds exactly `expected`; told briefly, as the
// listings run to hundreds of kilobytes.
void expect_file(const std::string& path, const std::string& expected) {
  const std::string held = read_file(path);
  EXPECT_EQ(held.size(), expected.size());
  EXPECT_TRUE(held == expected) << "the file differs; it ends "
                                << (held.empty()          ? "with nothing"
                                    : held.back() == '\n' ? "at a line end"
                                                          : "in half a line");
}

TEST(ShortFileTest, FileSizeLimitLeavesTheLinesThatFit) {
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit (util-linux)";
  TempTree tree;
  make_wide_tree(&tree);
  const WideListing expected = wide_listing(tree);
  TempTree sink;
  using Opening = RunOptions::Opening;
  const std::string lines_before = "held before the run\n";
  const std::string part_before = "held before the run, no line end";
  const std::string long_before(200000, 'x');
  const struct {
    const char* name;
    std::string before;  // what the file held
    Opening opening;
    std::size_t limit;  // the file-size limit, bytes
  } cases[] = {
      {"first block cut", "", Opening::emptied, 100000},
      {"second block cut", "", Opening::emptied, 300000},
      {"appended, first block cut", "", Opening::appended, 100000},
      {"appended to whole lines", lines_before, Opening::appended, 100000},
      {"appended to half a line", part_before, Opening::appended, 100000},
      {"appended, the run's first line cut", part_before, Opening::appended,
       part_before.size() + 30},
      {"appended, no room at all", part_before, Opening::appended, part_before.size()},
      // The half line is followed by bytes the run did not write: not cut.
      {"written over in place", long_before, Opening::written_over, 100000},
  };
  ASSERT_GT(expected.whole.size(), 300000u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = sink.path("out");
    std::ofstream(out, std::ios::binary) << c.before;
    RunOptions options;
    options.program = {"/usr/bin/prlimit", "--fsize=" + std::to_string(c.limit), KIKAN_BINARY};
    options.output_path = out;
    options.output_opening = c.opening;
    const RunResult result = run_kikan({"C:" + tree.root(), "030715"}, options);
    EXPECT_EQ(result.status, kFailure);
    EXPECT_EQ(result.err, "");
    if (c.opening == Opening::written_over) {
      expect_file(out, expected.whole.substr(0, c.limit) + c.before.substr(c.limit));
    } else {
      const std::string before = c.opening == Opening::appended ? c.before : "";
      expect_file(out, whole_lines_that_fit(before, expected.whole, c.limit - before.size()));
    }
  }
}

// A file system of 64 KiB that fills up.
TEST(ShortFileTest, FullFileSystemLeavesTheLinesThatFit) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempTree tree;
  make_wide_tree(&tree);
  const WideListing expected = wide_listing(tree);
  TempTree sink;
  constexpr std::size_t kRoom = 65536;
  if (std::system(("mount -t tmpfs -o size=" + std::to_string(kRoom) + " kikan-test " +
                   sink.root() + " 2>/dev/null")
                      .c_str()) != 0)
    GTEST_SKIP() << "this machine cannot mount a tmpfs";
  struct Unmount {
    std::string point;
    ~Unmount() { EXPECT_EQ(std::system(("umount " + point).c_str()), 0) << point; }
  } unmount{sink.root()};
  for (const std::string& before : {std::string(), std::string("held before, no line end")}) {
    SCOPED_TRACE("held before: \"" + before + "\"");
    const std::string out = sink.path("out");
    std::ofstream(out, std::ios::binary) << before;
    RunOptions options;
    options.output_path = out;
    options.output_opening = RunOptions::Opening::appended;
    const RunResult result = run_kikan({"C:" + tree.root(), "030715"}, options);
    EXPECT_EQ(result.status, kFailure);
    EXPECT_EQ(result.err, "");
    expect_file(out, whole_lines_that_fit(before, expected.whole, kRoom - before.size()));
    std::filesystem::remove(out);
  }
}

}  // namespace
