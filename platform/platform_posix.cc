// POSIX platform layer. Drive letters map onto the file system: C and the
// current drive (@, `) are the root, any other letter x is /mnt/x. Every
// directory below the start is opened, and every entry's status read,
// relative to its parent's open descriptor, so no path is resolved twice
// and no path length limit of the system applies below the start.
//
// The kernel's virtual file systems (proc, sysfs and their kin) link their
// objects to each other without end. Below a start on an ordinary file
// system they are passed over; a start on one is walked without following
// its links to directories.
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

bool lacks_resources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

// What a failed open says of the entry. Only a refusal says it is there;
// ENOTDIR, ELOOP and the rest may be a name that is changing, which the
// walk settles by the entry's status.
OpenResult open_failure(int error) {
  if (lacks_resources(error)) return OpenResult::no_resources;
  if (error == ENOENT) return OpenResult::gone;
  if (error == EACCES || error == EPERM) return OpenResult::refused;
  return OpenResult::failed;
}

// What a failed open of the start says: no directory there (missing, a
// file, a dangling link or a link loop) and a refusal leave nothing to
// walk; anything else (an I/O error, an interrupted call) is a fault.
OpenResult start_failure(int error) {
  if (error == ENOTDIR || error == ELOOP) return OpenResult::gone;
  return open_failure(error);
}

// Whether a status that could not be read, with `error`, says there is
// nothing to list: the entry is gone (a dangling link too), may not be
// looked at, or is a link that loops. Anything else loses the entry.
bool names_nothing_to_list(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EACCES || error == EPERM;
}

StatusRead status_failure(int error) {
  return names_nothing_to_list(error) ? StatusRead::passed_over : StatusRead::lost;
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

// The next record's name and kind; nullptr at the end, or with errno set
// when the listing broke off.
const char* next_record(Records* records, int fd, EntryKind* kind) {
  if (records->next >= records->end) {
    const long got = syscall(SYS_getdents64, fd, records->bytes, sizeof records->bytes);
    // A directory removed while it is listed has no entries left to give
    // (only an empty one can be removed): its listing ends there.
    if (got <= 0) {
      if (got == 0 || errno == ENOENT) errno = 0;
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

// The next record's name and kind; nullptr at the end, or with errno set
// when the listing broke off.
const char* next_record(Records* records, int, EntryKind* kind) {
  errno = 0;
  const dirent* entry = readdir(records->dir);
  if (entry == nullptr) return nullptr;
  *kind = kind_of(entry->d_type);
  return entry->d_name;
}

void end_records(Records* records, int) { closedir(records->dir); }
#endif

bool read_plain_status(int directory, const char* name, int flags, FileStatus* status) {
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
  return true;
}

bool is_virtual_file_system(int fd) {
#if defined(__linux__)
  struct statfs system;
  if (fstatfs(fd, &system) != 0) return false;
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
      return true;
    default:
      return false;
  }
#else
  // Only Linux's are known to cross-link without end.
  (void)fd;
  return false;
#endif
}

// What a level's slot holds on this platform.
struct OpenDirectory {
  int fd;
  bool on_virtual_file_system;
  Records records;
};

// Set by the start: whether the walk began on a virtual file system.
bool start_is_virtual = false;

OpenDirectory* directory_of(const Listing* listing) {
  return static_cast<OpenDirectory*>(listing->storage);
}

int listing_fd(const Listing* listing) { return directory_of(listing)->fd; }

// Takes over `fd`, an open directory, as the listing of `listing`'s slot,
// with its identity: the walk asks for it of every directory it opens.
// The slot's storage is made the first time.
OpenResult adopt(Listing* listing, int fd) {
  if (listing->storage == nullptr) listing->storage = std::malloc(sizeof(OpenDirectory));
  OpenDirectory* directory = directory_of(listing);
  if (directory == nullptr || !start_records(&directory->records, fd)) {
    const int error = directory == nullptr ? ENOMEM : errno;
    close(fd);
    return lacks_resources(error) ? OpenResult::no_resources : OpenResult::failed;
  }
  directory->fd = fd;
  // The identity is read at every open, which needs its device.
  read_listing_identity(listing);
  directory->on_virtual_file_system = false;
  listing->reached_through_link = false;  // every directory may loop here
  return OpenResult::opened;
}

// Takes over `fd`, opened below the directory of `above`, unless it is on
// a virtual file system the walk leaves alone.
OpenResult admit(Listing* listing, const Listing* parent, int fd) {
  const OpenDirectory* above = directory_of(parent);
  const OpenResult result = adopt(listing, fd);
  if (result != OpenResult::opened) return result;
  // Only a change of device can be a change of file system.
  OpenDirectory* directory = directory_of(listing);
  const bool same_device =
      listing->identity_known && parent->identity_known && listing->id.device == parent->id.device;
  directory->on_virtual_file_system =
      same_device ? above->on_virtual_file_system : is_virtual_file_system(directory->fd);
  if (directory->on_virtual_file_system && !start_is_virtual) {
    close_listing(listing);
    return OpenResult::passed_over;
  }
  return result;
}

bool is_link_to_directory(int directory, const char* name) {
  struct stat status;
  return fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode) &&
         fstatat(directory, name, &status, 0) == 0 && S_ISDIR(status.st_mode);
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

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// A level of the walk takes 224 bytes of stack (GCC, optimised or not) to
// 272 (clang), and 368 to 832 under AddressSanitizer; these leave room
// for other compilers and options.
constexpr std::size_t kStackPerLevel = kSanitized ? 2048 : 1024;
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

OpenResult open_start_listing(Listing* listing, const char* working_path) {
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
  if (fd < 0) return start_failure(errno);
  const OpenResult result = adopt(listing, fd);
  if (result == OpenResult::opened) {
    start_is_virtual = is_virtual_file_system(listing_fd(listing));
    directory_of(listing)->on_virtual_file_system = start_is_virtual;
  }
  return result;
}

OpenResult open_entry_listing(Listing* listing, Listing* parent, const Entry& entry) {
  const OpenDirectory* above = directory_of(parent);
  const char* name = entry.name;
  // On a virtual file system, links are not followed into directories.
  const int flags = above->on_virtual_file_system ? kListingFlags | O_NOFOLLOW : kListingFlags;
  const int fd = openat(above->fd, name, flags);
  if (fd < 0) {
    const int error = errno;
    if (above->on_virtual_file_system && (error == ENOTDIR || error == ELOOP) &&
        is_link_to_directory(above->fd, name))
      return OpenResult::passed_over;
    return open_failure(error);
  }
  return admit(listing, parent, fd);
}

ListingStep next_entry(Listing* listing, Entry* entry) {
  OpenDirectory* directory = directory_of(listing);
  const char* name = next_record(&directory->records, directory->fd, &entry->kind);
  if (name == nullptr) return errno == 0 ? ListingStep::end : ListingStep::failed;
  entry->name = name;
  entry->name_length = std::strlen(name);
  entry->has_status = false;
  return ListingStep::entry;
}

void close_listing(Listing* listing) {
  OpenDirectory* directory = directory_of(listing);
  end_records(&directory->records, directory->fd);
  directory->fd = -1;
}

void read_listing_identity(Listing* listing) {
  struct stat status;
  listing->identity_read = true;
  // An open descriptor holds its directory, gone from the tree or not.
  listing->directory_gone = false;
  listing->identity_known = fstat(listing_fd(listing), &status) == 0;
  listing->id = {};
  if (listing->identity_known)
    listing->id = {static_cast<std::uint64_t>(status.st_dev),
                   static_cast<std::uint64_t>(status.st_ino)};
}

namespace {

#if KIKAN_USE_GETDENTS_AND_STATX
// The status of `name` in `directory` (with AT_EMPTY_PATH, of `directory`
// itself). Only a system without statx stops the asking; any other
// failure (a sandbox's refusal, a link into another process's files)
// falls back for this entry alone.
bool read_status(int directory, const char* name, int flags, FileStatus* status) {
  static bool statx_missing = false;
  if (!statx_missing) {
    if (read_extended_status(directory, name, flags, status)) return true;
    if (errno == ENOSYS) statx_missing = true;
  }
  return read_plain_status(directory, name, flags, status);
}
#else
bool read_status(int directory, const char* name, int flags, FileStatus* status) {
  return read_plain_status(directory, name, flags, status);
}
#endif

// What a status that could not be read, or a path that could not be held,
// with `error`, makes of a refused entry.
OpenResult unsettled(int error) {
  if (lacks_resources(error)) return OpenResult::no_resources;
  return names_nothing_to_list(error) ? OpenResult::gone : OpenResult::failed;
}

}  // namespace

StatusRead read_entry_status(Listing* parent, const Entry& entry, FileStatus* status) {
  if (read_status(listing_fd(parent), entry.name, 0, status)) return StatusRead::read;
  return status_failure(errno);
}

OpenResult reopen_refused(Listing* listing, Listing* parent, const Entry& entry,
                          FileStatus* status) {
  const OpenDirectory* above = directory_of(parent);
  const int no_follow = above->on_virtual_file_system ? O_NOFOLLOW : 0;
#if KIKAN_USE_GETDENTS_AND_STATX
  // A handle on the path alone ties the status and the second try to one
  // object: whatever the name comes to name meanwhile, a directory is
  // dated only by the object that refused it.
  const int held = openat(above->fd, entry.name, O_PATH | O_CLOEXEC | no_follow);
  if (held < 0) return unsettled(errno);
  const char* const name = "";
  const int status_flags = AT_EMPTY_PATH;
  const char* const again = ".";
#else
  // Without such a handle, the status is read by name after the refusal:
  // refused again, a directory is dated from that status.
  const int held = above->fd;
  const char* const name = entry.name;
  const int status_flags = 0;
  const char* const again = entry.name;
#endif
  OpenResult result = OpenResult::refused;  // a file by now: dated as the file it is
  int fd = -1;
  if (!read_status(held, name, status_flags, status)) {
    result = unsettled(errno);
  } else if (status->directory) {
    fd = openat(held, again, kListingFlags | no_follow);
    if (fd < 0) result = open_failure(errno);
  }
  if (held != above->fd) close(held);
  return fd < 0 ? result : admit(listing, parent, fd);
}
