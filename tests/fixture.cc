/*
 * Builds directory trees on disk with exact timestamps, runs a program against them in a child
 * process and gathers what it printed and how it ended. TempTree makes a fresh root, and its
 * methods add entries by path relative to it, so a directory must be made before what it holds.
 * Methods that create an entry with a given time finish through times(), because creating and
 * sizing would overwrite the stamps. run_kikan captures output in temporary files and returns a
 * RunResult for expect_run to compare.
 */
#include "tests/fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sysmacros.h>  // makedev; the BSDs have it in sys/types.h
#endif
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace {

// Reads errno, so it belongs right after the call it judges, before another call can change the
// value.
void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Fixture trees are deeper than the usual limit of open descriptors; so
// is what removing them holds open.
const bool descriptor_limit_raised = [] {
  // Runs during static initialisation, before main. Raising the soft limit up to the hard one
  // needs no privilege, and children inherit it unless open_file_limit sets another.
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}();

// Removes everything below the open directory `directory`, a name at a
// time, however long the paths below it grow.
void remove_below(int directory) {
  // closedir closes the descriptor it was given, so the listing gets a duplicate and `directory`
  // stays open for the unlinkat calls below.
  DIR* listing = fdopendir(dup(directory));
  if (listing == nullptr) return;
  rewinddir(listing);  // a duplicate shares the offset of any earlier listing
  // Names are gathered before anything is removed, as changing a directory during readdir can
  // disturb the listing. Closing it before recursing also leaves just one descriptor held per
  // level.
  std::vector<std::string> names;
  while (const dirent* entry = readdir(listing))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.push_back(entry->d_name);
  closedir(listing);
  for (const std::string& name : names) {
    // Without AT_REMOVEDIR this fails on a directory, which then falls through to be emptied
    // first. A symbolic link is removed itself, not its target.
    if (unlinkat(directory, name.c_str(), 0) == 0) continue;
    const int below = openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (below < 0) continue;
    remove_below(below);
    close(below);
    unlinkat(directory, name.c_str(), AT_REMOVEDIR);
  }
}

// The program a checker's first word names: execve searches no PATH, so
// "valgrind" is looked up on this process's PATH, as a shell would.
std::string on_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    // An empty PATH element means the current directory: ":/bin" tries "./valgrind" and then
    // "/bin/valgrind".
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
    struct stat status;
    // Directories can pass the X_OK test too, hence the check for a regular file.
    if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  errno = ENOENT;
  check(false, "KIKAN_TEST_WRAPPER: " + program + " is not on PATH");
  return program;
}

}  // namespace

// A file that cannot be opened reads as an empty string, with no error raised.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Does not look for an existing CR: "a\n" becomes "a\r\n", but "a\r\n" becomes "a\r\r\n".
std::string with_crlf(const std::string& text) {
  std::string out;
  for (char byte : text) {
    if (byte == '\n') out += '\r';
    out += byte;
  }
  return out;
}

void expect_run(const RunResult& result, const std::string& out, int status) {
  EXPECT_EQ(result.out, out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, status);
}

// timegm reads the fields as UTC, so the nine hours are taken off afterwards. For 2003-07-15 13:05
// it gives 1058274300, and subtracting 32400 leaves 1058241900, which is 04:05 UTC.
std::int64_t japan(int year, int month, int day, int hour, int minute, int second) {
  std::tm time = {};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  return static_cast<std::int64_t>(timegm(&time)) - kJapanOffset;
}

// Output goes to files rather than pipes, so the child cannot block on a full pipe while this
// process waits for it to end.
RunResult run_kikan(const std::vector<std::string>& arguments, const RunOptions& options) {
  char out_name[] = "/tmp/kikan-out-XXXXXX";
  char err_name[] = "/tmp/kikan-err-XXXXXX";
  const int out = mkstemp(out_name);
  const int err = mkstemp(err_name);
  check(out >= 0 && err >= 0, "mkstemp");

  std::vector<std::string> command;
  // setpriv comes first in the command, so the checker and the tool both run with the dropped
  // identity.
  if (options.unprivileged && geteuid() == 0)
    command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  if (options.program.empty()) {
    // A checker to run the tool under, such as "valgrind -q --error-exitcode=1".
    if (const char* wrapper = std::getenv("KIKAN_TEST_WRAPPER")) {
      std::istringstream words(wrapper);
      bool first = true;
      for (std::string word; words >> word; first = false)
        command.push_back(first ? on_path(word) : word);
    }
    command.push_back(KIKAN_BINARY);
  } else {
    command.insert(command.end(), options.program.begin(), options.program.end());
  }
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `command`, which must not change from here until
  // execve.
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = options.environment;
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int closed_pipe[2] = {-1, -1};
  if (options.output_to_closed_pipe) {
    check(pipe(closed_pipe) == 0, "pipe");
    // With the read end closed before the fork, no reader exists anywhere: a write raises SIGPIPE,
    // or fails with EPIPE when that signal is ignored.
    close(closed_pipe[0]);
  }
  const pid_t child = fork();
  check(child >= 0, "fork");
  if (child == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    if (options.output_to_closed_pipe) {
      dup2(closed_pipe[1], STDOUT_FILENO);
    } else if (!options.output_path.empty()) {
      int flags = O_WRONLY | O_CREAT;
      if (options.output_opening == RunOptions::Opening::emptied) flags |= O_TRUNC;
      if (options.output_opening == RunOptions::Opening::appended) flags |= O_APPEND;
      const int output = open(options.output_path.c_str(), flags, 0644);
      // The statuses 200, 201 and 202 mark failures of chdir, execve and this open. _exit leaves
      // without running exit handlers or flushing stdio buffers copied from the parent.
      if (output < 0) _exit(202);
      dup2(output, STDOUT_FILENO);
    } else {
      dup2(out, STDOUT_FILENO);
    }
    dup2(err, STDERR_FILENO);
    // Comes after the output is opened, so a relative output_path is resolved from the parent's
    // directory, not from working_directory.
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0)
      _exit(200);
    if (options.open_file_limit > 0) {
      rlimit limit;
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(options.open_file_limit);
      if (options.hard_limit) limit.rlim_max = limit.rlim_cur;
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    // The dispositions a shell's foreground job has, whatever this
    // process inherited (nohup's SIGHUP, a background job's SIGINT).
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) signal(signal_number, SIG_DFL);
    // An ignored signal stays ignored across execve, so this choice reaches the tool.
    signal(SIGPIPE, options.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    _exit(201);
  }
  if (options.output_to_closed_pipe) close(closed_pipe[1]);
  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  close(out);
  close(err);
  RunResult result;
  result.out = read_file(out_name);
  result.err = read_file(err_name);
  unlink(out_name);
  unlink(err_name);
  // Exit statuses stop at 255, so the two ranges cannot meet: an exit with 3 gives 3, death by
  // signal 11 gives 1011.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1000 + WTERMSIG(wait_status);
  return result;
}

TempTree::TempTree(const std::string& base) {
  std::string name = base + "/kikan-tree-XXXXXX";
  check(mkdtemp(name.data()) != nullptr, "mkdtemp");
  root_ = name;
  // mkdtemp creates the directory with mode 0700, which would keep an unprivileged run out.
  check(chmod(name.c_str(), 0755) == 0, "chmod");
}

TempTree::~TempTree() {
  // Goes through the mode() calls last to first. After mode("a/b", 0) and then mode("a", 0), "a"
  // must be opened up before the path to "a/b" resolves again.
  for (const std::string& relative : locked_) chmod(path(relative).c_str(), 0755);
  std::error_code failed;
  std::filesystem::remove_all(root_, failed);
  if (failed) {
    // Paths longer than the system resolves at once.
    const int root = open(root_.c_str(), O_RDONLY | O_DIRECTORY);
    if (root >= 0) {
      remove_below(root);
      close(root);
    }
    rmdir(root_.c_str());
  }
}

// The caller owns the returned descriptor and must close it. For "a//b/c" it opens a, skips the
// empty step, opens b and sets `name` to "c"; for "f" it returns the root itself.
int TempTree::open_parent(const std::string& relative, std::string* name) const {
  int directory = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(directory >= 0, "open " + root_);
  std::size_t start = 0;
  for (std::size_t slash; (slash = relative.find('/', start)) != std::string::npos;
       start = slash + 1) {
    if (slash == start) continue;
    const std::string step = relative.substr(start, slash - start);
    const int next = openat(directory, step.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Closed before the check, which may throw, so the old descriptor is not left open.
    close(directory);
    check(next >= 0, "open " + step + " of " + relative);
    directory = next;
  }
  *name = relative.substr(start);
  return directory;
}

void TempTree::directory(const std::string& relative) {
  std::string name;
  const int parent = open_parent(relative, &name);
  const bool made = mkdirat(parent, name.c_str(), 0755) == 0;
  close(parent);
  check(made, "mkdir " + relative);
}

void TempTree::file(const std::string& relative, std::int64_t modified, std::int64_t size,
                    std::int64_t accessed) {
  std::string name;
  const int parent = open_parent(relative, &name);
  // O_EXCL makes a name that already exists an error instead of reusing that file.
  const int fd = openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  close(parent);
  check(fd >= 0, "create " + relative);
  check(ftruncate(fd, size) == 0, "ftruncate " + relative);
  close(fd);
  times(relative, modified, accessed != 0 ? accessed : modified);
}

void TempTree::link(const std::string& relative, const std::string& target) {
  check(symlink(target.c_str(), path(relative).c_str()) == 0, "symlink " + relative);
}

void TempTree::fifo(const std::string& relative, std::int64_t modified) {
  check(mkfifo(path(relative).c_str(), 0644) == 0, "mkfifo " + relative);
  times(relative, modified, modified);
}

void TempTree::socket(const std::string& relative, std::int64_t modified) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  check(fd >= 0, "socket");
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string where = path(relative);
  // Strictly less, since the terminating zero must fit in sun_path as well.
  check(where.size() < sizeof address.sun_path, "socket path too long");
  std::memcpy(address.sun_path, where.c_str(), where.size() + 1);
  // bind creates the directory entry, which remains after the descriptor is closed.
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  check(bound, "bind " + relative);
  times(relative, modified, modified);
}

bool TempTree::character_device(const std::string& relative, std::int64_t modified) {
  if (mknod(path(relative).c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return false;
  times(relative, modified, modified);
  return true;
}

void TempTree::times(const std::string& relative, std::int64_t modified, std::int64_t accessed,
                     long nanoseconds) {
  // utimensat takes the access time first and the modification time second, the reverse of this
  // method's parameters.
  const timespec stamps[2] = {{static_cast<time_t>(accessed), nanoseconds},
                              {static_cast<time_t>(modified), nanoseconds}};
  std::string name;
  const int parent = open_parent(relative, &name);
  const bool set = utimensat(parent, name.c_str(), stamps, AT_SYMLINK_NOFOLLOW) == 0;
  close(parent);
  check(set, "utimensat " + relative);
}

void TempTree::mode(const std::string& relative, unsigned mode) {
  check(chmod(path(relative).c_str(), mode) == 0, "chmod " + relative);
  locked_.insert(locked_.begin(), relative);  // innermost first when restoring
}

std::string result_line(std::int64_t size, const std::string& when, const std::string& path) {
  char fields[64];
  std::snprintf(fields, sizeof fields, "%10lld %s ", static_cast<long long>(size), when.c_str());
  return fields + path + "\n";
}

void sort_in_walk_order(std::vector<std::string>* paths) {
  // Each directory is read once and its listing kept, so every comparison in the sort sees the
  // same order.
  std::map<std::string, std::vector<std::string>> listings;
  auto position = [&](const std::string& directory, const std::string& name) {
    auto found = listings.find(directory);
    if (found == listings.end()) {
      std::vector<std::string> names;
      if (DIR* dir = opendir(directory.empty() ? "/" : directory.c_str())) {
        while (const dirent* entry = readdir(dir)) names.push_back(entry->d_name);
        closedir(dir);
      }
      found = listings.emplace(directory, names).first;
    }
    const auto& names = found->second;
    // A name missing from the listing gets the position past the end and so sorts after the listed
    // ones.
    return std::find(names.begin(), names.end(), name) - names.begin();
  };
  // Turns a path into its positions level by level. "/t/b" gives the place of "t" in "/" and then
  // of "b" in "/t". Paths must start with a slash, because the character at `start` is skipped as
  // the separator.
  auto key = [&](const std::string& path) {
    std::vector<long> positions;
    std::size_t start = 0;
    while (start < path.size()) {
      std::size_t slash = path.find('/', start + 1);
      if (slash == std::string::npos) slash = path.size();
      const std::string directory = path.substr(0, start);
      const std::string name = path.substr(start + 1, slash - start - 1);
      positions.push_back(position(directory, name));
      start = slash;
    }
    return positions;
  };
  // Keys compare level by level, so everything below one directory stays together, and a
  // directory's own key, being a prefix, comes before those of its contents.
  std::stable_sort(paths->begin(), paths->end(),
                   [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
}
