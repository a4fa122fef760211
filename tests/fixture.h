// Fixture trees with exact timestamps, and a runner for the built tool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Japan's time is UTC+9, whatever the machine's zone.
inline constexpr std::int64_t kJapanOffset = 9 * 3600;

// The POSIX build's path slot: 32,767 bytes and a terminator.
inline constexpr std::size_t kPosixLongestPath = 32767;

// Seconds since 1970-01-01 00:00 UTC of a wall-clock time in Japan (UTC+9).
std::int64_t japan(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

struct RunResult {
  std::string out;
  std::string err;
  int status;  // the exit status, or 1000 + the signal that ended it
};

struct RunOptions {
  // The command that starts the tool, before its arguments; empty: the
  // POSIX build.
  std::vector<std::string> program;
  // The whole environment of the run; the locale decides the texts' encoding.
  std::vector<std::string> environment = {"LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin"};
  std::string working_directory;  // empty: this process's
  bool unprivileged = false;      // run as "nobody" when this process is root
  long open_file_limit = 0;       // a soft limit for the run; 0 leaves it
  bool hard_limit = false;        // make that limit the hard one too
  // Where standard output goes instead of being read back (such as
  // "/dev/full"); empty: read back into `out`.
  std::string output_path;
  // How `output_path` is opened, as the shell's ">", ">>" and "1<>" open it.
  enum class Opening {
    emptied,      // O_TRUNC
    appended,     // O_APPEND, after what it holds
    written_over  // from its start, keeping what lies beyond
  } output_opening = Opening::emptied;
  bool output_to_closed_pipe = false;  // a pipe whose reader has gone
  bool ignore_sigpipe = false;         // as some parent programs leave it
};

RunResult run_kikan(const std::vector<std::string>& arguments, const RunOptions& options = {});

// -1, as a parent on Linux sees the exit status of either build.
inline constexpr int kFailure = 255;

// The run printed exactly `out`, nothing on standard error, and ended
// with `status`.
void expect_run(const RunResult& result, const std::string& out, int status);

std::string read_file(const std::string& path);

// `text` with each "\n" as CR LF, as Windows writes it.
std::string with_crlf(const std::string& text);

// Where fixture trees live unless a test says otherwise: a folder of the
// build tree, so that no fixture lies outside it.
inline constexpr char kFixtureBase[] = KIKAN_TEST_FIXTURES;

// A directory under `base` that everybody can read, removed with all it
// holds.
class TempTree {
 public:
  explicit TempTree(const std::string& base = kFixtureBase);
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }

  void directory(const std::string& relative);
  // A file of `size` bytes (sparse), last written at `modified` and last
  // read at `accessed` (both UTC seconds; accessed = modified when 0).
  void file(const std::string& relative, std::int64_t modified, std::int64_t size = 0,
            std::int64_t accessed = 0);
  void link(const std::string& relative, const std::string& target);
  void fifo(const std::string& relative, std::int64_t modified);
  void socket(const std::string& relative, std::int64_t modified);
  // A character device (the null device's numbers); false when this
  // process may not make one.
  bool character_device(const std::string& relative, std::int64_t modified);
  void times(const std::string& relative, std::int64_t modified, std::int64_t accessed,
             long nanoseconds = 0);
  // Permissions that the tree restores before it is removed.
  void mode(const std::string& relative, unsigned mode);

 private:
  // The directory that holds `relative`, opened a name at a time so that
  // paths longer than the system resolves at once can be made too; its
  // last name goes to `name`.
  int open_parent(const std::string& relative, std::string* name) const;

  std::string root_;
  std::vector<std::string> locked_;
};

// One expected result line: size, "yyyy-mm-dd hh:mm" and path.
std::string result_line(std::int64_t size, const std::string& when, const std::string& path);

// Sorts full native paths into the walk's order: depth first, each
// directory's entries in the order its listing gives them.
void sort_in_walk_order(std::vector<std::string>* paths);
