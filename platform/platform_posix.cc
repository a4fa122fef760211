// POSIX platform layer. Drive letters map onto the file system: C and the
// current drive (@, `) are the root, any other letter x is /mnt/x. Every
// directory below the start is opened, and every entry's status read,
// relative to its parent's open descriptor, so no path is resolved twice
// and no path length limit of the system applies below the start.
//
// On Linux, the kernel's virtual file systems (proc, sysfs and their kin)
// link their objects to each other without end. Below a start on an
// ordinary file system they are passed over; a start on one is walked
// without following its links to directories.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/platform.h"

namespace {

bool utf8_texts = false;

constexpr int kListingFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

bool lacks_resources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

// What a failed open says of the entry. One that is gone has vanished
// since it was listed (or is a dangling link): it is no directory that
// cannot be listed.
OpenResult open_failure(int error) {
  if (lacks_resources(error)) return OpenResult::no_resources;
  return error == ENOENT ? OpenResult::passed_over : OpenResult::not_listable;
}

#if defined(__linux__)
// Directories are read with getdents64 into buffers of our own: no
// allocation per directory, and none of the calls fdopendir makes to
// check the descriptor the walk has just opened as a directory.
struct Stream {
  int fd;
  std::size_t next;  // offset of the next record in `records`
  std::size_t end;   // bytes of records read
  DirectoryId id;    // {0, 0} when it could not be read
  bool on_virtual_file_system;
  alignas(dirent64) char records[16384];
};

// One stream per level the walk can hold open; untouched pages of the
// buffers cost no memory.
Stream streams[kMaxOpenListings];
Stream* free_streams[kMaxOpenListings];
std::size_t free_count = 0;
bool streams_ready = false;

Stream* stream_of(const Listing* listing) { return static_cast<Stream*>(listing->handle); }

int listing_fd(const Listing* listing) { return stream_of(listing)->fd; }

// Takes over `fd` (or the failure that left it negative) as a listing,
// with its identity: the walk asks for it of every directory it opens.
OpenResult adopt(Listing* listing, int fd) {
  if (fd < 0) return open_failure(errno);
  if (!streams_ready) {
    for (Stream& stream : streams) free_streams[free_count++] = &stream;
    streams_ready = true;
  }
  if (free_count == 0) {
    close(fd);
    return OpenResult::no_resources;
  }
  Stream* stream = free_streams[--free_count];
  stream->fd = fd;
  stream->next = 0;
  stream->end = 0;
  struct stat status;
  if (fstat(fd, &status) == 0) {
    stream->id = {static_cast<std::uint64_t>(status.st_dev),
                  static_cast<std::uint64_t>(status.st_ino)};
  } else {
    stream->id = {0, 0};
  }
  stream->on_virtual_file_system = false;
  listing->handle = stream;
  return OpenResult::opened;
}

bool is_virtual_file_system(int fd) {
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
}

// Set by the start: whether the walk began on a virtual file system.
bool start_is_virtual = false;

bool is_link_to_directory(int directory, const char* name) {
  struct stat status;
  return fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode) &&
         fstatat(directory, name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}
#else
DIR* dir_of(const Listing* listing) { return static_cast<DIR*>(listing->handle); }

int listing_fd(const Listing* listing) { return dirfd(dir_of(listing)); }

// Takes over `fd` (or the failure that left it negative) as a listing.
OpenResult adopt(Listing* listing, int fd) {
  if (fd < 0) return open_failure(errno);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    close(fd);
    return lacks_resources(error) ? OpenResult::no_resources : OpenResult::not_listable;
  }
  listing->handle = dir;
  return OpenResult::opened;
}
#endif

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

void raise_descriptor_limit() {
  // Each level of the walk holds a listing open; a deep tree needs more
  // than the usual soft limit of 1024.
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    limit.rlim_cur = 65536;  // a system whose hard limit is "unlimited" refuses that value
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

bool is_letter(unsigned char byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

// The directory standing for drive `letter` other than C.
void mount_directory(char* out, unsigned char letter) {
  std::memcpy(out, "/mnt/x", 7);
  out[5] = static_cast<char>(letter | 0x20);  // lower case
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

void start_platform() {
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8_texts = codeset != nullptr && is_utf8_codeset(codeset, std::strlen(codeset));
  } else {
    utf8_texts = names_utf8_codeset(requested_locale());
  }
  raise_descriptor_limit();
  // Results are written in large blocks; a terminal still sees each line.
  if (isatty(STDOUT_FILENO) == 0) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 18);
}

bool texts_in_utf8() { return utf8_texts; }

bool drive_exists(int drive_number) {
  if (drive_number == 0 || drive_number == 3) return true;  // the current drive and C: "/"
  if (drive_number < 1 || drive_number > 26) return false;
  char directory[8];
  mount_directory(directory, static_cast<unsigned char>('a' + drive_number - 1));
  struct stat status;
  return stat(directory, &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_lead_byte(unsigned char) { return false; }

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
  OpenResult result;
  if (!is_letter(letter) || (letter | 0x20) == 'c') {
    result = adopt(listing, open(*rest != '\0' ? rest : ".", kListingFlags));
  } else {
    static char native[kPathSlotSize + 8];
    mount_directory(native, letter);
    const std::size_t rest_length = std::strlen(rest);
    if (6 + 1 + rest_length >= sizeof native) return OpenResult::not_listable;
    native[6] = '/';
    std::memcpy(native + 7, rest, rest_length + 1);
    result = adopt(listing, open(native, kListingFlags));
  }
#if defined(__linux__)
  if (result == OpenResult::opened) {
    start_is_virtual = is_virtual_file_system(listing_fd(listing));
    stream_of(listing)->on_virtual_file_system = start_is_virtual;
  }
#endif
  return result;
}

#if defined(__linux__)
OpenResult open_child_listing(Listing* listing, Listing* parent, const char* name, const char*) {
  const Stream* above = stream_of(parent);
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
  const OpenResult result = adopt(listing, fd);
  if (result != OpenResult::opened) return result;

  // Only a change of device can be a change of file system.
  Stream* stream = stream_of(listing);
  const bool same_device =
      stream->id.device == above->id.device && (stream->id.device != 0 || stream->id.inode != 0);
  stream->on_virtual_file_system =
      same_device ? above->on_virtual_file_system : is_virtual_file_system(stream->fd);
  if (stream->on_virtual_file_system && !start_is_virtual) {
    close_listing(listing);
    return OpenResult::passed_over;
  }
  return result;
}
#else
OpenResult open_child_listing(Listing* listing, Listing* parent, const char* name, const char*) {
  return adopt(listing, openat(listing_fd(parent), name, kListingFlags));
}
#endif

#if defined(__linux__)
const char* next_entry(Listing* listing, EntryKind* kind) {
  Stream* stream = stream_of(listing);
  if (stream->next >= stream->end) {
    // A listing that fails midway ends there, like one that is complete.
    const long got = syscall(SYS_getdents64, stream->fd, stream->records, sizeof stream->records);
    if (got <= 0) return nullptr;
    stream->next = 0;
    stream->end = static_cast<std::size_t>(got);
  }
  char* record = stream->records + stream->next;
  unsigned short record_length;
  std::memcpy(&record_length, record + offsetof(dirent64, d_reclen), sizeof record_length);
  stream->next += record_length;
  *kind = kind_of(static_cast<unsigned char>(record[offsetof(dirent64, d_type)]));
  return record + offsetof(dirent64, d_name);
}

void close_listing(Listing* listing) {
  Stream* stream = stream_of(listing);
  close(stream->fd);
  free_streams[free_count++] = stream;
  listing->handle = nullptr;
}
#else
const char* next_entry(Listing* listing, EntryKind* kind) {
  // A listing that fails midway ends there, like one that is complete.
  const dirent* entry = readdir(dir_of(listing));
  if (entry == nullptr) return nullptr;
  *kind = kind_of(entry->d_type);
  return entry->d_name;
}

void close_listing(Listing* listing) {
  closedir(dir_of(listing));
  listing->handle = nullptr;
}
#endif

#if defined(__linux__)
bool listing_identity(Listing* listing, DirectoryId* id) {
  const Stream* stream = stream_of(listing);
  if (stream->id.device == 0 && stream->id.inode == 0) return false;
  *id = stream->id;
  return true;
}
#else
bool listing_identity(Listing* listing, DirectoryId* id) {
  struct stat status;
  if (fstat(listing_fd(listing), &status) != 0) return false;
  id->device = static_cast<std::uint64_t>(status.st_dev);
  id->inode = static_cast<std::uint64_t>(status.st_ino);
  return true;
}
#endif

bool read_entry_status(Listing* parent, const char* name, const char*, FileStatus* status) {
  const int directory = listing_fd(parent);
#if defined(STATX_BTIME)
  // One call gives the birth time too, where the file system keeps it.
  static bool statx_missing = false;
  if (!statx_missing) {
    struct statx extended;
    const unsigned mask = STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME;
    if (statx(directory, name, AT_NO_AUTOMOUNT, mask, &extended) == 0) {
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
    // An old kernel, or a sandbox that refuses the call: plain status from
    // now on.
    if (errno != ENOSYS && errno != EPERM) return false;
    statx_missing = true;
  }
#endif
  struct stat plain;
  if (fstatat(directory, name, &plain, 0) != 0) return false;
  // Nanoseconds are never negative, so whole seconds already round
  // toward the past.
  status->size = static_cast<std::int64_t>(plain.st_size);
  status->access_time = plain.st_atime;
  status->modify_time = plain.st_mtime;
  status->creation_time = plain.st_ctime;
  return true;
}
