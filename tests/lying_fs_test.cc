// End to end on file systems that lie: the built kikan on a mount of
// kikan_lying_fs (tests/lying_fs.cc), which tells one lie at a time, and
// on a bind mount of an ancestor, a loop that is no lie. Its output is
// compared byte for byte, its standard error always empty.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/expected_texts.h"
#include "tests/fixture.h"

extern char** environ;

namespace {

// What the file system serves: every entry at 2003-07-15 13:05 in Japan.
const std::string kPeriod = "030715";
const std::string kWhen = "2003-07-15 13:05";

// A file below the start and its size.
using Listed = std::vector<std::pair<std::string, std::int64_t>>;

// The lying file system's whole tree, in its listing order.
const Listed kWholeTree = {{"f1", 100},     {"a/fa", 200}, {"a/c/fc", 300},
                           {"a/d/fd", 400}, {"b/fb", 500}, {"f2", 600}};

// The header and a line for each of `files`, or the no-match message.
std::string listing(const std::string& start, const Listed& files) {
  if (files.empty()) return kNoMatch;
  std::string text = kResultHeader;
  for (const auto& [path, size] : files)
    text += result_line(size, kWhen, "C:" + start + "/" + path);
  return text;
}

// A walk that never ends fails its case instead of holding up the suite.
constexpr int kTimeLimitSeconds = 30;
constexpr int kTimedOut = 124;     // timeout's status when the limit ended the run
constexpr int kKilledLater = 137;  // and when the run outlived the grace after it

// The tool under the time limit, and under the checker the suite names.
RunOptions time_limited() {
  RunOptions options;
  options.program = {"/usr/bin/timeout", "-k", "5", std::to_string(kTimeLimitSeconds)};
  if (const char* wrapper = std::getenv("KIKAN_TEST_WRAPPER")) {
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) options.program.push_back(word);
  }
  options.program.push_back(KIKAN_BINARY);
  return options;
}

// A run within the time limit that printed exactly `out` and nothing on
// standard error, and ended with `status`.
void expect_run_ends(const RunResult& result, const std::string& out, int status) {
  if (result.status == kTimedOut || result.status == kKilledLater) {
    ADD_FAILURE() << "the run did not end within " << kTimeLimitSeconds << " s; it printed "
                  << result.out.size() << " bytes";
    return;
  }
  expect_run(result, out, status);
}

// Runs `command` (searched for in PATH), its output thrown away; true
// when it exits 0.
bool run_quietly(std::vector<std::string> command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether something is mounted at `where`: it is on another mount than
// the directory that holds it, or its file system no longer answers.
bool mounted(const std::string& where) {
  struct statx here, above;
  if (statx(AT_FDCWD, (where + "/..").c_str(), 0, STATX_MNT_ID, &above) != 0) return false;
  if (statx(AT_FDCWD, where.c_str(), 0, STATX_MNT_ID, &here) != 0) return true;
  return here.stx_mnt_id != above.stx_mnt_id;
}

// Waits up to `seconds` for `child` to end; true when it did.
bool ended(pid_t child, int seconds) {
  for (int tries = 0; tries < seconds * 100; ++tries) {
    const pid_t done = waitpid(child, nullptr, WNOHANG);
    if (done == child || (done < 0 && errno == ECHILD)) return true;
    usleep(10000);
  }
  return false;
}

// The lying file system's mount, taken down however the test ends: the
// mount first, so that the server, which ends with it, leaves nothing.
struct LyingMount {
  std::string where;
  pid_t server = -1;

  ~LyingMount() {
    if (server <= 0) return;
    if (mounted(where) && !run_quietly({"fusermount3", "-u", where})) umount2(where.c_str(), 0);
    if (mounted(where)) umount2(where.c_str(), MNT_DETACH);
    if (!ended(server, 10)) {
      kill(server, SIGKILL);
      waitpid(server, nullptr, 0);
    }
  }
};

// fuse_main's status when the mount itself failed: not allowed here.
constexpr int kMountFailed = 4;

// Starts the file system telling `lie` at `mount->where`, an empty
// directory. Empty when it is mounted or the test has failed; otherwise
// why this machine cannot mount it (the test is skipped).
std::string start_lying_fs(const std::string& lie, LyingMount* mount) {
  const int device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (device < 0)
    return std::string("needs /dev/fuse to mount a FUSE file system: ") + std::strerror(errno);
  close(device);
  const std::string log = mount->where + ".log";
  const std::string told = "--lie=" + lie;
  const pid_t parent = getpid();
  const pid_t server = fork();
  if (server < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return "";
  }
  if (server == 0) {
    // A test that dies takes its server, and with it the mount, along.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);
    const int null = open("/dev/null", O_RDWR);
    const int errors = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(errors, STDERR_FILENO);
    execl(KIKAN_LYING_FS, "kikan_lying_fs", "-f", "-s", told.c_str(), mount->where.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  mount->server = server;
  for (int tries = 0; tries < 1000; ++tries) {
    if (mounted(mount->where)) return "";
    int status = 0;
    if (waitpid(server, &status, WNOHANG) == server) {
      mount->server = -1;
      const std::string said = read_file(log);
      if (WIFEXITED(status) && WEXITSTATUS(status) == kMountFailed)
        return "mounting a FUSE file system is not allowed here: " + said;
      ADD_FAILURE() << "kikan_lying_fs ended with status " << status
                    << " before mounting: " << said;
      return "";
    }
    usleep(10000);
  }
  ADD_FAILURE() << "kikan_lying_fs did not mount within 10 s";
  return "";
}

// ---------------------------------------------------------------------------
// One lie at a time. The identity of a directory (device and inode) that
// no link leads to cannot be trusted when it is one of the directories
// being walked: it is not entered, and the run says the walk is
// incomplete. Inode 0 is no identity. A listing that gives a name twice,
// or starts over, gives each name once and is not trusted.

struct LieCase {
  const char* lie;  // kikan_lying_fs's --lie
  Listed listed;    // in walk order
  int status;
};

void PrintTo(const LieCase& c, std::ostream* out) { *out << c.lie; }

const LieCase kLieCases[] = {
    // a and b look like the start itself.
    {"every_directory_inode_1", {{"f1", 100}, {"f2", 600}}, kFailure},
    {"subdirectory_inode_0", {{"f1", 100}, {"f2", 600}}, kFailure},
    // The start has no identity: nothing below it can be told from it.
    {"root_inode_0", {}, kFailure},
    // a/c looks like a; its sibling a/d and a's own files are still walked.
    {"child_with_parents_inode",
     {{"f1", 100}, {"a/fa", 200}, {"a/d/fd", 400}, {"b/fb", 500}, {"f2", 600}},
     kFailure},
    {"file_name_twice", kWholeTree, kFailure},
    // a is walked once, where it first stands.
    {"directory_name_twice", kWholeTree, kFailure},
    // The root's listing would never end.
    {"listing_starts_over", kWholeTree, kFailure},
};

class LyingFileSystemTest : public testing::TestWithParam<LieCase> {};

TEST_P(LyingFileSystemTest, RunEndsWithEveryNameOnceAndSaysTheWalkIsIncomplete) {
  const LieCase& c = GetParam();
  TempTree tree;
  tree.directory("mnt");
  LyingMount mount{tree.path("mnt")};
  const std::string why = start_lying_fs(c.lie, &mount);
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_FALSE(HasFailure());
  expect_run_ends(run_kikan({"C:" + mount.where, kPeriod}, time_limited()),
                  listing(mount.where, c.listed), c.status);
}

INSTANTIATE_TEST_SUITE_P(Table, LyingFileSystemTest, testing::ValuesIn(kLieCases),
                         [](const testing::TestParamInfo<LieCase>& info) {
                           return std::string(info.param.lie);
                         });

// ---------------------------------------------------------------------------
// What the lies are measured against.

// The file system telling no lie: the whole tree, complete.
TEST(LyingFileSystemBaselineTest, HonestTreeIsListedWhole) {
  TempTree tree;
  tree.directory("mnt");
  LyingMount mount{tree.path("mnt")};
  const std::string why = start_lying_fs("none", &mount);
  if (!why.empty()) GTEST_SKIP() << why;
  ASSERT_FALSE(HasFailure());
  expect_run_ends(run_kikan({"C:" + mount.where, kPeriod}, time_limited()),
                  listing(mount.where, kWholeTree), 0);
}

// The start mounted again below itself is a loop through a mount, passed
// over like a loop through a link: the run is complete. Where the tool
// cannot tell one mount from another (the portable build), it looks like
// a lie, and the run says it is incomplete.
TEST(LyingFileSystemBaselineTest, BindMountOfAnAncestorIsALoopPassedOver) {
  if (geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  TempTree tree;
  tree.directory("start");
  tree.directory("start/sub");
  tree.directory("start/sub/b");
  tree.file("start/f", japan(2003, 7, 15, 13, 5), 1);
  tree.file("start/sub/g", japan(2003, 7, 15, 13, 5), 2);
  const std::string start = tree.path("start");
  const std::string below = tree.path("start/sub/b");
  if (mount(start.c_str(), below.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount a directory here: " << std::strerror(errno);
  struct Unmount {
    std::string where;
    ~Unmount() { umount2(where.c_str(), MNT_DETACH); }
  } unmount{below};
  ASSERT_TRUE(mounted(below));
#if defined(KIKAN_PORTABLE_POSIX)
  const int status = kFailure;
#else
  const int status = 0;
#endif
  // The order the file system lists them in.
  std::vector<std::string> files = {start + "/f", start + "/sub/g"};
  sort_in_walk_order(&files);
  std::string out = kResultHeader;
  for (const std::string& file : files)
    out += result_line(file == start + "/f" ? 1 : 2, kWhen, "C:" + file);
  expect_run_ends(run_kikan({"C:" + start, kPeriod}, time_limited()), out, status);
}

}  // namespace
