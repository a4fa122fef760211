// POSIX platform layer. Drive letters map onto the file system: C and the
// current drive (@, `) are the root, any other letter x is /mnt/x. Every
// directory below the start is opened, and every entry's status read,
// relative to its parent's open descriptor, so no path is resolved twice
// and no path length limit of the system applies below the start.
//
// The kernel's virtual file systems (proc, sysfs and their kin) link their
// objects to each other without end: each listing says whether it is on
// one, and the walk leaves them alone.
//
// Two backends list directories and read status: on Linux, getdents64
// into buffers of our own and statx (which gives the birth time); on any
// other system, and on Linux with KIKAN_PORTABLE_POSIX, readdir and
// fstatat. Everything else is shared.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/console.h"
#include "platform/listing.h"
#include "platform/sanitizer.h"

#if !defined(__linux__)
extern char** environ;  // POSIX leaves its declaration to the program
#endif

#if defined(__linux__) && !defined(KIKAN_PORTABLE_POSIX) && defined(STATX_BTIME) && \
    defined(SYS_statx)
#define KIKAN_USE_GETDENTS_AND_STATX 1
#else
#define KIKAN_USE_GETDENTS_AND_STATX 0
#endif

namespace {

bool in_utf8 = false;  // texts_in_utf8(), as start_platform() found it
bool interactive_output = false;

constexpr int kListingFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// What the system said, in the seam's words; what it means to the walk
// is the walk's table's.
Answer answer_of(int error) {
  if (error == ENOENT) return Answer::gone;
  if (error == EACCES || error == EPERM) return Answer::refused;
  if (error == ELOOP) return Answer::link_to_nothing;
  if (error == ENOTDIR) return Answer::not_a_directory;
  if (error == ENAMETOOLONG) return Answer::name_too_long;
  if (error == EMFILE || error == ENFILE || error == ENOMEM) return Answer::no_resources;
  if (error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP) return Answer::not_supported;
  return Answer::fault;
}

EntryKind kind_of(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return EntryKind::directory;
    case DT_LNK:
      return EntryKind::link;
    case DT_UNKNOWN:
      return EntryKind::unknown;
    default:
      return EntryKind::other;
  }
}

#if KIKAN_USE_GETDENTS_AND_STATX
// Directories are read with getdents64 into buffers of our own: no
// allocation per directory, and none of the calls fdopendir makes to
// check the descriptor the walk has just opened as a directory.
constexpr std::size_t kRecordBytes = 16384;

struct Records {
  std::size_t next;  // offset of the next record in `bytes`
  std::size_t end;   // bytes of records read
  alignas(dirent64) char bytes[kRecordBytes];
};

bool start_records(Records* records, int) {
  records->next = 0;
  records->end = 0;
  return true;
}

// The next record's name, kind and serial number; nullptr at the end,
// or with errno set when the listing broke off.
const char* next_record(Records* records, int fd, EntryKind* kind, std::uint64_t* serial) {
  if (records->next >= records->end) {
    const long got = syscall(SYS_getdents64, fd, records->bytes, sizeof records->bytes);
    if (got <= 0) {
      if (got == 0) errno = 0;
      return nullptr;
    }
    records->next = 0;
    records->end = static_cast<std::size_t>(got);
  }
  char* record = records->bytes + records->next;
  unsigned short record_length;
  std::memcpy(&record_length, record + offsetof(dirent64, d_reclen), sizeof record_length);
  records->next += record_length;
  *kind = kind_of(static_cast<unsigned char>(record[offsetof(dirent64, d_type)]));
  std::memcpy(serial, record + offsetof(dirent64, d_ino), sizeof *serial);
  return record + offsetof(dirent64, d_name);
}

void end_records(Records*, int fd) { close(fd); }

// One call gives the birth time too, where the file system keeps it.
// The system call is made directly: glibc's statx falls back to fstatat
// by itself where the kernel has none, which would cost every entry a
// failed call. False with errno set when it fails, ENOSYS where the
// system has no statx.
bool read_extended_status(int directory, const char* name, int flags, FileStatus* status) {
  struct statx extended;
  const unsigned mask =
      STATX_TYPE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME;
  if (syscall(SYS_statx, directory, name, flags | AT_NO_AUTOMOUNT, mask, &extended) != 0)
    return false;
  status->directory = S_ISDIR(extended.stx_mode);
  status->size = static_cast<std::int64_t>(extended.stx_size);
  status->access_time = extended.stx_atime.tv_sec;
  status->modify_time = extended.stx_mtime.tv_sec;
  // ext4 reports a birth time of exactly zero for inodes that never
  // recorded one: that is no birth time.
  const bool born = (extended.stx_mask & STATX_BTIME) != 0 &&
                    (extended.stx_btime.tv_sec != 0 || extended.stx_btime.tv_nsec != 0);
  status->creation_time = born ? extended.stx_btime.tv_sec : extended.stx_ctime.tv_sec;
  return true;
}
#else
struct Records {
  DIR* dir;
};

bool start_records(Records* records, int fd) {
  records->dir = fdopendir(fd);
  return records->dir != nullptr;
}

// The next record's name, kind and serial number; nullptr at the end,
// or with errno set when the listing broke off.
const char* next_record(Records* records, int, EntryKind* kind, std::uint64_t* serial) {
  errno = 0;
  const dirent* entry = readdir(records->dir);
  if (entry == nullptr) return nullptr;
  *kind = kind_of(entry->d_type);
  *serial = static_cast<std::uint64_t>(entry->d_ino);
  return entry->d_name;
}

void end_records(Records* records, int) { closedir(records->dir); }
#endif

// A status from the plain one; its serial number, when asked, into `serial`.
bool read_plain_status(int directory, const char* name, int flags, FileStatus* status,
                       std::uint64_t* serial = nullptr) {
  struct stat plain;
  if (fstatat(directory, name, &plain, flags) != 0) return false;
  // Nanoseconds are never negative, so whole seconds already round
  // toward the past.
  status->directory = S_ISDIR(plain.st_mode);
  status->size = static_cast<std::int64_t>(plain.st_size);
  status->access_time = plain.st_atime;
  status->modify_time = plain.st_mtime;
#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__NetBSD__)
  // As on Linux, a birth time of zero is none.
  status->creation_time = plain.st_birthtime != 0 ? plain.st_birthtime : plain.st_ctime;
#else
  status->creation_time = plain.st_ctime;
#endif
  if (serial != nullptr) *serial = static_cast<std::uint64_t>(plain.st_ino);
  return true;
}

// Whether the file system of `fd` is one of the kernel's virtual ones,
// into `is_virtual`.
Answer read_file_system(int fd, bool* is_virtual) {
  *is_virtual = false;
#if defined(__linux__)
  struct statfs system;
  if (fstatfs(fd, &system) != 0) return answer_of(errno);
  switch (static_cast<unsigned long>(system.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BPF_FS_MAGIC:
    case 0x62656570UL:  // configfs
    case EFIVARFS_MAGIC:
    case SELINUX_MAGIC:
    case 0x65735543UL:  // fusectl
    case DEVPTS_SUPER_MAGIC:
    case 0x19800202UL:  // mqueue
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
      *is_virtual = true;
      break;
    default:
      break;
  }
#else
  // Only Linux's are known to cross-link without end.
  (void)fd;
#endif
  return Answer::done;
}

// What a level's slot holds on this platform.
struct OpenDirectory {
  int fd;
  Records records;
};

OpenDirectory* directory_of(const Listing* listing) {
  return static_cast<OpenDirectory*>(listing->storage);
}

int listing_fd(const Listing* listing) { return directory_of(listing)->fd; }

// Takes over `fd`, an open directory, as the listing of `listing`'s slot,
// with what it is: its identity, read from it, and its kind of file
// system, read where it is on another device than `parent` (null for the
// start) is. The slot's storage is made the first time. Whatever fails
// leaves nothing open.
Reply adopt(Listing* listing, const Listing* parent, int fd) {
  if (listing->storage == nullptr) listing->storage = std::malloc(sizeof(OpenDirectory));
  OpenDirectory* directory = directory_of(listing);
  if (directory == nullptr) {
    close(fd);
    return {Call::asked, Answer::no_resources};
  }
  struct stat status;
  if (fstat(fd, &status) != 0) {
    const int error = errno;
    close(fd);
    return {Call::read_identity, answer_of(error)};
  }
  listing->id = {static_cast<std::uint64_t>(status.st_dev),
                 static_cast<std::uint64_t>(status.st_ino)};
  // Only a change of device can be a change of file system.
  if (parent != nullptr && parent->id.device == listing->id.device) {
    listing->on_virtual_file_system = parent->on_virtual_file_system;
  } else {
    const Answer answer = read_file_system(fd, &listing->on_virtual_file_system);
    if (answer != Answer::done) {
      close(fd);
      return {Call::read_file_system, answer};
    }
  }
  if (!start_records(&directory->records, fd)) {
    const int error = errno;
    close(fd);
    return {Call::asked, answer_of(error)};
  }
  directory->fd = fd;
  return kDone;
}

#if defined(O_PATH)
constexpr int kStepFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kStepFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Opens `path`, longer than the system resolves at once, as a listing,
// a name at a time. -1 with errno set when it cannot.
int open_long_path(const char* path) {
  int at = AT_FDCWD;
  if (*path == '/') {
    at = open("/", kStepFlags);
    if (at < 0) return -1;
  }
  static char name[NAME_MAX + 1];
  for (;;) {
    while (*path == '/') ++path;
    std::size_t length = 0;
    while (path[length] != '\0' && path[length] != '/') ++length;
    const char* rest = path + length;
    while (*rest == '/') ++rest;
    const bool last = *rest == '\0';
    int next;
    if (length > NAME_MAX) {
      errno = ENAMETOOLONG;
      next = -1;
    } else {
      std::memcpy(name, path, length);
      name[length] = '\0';
      next = openat(at, length == 0 ? "." : name, last ? kListingFlags : kStepFlags);
    }
    const int error = errno;
    if (at != AT_FDCWD) close(at);
    errno = error;
    if (next < 0 || last) return next;
    at = next;
    path = rest;
  }
}

// Standard input, output and error, and what the C library may hold.
constexpr rlim_t kDescriptorsBesideListings = 16;

// Each level of the walk holds a listing open; a deep tree needs more
// than the usual soft limit of 1024.
void raise_descriptor_limit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max;
#if defined(__APPLE__)
  // macOS reports an unlimited hard limit but refuses more than this.
  if (wanted == RLIM_INFINITY || wanted > OPEN_MAX) wanted = OPEN_MAX;
#endif
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0 && wanted == RLIM_INFINITY) {
    // A system that refuses "unlimited" as a soft limit: enough for every
    // listing the deepest walk holds open.
    limit.rlim_cur = static_cast<rlim_t>(kMaxOpenListings) + kDescriptorsBesideListings;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

bool is_letter(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// Drive x, other than C, is the directory /mnt/x.
constexpr char kMountPrefix[] = "/mnt/";
constexpr std::size_t kMountPrefixLength = sizeof kMountPrefix - 1;
constexpr std::size_t kMountDirectoryLength = kMountPrefixLength + 1;

// Writes the directory standing for drive `letter`, terminated.
void mount_directory(char* out, unsigned char letter) {
  std::memcpy(out, kMountPrefix, kMountPrefixLength);
  out[kMountPrefixLength] = static_cast<char>(letter | 0x20);  // lower case
  out[kMountDirectoryLength] = '\0';
}

bool is_utf8_codeset(const char* codeset, std::size_t length) {
  return (length == 5 && strncasecmp(codeset, "UTF-8", 5) == 0) ||
         (length == 4 && strncasecmp(codeset, "utf8", 4) == 0);
}

// The locale LC_CTYPE is set from, as setlocale looks for it.
const char* requested_locale() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return nullptr;
}

// A locale that is not installed still says what its user reads: the
// codeset of "language_TERRITORY.codeset@modifier".
bool names_utf8_codeset(const char* locale) {
  if (locale == nullptr) return false;
  const char* dot = std::strchr(locale, '.');
  if (dot == nullptr) return false;
  const char* codeset = dot + 1;
  const char* at = std::strchr(codeset, '@');
  const std::size_t length =
      at != nullptr ? static_cast<std::size_t>(at - codeset) : std::strlen(codeset);
  return is_utf8_codeset(codeset, length);
}

}  // namespace

// Signals that end a run: SIGINT, SIGTERM and SIGHUP let the block being
// written, which ends at a line end, finish, and then end the run by
// themselves; between writes, or a second time, they end it at once. One
// the process inherited as ignored (nohup's SIGHUP, a background job's
// SIGINT) stays ignored; SIGPIPE keeps its default.
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t block_under_way = 0;
volatile sig_atomic_t held_signal = 0;  // 0, or the signal the block holds back

// Ends the process by the default action of `signal_number`, so that its
// parent sees it killed by that signal.
void end_by_signal(int signal_number) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  // A handler runs with its signal blocked.
  sigset_t own;
  sigemptyset(&own);
  sigaddset(&own, signal_number);
  sigprocmask(SIG_UNBLOCK, &own, nullptr);
  raise(signal_number);
}

void on_ending_signal(int signal_number) {
  if (block_under_way != 0 && held_signal == 0) {
    held_signal = signal_number;
    return;
  }
  end_by_signal(signal_number);
}

void hold_ending_signals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kEndingSignals) sigaddset(&action.sa_mask, signal_number);
  action.sa_flags = SA_RESTART;
  for (int signal_number : kEndingSignals) {
    struct sigaction inherited;
    if (sigaction(signal_number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
      continue;
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

// The stack the deepest walk needs. Under a limit of address space, the
// listing storage that the heap takes level by level could take the room
// the stack needs next, and the walk would die by SIGSEGV: the stack is
// grown to what the walk may use before the walk begins. Without such a
// limit nothing is touched, which would cost memory and time on every run.
namespace {

// A level of the walk takes 224 bytes of stack (clang, optimised) to 256
// (GCC) and 369 (GCC, unoptimised), and 560 to 736 under AddressSanitizer
// optimised, 1,605 unoptimised (clang); these leave room for other
// compilers and options.
constexpr std::size_t kStackPerLevel = kAddressSanitizer ? 2048 : 1024;
// Beside what is in use: half for what lies between this frame and the
// frame of the walk's first level, half for the growing function's own
// frame and the page the lowest byte falls in.
constexpr std::size_t kStackMargin = 64 * 1024;

std::size_t walk_stack = 0;

// Bytes of stack in use above `frame`: up to the program's name, which
// the system places at the very top, or else the environment.
std::size_t stack_used_above(const char* frame) {
  std::uintptr_t top = reinterpret_cast<std::uintptr_t>(frame);
#if defined(__linux__)
  top = std::max<std::uintptr_t>(top, getauxval(AT_EXECFN));
#else
  for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable)
    top = std::max(top, reinterpret_cast<std::uintptr_t>(*variable));
#endif
  return top - reinterpret_cast<std::uintptr_t>(frame);
}

bool address_space_holds(std::size_t bytes) {
  void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return false;
  munmap(area, bytes);
  return true;
}

// Grows the stack through `bytes` below this frame, a byte a page from
// the top down, so that the system maps it now. Never inlined and with
// volatile stores, it cannot be optimised away; the area is the frame's
// own, as stack-clash probes and the sanitizer want it.
[[gnu::noinline]] void grow_stack(std::size_t bytes, std::size_t page) {
  volatile char* area = static_cast<volatile char*>(__builtin_alloca(bytes));
  for (std::size_t end = bytes; end > 0; end = end > page ? end - page : 0) area[end - 1] = 0;
}

void make_sure_of_walk_stack() {
  const char* frame = static_cast<const char*>(__builtin_frame_address(0));
  std::size_t budget =
      static_cast<std::size_t>(kMaxOpenListings) * kStackPerLevel + kStackBelowDeepestLevel;
  rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::size_t taken = stack_used_above(frame) + kStackMargin;
    const rlim_t room = limit.rlim_cur > taken ? limit.rlim_cur - taken : 0;
    if (room < budget) budget = static_cast<std::size_t>(room);
  }
#if defined(RLIMIT_AS)
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    // What the address space cannot hold now, the stack could never grow
    // into: the walk gets what it holds.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t above_walk = kStackMargin / 2;
    while (budget >= page && !address_space_holds(budget + above_walk)) budget /= 2;
    if (budget < page) budget = 0;
    if (budget > 0) grow_stack(budget + above_walk, page);
  }
#endif
  walk_stack = budget;
}

}  // namespace

void start_platform() {
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    in_utf8 = codeset != nullptr && is_utf8_codeset(codeset, std::strlen(codeset));
  } else {
    in_utf8 = names_utf8_codeset(requested_locale());
  }
  raise_descriptor_limit();
  interactive_output = isatty(STDOUT_FILENO) != 0;
  hold_ending_signals();
  // A file-size limit fails the write (EFBIG), which ends the run with
  // -1 like a full disk, instead of killing it.
  signal(SIGXFSZ, SIG_IGN);
  make_sure_of_walk_stack();
}

std::size_t stack_for_walk() { return walk_stack; }

bool texts_in_utf8() { return in_utf8; }

OutputPace output_pace() {
  return interactive_output ? OutputPace::for_a_person : OutputPace::in_blocks;
}

std::int64_t milliseconds_now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

namespace {

// Bytes this run has written since its last line end (or since it began).
std::size_t past_line_end = 0;

void note_written(const char* bytes, std::size_t count) {
  for (std::size_t at = count; at > 0; --at) {
    if (bytes[at - 1] == '\n') {
      past_line_end = count - at;
      return;
    }
  }
  past_line_end += count;
}

// A write to a regular file that stopped short (a full disk, a file-size
// limit) leaves the file ending in half a line: it is cut back to the end
// of the run's last whole line. Only where the file ends with what this
// run wrote (its offset, appending or not, is just past that): bytes
// beyond, of a file written over in place, are not the run's to cut.
void take_back_half_line() {
  if (past_line_end == 0) return;
  struct stat status;
  if (fstat(STDOUT_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return;
  const off_t end = lseek(STDOUT_FILENO, 0, SEEK_CUR);
  const auto taken_back = static_cast<off_t>(past_line_end);
  if (end < taken_back || status.st_size != end) return;
  if (ftruncate(STDOUT_FILENO, end - taken_back) == 0) past_line_end = 0;
}

// The whole block, waiting while standard output takes no more.
bool write_block(const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(STDOUT_FILENO, bytes, length);
    if (written > 0) {
      note_written(bytes, static_cast<std::size_t>(written));
      bytes += written;
      length -= static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EAGAIN) {
      // Standard output left non-blocking by whoever opened it: wait
      // until it takes more.
      pollfd ready = {STDOUT_FILENO, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
    } else if (written == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool write_output(const char* bytes, std::size_t length) {
  block_under_way = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const bool written = write_block(bytes, length);
  if (!written) take_back_half_line();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  block_under_way = 0;
  // The block is out whole: a signal it held back ends the run now.
  if (held_signal != 0) end_by_signal(held_signal);
  return written;
}

bool drive_exists(int drive_number) {
  if (drive_number == 0 || drive_number == 3) return true;  // the current drive and C: "/"
  if (drive_number < 1 || drive_number > 26) return false;
  char directory[kMountDirectoryLength + 1];
  mount_directory(directory, static_cast<unsigned char>('a' + drive_number - 1));
  struct stat status;
  return stat(directory, &status) == 0 && S_ISDIR(status.st_mode);
}

std::size_t write_start_directory(const char* argument, char* working_path) {
  return write_start_as_given(argument, working_path);
}

Reply open_start_listing(Listing* listing, const char* working_path) {
  // "C:/data" is "/data", "C:data" is "data" here; "D:a" and "D:/a" are
  // both /mnt/d/a.
  const unsigned char letter = static_cast<unsigned char>(working_path[0]);
  const char* rest = working_path[0] != '\0' && working_path[1] != '\0'
                         ? working_path + 2
                         : working_path + std::strlen(working_path);
  const char* native_path = *rest != '\0' ? rest : ".";
  if (is_letter(letter) && (letter | 0x20) != 'c') {
    // The rest fits the slot, so the native path fits this.
    static char native[kMountDirectoryLength + 1 + kPathSlotSize];
    mount_directory(native, letter);
    native[kMountDirectoryLength] = '/';
    std::memcpy(native + kMountDirectoryLength + 1, rest, std::strlen(rest) + 1);
    native_path = native;
  }
  int fd = open(native_path, kListingFlags);
  // A start longer than the system's own limit is opened a name at a time.
  if (fd < 0 && errno == ENAMETOOLONG) fd = open_long_path(native_path);
  if (fd < 0) return {Call::asked, answer_of(errno)};
  return adopt(listing, nullptr, fd);
}

Reply open_entry_listing(Listing* listing, Listing* parent, const Entry& entry) {
  const int fd = openat(listing_fd(parent), entry.name, kListingFlags);
  if (fd < 0) return {Call::asked, answer_of(errno)};
  return adopt(listing, parent, fd);
}

Answer next_entry(Listing* listing, Entry* entry) {
  OpenDirectory* directory = directory_of(listing);
  entry->name = next_record(&directory->records, directory->fd, &entry->kind, &entry->serial);
  if (entry->name == nullptr) return errno == 0 ? Answer::done : answer_of(errno);
  entry->name_length = std::strlen(entry->name);
  entry->listed_name = entry->name;
  entry->listed_size = entry->name_length;
  entry->has_status = false;
  return Answer::done;
}

void close_listing(Listing* listing) {
  OpenDirectory* directory = directory_of(listing);
  end_records(&directory->records, directory->fd);
  directory->fd = -1;
}

namespace {

#if KIKAN_USE_GETDENTS_AND_STATX
// Whether statx is refused whatever it is asked: of an open directory
// itself, which no permission can keep from its holder. A sandbox does
// that to a call it does not know.
bool statx_refused_outright(int directory) {
  struct statx extended;
  return syscall(SYS_statx, directory, "", AT_EMPTY_PATH, STATX_TYPE, &extended) != 0 &&
         (errno == EPERM || errno == ENOSYS);
}

// The status of `name` in `directory` (with AT_EMPTY_PATH, of `directory`
// itself), with its birth time. A system without statx (ENOSYS), or one
// that refuses it outright, has no birth time to give: from then on the
// plain status is read, and the change time stands in. Any other failure
// is the entry's own.
Answer read_status(int directory, const char* name, int flags, FileStatus* status) {
  static bool statx_missing = false;
  if (!statx_missing) {
    if (read_extended_status(directory, name, flags, status)) return Answer::done;
    const int error = errno;
    if (error != ENOSYS && !(error == EPERM && statx_refused_outright(directory)))
      return answer_of(error);
    statx_missing = true;
  }
  return read_plain_status(directory, name, flags, status) ? Answer::done : answer_of(errno);
}
#else
Answer read_status(int directory, const char* name, int flags, FileStatus* status) {
  return read_plain_status(directory, name, flags, status) ? Answer::done : answer_of(errno);
}
#endif

}  // namespace

Answer read_entry_status(Listing* parent, const Entry& entry, FileStatus* status) {
  return read_status(listing_fd(parent), entry.name, 0, status);
}

#if defined(O_PATH)
// A handle on the path alone ties the status and the second try to one
// object, whatever the name comes to name meanwhile.
Answer hold_entry(Listing* parent, const Entry& entry, Held* held, FileStatus* status) {
  const int fd = openat(listing_fd(parent), entry.name, O_PATH | O_CLOEXEC);
  if (fd < 0) return answer_of(errno);
  const Answer answer = read_status(fd, "", AT_EMPTY_PATH, status);
  if (answer != Answer::done) {
    close(fd);
    return answer;
  }
  held->handle = fd;
  return Answer::done;
}

Reply open_held_listing(Listing* listing, Listing* parent, Held* held) {
  const int fd = openat(static_cast<int>(held->handle), ".", kListingFlags);
  const int error = errno;
  release_held(held);
  if (fd < 0) return {Call::asked, answer_of(error)};
  return adopt(listing, parent, fd);
}

void release_held(Held* held) { close(static_cast<int>(held->handle)); }
#else
// Without a handle on a path alone, the object held is known again by
// name: the status counts only when its serial number is the one the
// listing gave, or, once the name names another object, the one the read
// before found; a name that will not stay is read a few times.
constexpr int kReadsByName = 3;

Answer hold_entry(Listing* parent, const Entry& entry, Held* held, FileStatus* status) {
  std::uint64_t expected = entry.serial;
  for (int read = 0; read < kReadsByName; ++read) {
    std::uint64_t found = 0;
    if (!read_plain_status(listing_fd(parent), entry.name, 0, status, &found))
      return answer_of(errno);
    if (expected == 0 || found == expected) {
      held->handle = reinterpret_cast<std::intptr_t>(entry.name);
      held->serial = found;
      return Answer::done;
    }
    expected = found;
  }
  return Answer::fault;  // a name that will not stay
}

Reply open_held_listing(Listing* listing, Listing* parent, Held* held) {
  const int fd =
      openat(listing_fd(parent), reinterpret_cast<const char*>(held->handle), kListingFlags);
  if (fd < 0) return {Call::asked, answer_of(errno)};
  struct stat status;
  if (fstat(fd, &status) == 0 && static_cast<std::uint64_t>(status.st_ino) != held->serial) {
    close(fd);
    return {Call::asked, Answer::fault};  // another object than the one held
  }
  return adopt(listing, parent, fd);
}

void release_held(Held*) {}
#endif

Answer read_entry_link(Listing* parent, const Entry& entry, bool* link) {
  struct stat status;
  if (fstatat(listing_fd(parent), entry.name, &status, AT_SYMLINK_NOFOLLOW) != 0)
    return answer_of(errno);
  *link = S_ISLNK(status.st_mode);
  return Answer::done;
}

Answer read_listing_mount(const Listing* listing, std::uint64_t* mount) {
#if KIKAN_USE_GETDENTS_AND_STATX && defined(STATX_MNT_ID)
  struct statx extended;
  if (syscall(SYS_statx, listing_fd(listing), "", AT_EMPTY_PATH, STATX_MNT_ID, &extended) != 0)
    return answer_of(errno);
  if ((extended.stx_mask & STATX_MNT_ID) == 0) return Answer::not_supported;
  *mount = extended.stx_mnt_id;
  return Answer::done;
#else
  // The plain status names no mount.
  (void)listing;
  (void)mount;
  return Answer::not_supported;
#endif
}
