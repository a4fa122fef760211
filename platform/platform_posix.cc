// POSIX platform layer. Drive letters map onto the file system: C and the
// current drive (@, `) are the root, any other letter x is /mnt/x. Every
// directory below the start is opened, and every entry's status read,
// relative to its parent's open descriptor, so no path is resolved twice
// and no path length limit of the system applies below the start.
#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace {

bool utf8_texts = false;

constexpr int kListingFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

bool lacks_resources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

#if defined(__linux__)
// Directories are read with getdents64 into buffers of our own: no
// allocation per directory, and none of the calls fdopendir makes to
// check the descriptor the walk has just opened as a directory.
struct Stream {
  int fd;
  std::size_t next;  // offset of the next record in `records`
  std::size_t end;   // bytes of records read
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

// Takes over `fd` (or the failure that left it negative) as a listing.
OpenResult adopt(Listing* listing, int fd) {
  if (fd < 0) return lacks_resources(errno) ? OpenResult::no_resources : OpenResult::not_listable;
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
  listing->handle = stream;
  return OpenResult::opened;
}
#else
DIR* dir_of(const Listing* listing) { return static_cast<DIR*>(listing->handle); }

int listing_fd(const Listing* listing) { return dirfd(dir_of(listing)); }

// Takes over `fd` (or the failure that left it negative) as a listing.
OpenResult adopt(Listing* listing, int fd) {
  if (fd < 0) return lacks_resources(errno) ? OpenResult::no_resources : OpenResult::not_listable;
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

}  // namespace

void start_platform() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  utf8_texts =
      codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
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

OpenResult open_start_listing(Listing* listing, const char* working_path) {
  // "C:/data" is "/data", "C:data" is "data" here; "D:a" and "D:/a" are
  // both /mnt/d/a.
  const unsigned char letter = static_cast<unsigned char>(working_path[0]);
  const char* rest = working_path[0] != '\0' && working_path[1] != '\0'
                         ? working_path + 2
                         : working_path + std::strlen(working_path);
  if (!is_letter(letter) || (letter | 0x20) == 'c')
    return adopt(listing, open(*rest != '\0' ? rest : ".", kListingFlags));

  static char native[kPathSlotSize + 8];
  mount_directory(native, letter);
  const std::size_t rest_length = std::strlen(rest);
  if (6 + 1 + rest_length >= sizeof native) return OpenResult::not_listable;
  native[6] = '/';
  std::memcpy(native + 7, rest, rest_length + 1);
  return adopt(listing, open(native, kListingFlags));
}

OpenResult open_child_listing(Listing* listing, Listing* parent, const char* name, const char*) {
  return adopt(listing, openat(listing_fd(parent), name, kListingFlags));
}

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

bool listing_identity(Listing* listing, DirectoryId* id) {
  struct stat status;
  if (fstat(listing_fd(listing), &status) != 0) return false;
  id->device = static_cast<std::uint64_t>(status.st_dev);
  id->inode = static_cast<std::uint64_t>(status.st_ino);
  return true;
}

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
      status->creation_time = (extended.stx_mask & STATX_BTIME) != 0 ? extended.stx_btime.tv_sec
                                                                     : extended.stx_ctime.tv_sec;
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
