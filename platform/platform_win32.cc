// Windows platform layer, on the ANSI file API: paths are bytes of the
// ANSI code page (932 on a Japanese system) end to end, as the user typed
// them and as the listing gives them. A listing returns each entry's
// attributes, size and times with its name, and they serve as the entry's
// status, so a file costs no call beyond the listing itself; only reparse
// points (symbolic links, junctions, mount points) are opened, to follow
// them.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "search/separator.h"

#if defined(__MINGW32__)
// The MinGW runtime would otherwise expand wildcards in the arguments
// before the tool sees them; the Microsoft one does not.
extern "C" {
int _dowildcard = 0;
}
#endif

namespace {

bool utf8_texts = false;

struct Finder {
  HANDLE find;           // INVALID_HANDLE_VALUE for a directory with no entries at all
  bool first_pending;    // the entry the search opened with is not handed out yet
  WIN32_FIND_DATAA entry;  // the entry last handed out
  DirectoryId id;
  bool has_id;
};

// One finder per level the walk can hold open.
Finder finders[kMaxOpenListings];
Finder* free_finders[kMaxOpenListings];
int free_count = 0;
bool finders_ready = false;

Finder* finder_of(const Listing* listing) { return static_cast<Finder*>(listing->handle); }

bool lacks_resources(DWORD error) {
  return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ||
         error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_NO_SYSTEM_RESOURCES;
}

// FILETIME counts 100 ns from 1601-01-01 UTC. The offset to 1970 is whole
// seconds, so dividing first floors toward the past and cannot overflow.
std::int64_t seconds_since_1970(const FILETIME& time) {
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
}

std::int64_t size_of(DWORD high, DWORD low) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

// What the system knows of the object a path names, following reparse
// points; directories too.
bool read_information(const char* path, BY_HANDLE_FILE_INFORMATION* information) {
  const HANDLE handle =
      CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(handle, information) != 0;
  CloseHandle(handle);
  return known;
}

bool read_identity(const char* path, DirectoryId* id) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!read_information(path, &information)) return false;
  id->device = information.dwVolumeSerialNumber;
  id->inode = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
              information.nFileIndexLow;
  return true;
}

HANDLE find_first(const char* pattern, WIN32_FIND_DATAA* entry) {
  // The basic level skips the 8.3 names the tool never reads; large
  // fetches cut round trips on big directories and network shares.
  HANDLE find = FindFirstFileExA(pattern, FindExInfoBasic, entry, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
    find = FindFirstFileA(pattern, entry);  // a system older than Windows 7
  return find;
}

OpenResult open_listing(Listing* listing, const char* path) {
  char pattern[kPathSlotSize + 8];
  std::size_t length = std::strlen(path);
  if (length >= kPathSlotSize) return OpenResult::not_listable;
  std::memcpy(pattern, path, length);
  if (needs_separator(path, length, kSeparator, is_lead_byte)) pattern[length++] = kSeparator;
  std::memcpy(pattern + length, "*.*", 4);

  if (!finders_ready) {
    for (Finder& finder : finders) free_finders[free_count++] = &finder;
    finders_ready = true;
  }
  if (free_count == 0) return OpenResult::no_resources;
  Finder* finder = free_finders[free_count - 1];

  finder->find = find_first(pattern, &finder->entry);
  finder->first_pending = finder->find != INVALID_HANDLE_VALUE;
  if (finder->find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (lacks_resources(error)) return OpenResult::no_resources;
    // Only a directory with no entries at all (a drive's empty root)
    // finds nothing; anything else that fails cannot be listed.
    const DWORD attributes = GetFileAttributesA(path);
    if (error != ERROR_FILE_NOT_FOUND || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return OpenResult::not_listable;
  }
  finder->has_id = read_identity(path, &finder->id);
  --free_count;
  listing->handle = finder;
  return OpenResult::opened;
}

}  // namespace

void start_platform() {
  // Text mode: every "\n" leaves as CR LF.
  _setmode(_fileno(stdout), _O_TEXT);
  utf8_texts = GetConsoleOutputCP() == CP_UTF8;
  // Results are written in large blocks; a console still sees each line.
  if (_isatty(_fileno(stdout)) == 0) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

bool texts_in_utf8() { return utf8_texts; }

bool drive_exists(int drive_number) {
  DWORD sectors, bytes, free_clusters, clusters;
  if (drive_number == 0) return GetDiskFreeSpaceA(nullptr, &sectors, &bytes, &free_clusters,
                                                  &clusters) != 0;
  const char root[4] = {static_cast<char>((drive_number + 64) & 0xFF), ':', '\\', '\0'};
  return GetDiskFreeSpaceA(root, &sectors, &bytes, &free_clusters, &clusters) != 0;
}

bool is_lead_byte(unsigned char byte) { return IsDBCSLeadByte(byte) != 0; }

OpenResult open_start_listing(Listing* listing, const char* working_path) {
  return open_listing(listing, working_path);
}

OpenResult open_child_listing(Listing* listing, Listing*, const char*, const char* path) {
  return open_listing(listing, path);
}

const char* next_entry(Listing* listing, EntryKind* kind) {
  Finder* finder = finder_of(listing);
  if (finder->first_pending) {
    finder->first_pending = false;
  } else if (finder->find == INVALID_HANDLE_VALUE || FindNextFileA(finder->find, &finder->entry) == 0) {
    return nullptr;  // the end, or a listing that failed midway
  }
  const DWORD attributes = finder->entry.dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *kind = EntryKind::link;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *kind = EntryKind::directory;
  } else {
    *kind = EntryKind::other;
  }
  return finder->entry.cFileName;
}

void close_listing(Listing* listing) {
  Finder* finder = finder_of(listing);
  if (finder->find != INVALID_HANDLE_VALUE) FindClose(finder->find);
  free_finders[free_count++] = finder;
  listing->handle = nullptr;
}

bool listing_identity(Listing* listing, DirectoryId* id) {
  const Finder* finder = finder_of(listing);
  if (!finder->has_id) return false;
  *id = finder->id;
  return true;
}

bool read_entry_status(Listing* parent, const char*, const char* path, FileStatus* status) {
  const WIN32_FIND_DATAA& entry = finder_of(parent)->entry;
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    status->size = size_of(entry.nFileSizeHigh, entry.nFileSizeLow);
    status->access_time = seconds_since_1970(entry.ftLastAccessTime);
    status->modify_time = seconds_since_1970(entry.ftLastWriteTime);
    status->creation_time = seconds_since_1970(entry.ftCreationTime);
    return true;
  }
  // The listing describes the link itself; its target has the status.
  BY_HANDLE_FILE_INFORMATION information;
  if (!read_information(path, &information)) return false;
  status->size = size_of(information.nFileSizeHigh, information.nFileSizeLow);
  status->access_time = seconds_since_1970(information.ftLastAccessTime);
  status->modify_time = seconds_since_1970(information.ftLastWriteTime);
  status->creation_time = seconds_since_1970(information.ftCreationTime);
  return true;
}
