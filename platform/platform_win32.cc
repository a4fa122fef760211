// Windows platform layer, on the wide file API. The walk works on paths as
// they are written (the ANSI code page, or UTF-8 on a UTF-8 console); this
// layer keeps beside them the native UTF-16 path of the directory under
// work, "\\?\" and the full path, so every name arrives exactly and no
// MAX_PATH limit applies. Names are converted for the working path with no
// best fit: a character the output cannot hold becomes "?", never a
// look-alike that names another file.
//
// A listing returns each entry's attributes, size and times with its name,
// and they serve as the entry's status, so a file costs no call beyond the
// listing itself; only reparse points (symbolic links, junctions, mount
// points) are opened, to follow them.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// Needs what windows.h declares.
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>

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

bool utf8_output = false;
bool interactive_output = false;

// The longest path Windows knows, in UTF-16 units.
constexpr std::size_t kNativeCapacity = 32767;
// A name of up to MAX_PATH - 1 units, each at most three bytes as written.
constexpr std::size_t kNameCapacity = MAX_PATH * 3 + 1;

// The native path of the directory under work and, past it, of the entry
// being opened. Each level writes only past its own directory's length,
// so the prefix of every directory above stays intact.
wchar_t native[kNativeCapacity + 1];

struct Finder {
  HANDLE find;                // INVALID_HANDLE_VALUE for a directory with no entries at all
  bool first_pending;         // the entry the search opened with is not handed out yet
  WIN32_FIND_DATAW entry;     // the entry last handed out
  char name[kNameCapacity];   // its name as written
  std::size_t native_length;  // of this directory's native path
  DirectoryId id;
  bool has_id;
};

// One finder per level the walk can hold open.
Finder finders[kMaxOpenListings];
Finder* free_finders[kMaxOpenListings];
int free_count = 0;
bool finders_ready = false;

// The start directory as the command line gave it, and the length of
// what it was written as in the working path.
wchar_t start_wide[kNativeCapacity + 1];
std::size_t start_written_length = 0;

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

// Writes `wide` (terminated) as paths are written, terminated, into `out`
// of `capacity` bytes. Returns the length, or 0 when it does not fit.
std::size_t write_as_output(const wchar_t* wide, char* out, std::size_t capacity) {
  std::size_t length = 0;
  for (const wchar_t* unit = wide; *unit != L'\0'; ++unit) {
    char bytes[4];
    std::size_t count = 1;
    std::uint32_t code = *unit;
    // A pair of surrogates is one character; half a pair names none.
    if (code >= 0xD800 && code <= 0xDBFF && unit[1] >= 0xDC00 && unit[1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (unit[1] - 0xDC00);
      ++unit;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = '?';
    }
    if (code < 0x80) {
      bytes[0] = static_cast<char>(code);
    } else if (!utf8_output) {
      // The code page decides; best fit would turn "é" into "e" and "¥"
      // into the separator. No ANSI code page holds a character past the
      // first plane.
      BOOL defaulted = FALSE;
      const int written = code < 0x10000
                              ? WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, unit, 1, bytes,
                                                    sizeof bytes, "?", &defaulted)
                              : 0;
      if (written > 0) {
        count = static_cast<std::size_t>(written);
      } else {
        bytes[0] = '?';
      }
    } else if (code < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (code >> 6));
      bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
      count = 2;
    } else if (code < 0x10000) {
      bytes[0] = static_cast<char>(0xE0 | (code >> 12));
      bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
      count = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | (code >> 18));
      bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
      count = 4;
    }
    if (length + count >= capacity) return 0;
    std::memcpy(out + length, bytes, count);
    length += count;
  }
  out[length] = '\0';
  return length;
}

// Appends "\" (unless the path already ends in one) and `name` to the
// native path of `length` units. Returns the new length, or 0 when it
// would not fit.
std::size_t append_native(std::size_t length, const wchar_t* name) {
  const std::size_t name_length = std::wcslen(name);
  const bool separator = length > 0 && native[length - 1] != L'\\';
  if (length + (separator ? 1 : 0) + name_length > kNativeCapacity) return 0;
  if (separator) native[length++] = L'\\';
  std::wmemcpy(native + length, name, name_length + 1);
  return length + name_length;
}

// What the system knows of the object the native path names, following
// reparse points; directories too.
bool read_information(BY_HANDLE_FILE_INFORMATION* information) {
  const HANDLE handle =
      CreateFileW(native, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(handle, information) != 0;
  CloseHandle(handle);
  return known;
}

HANDLE find_first(const wchar_t* pattern, WIN32_FIND_DATAW* entry) {
  // The basic level skips the 8.3 names the tool never reads; large
  // fetches cut round trips on big directories and network shares.
  HANDLE find = FindFirstFileExW(pattern, FindExInfoBasic, entry, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
    find = FindFirstFileW(pattern, entry);  // a system older than Windows 7
  return find;
}

// Opens the directory whose native path, `length` units, is in `native`.
OpenResult open_native(Listing* listing, std::size_t length) {
  if (!finders_ready) {
    for (Finder& finder : finders) free_finders[free_count++] = &finder;
    finders_ready = true;
  }
  if (free_count == 0) return OpenResult::no_resources;
  Finder* finder = free_finders[free_count - 1];

  if (append_native(length, L"*") == 0) return OpenResult::not_listable;
  finder->find = find_first(native, &finder->entry);
  const DWORD error = GetLastError();
  native[length] = L'\0';
  finder->first_pending = finder->find != INVALID_HANDLE_VALUE;
  if (finder->find == INVALID_HANDLE_VALUE) {
    if (lacks_resources(error)) return OpenResult::no_resources;
    // Only a directory with no entries at all (a drive's empty root)
    // finds nothing; a path that names nothing any more has vanished;
    // anything else that fails cannot be listed.
    const DWORD attributes = GetFileAttributesW(native);
    if (attributes == INVALID_FILE_ATTRIBUTES &&
        (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
      return OpenResult::passed_over;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return OpenResult::not_a_directory;
    if (error != ERROR_FILE_NOT_FOUND || attributes == INVALID_FILE_ATTRIBUTES)
      return OpenResult::not_listable;
  }
  BY_HANDLE_FILE_INFORMATION information;
  finder->has_id = read_information(&information);
  if (finder->has_id) {
    finder->id.device = information.dwVolumeSerialNumber;
    finder->id.inode =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  }
  finder->native_length = length;
  --free_count;
  listing->handle = finder;
  return OpenResult::opened;
}

// Reads the start from the wide command line, so that a name outside the
// ANSI code page is found. The wide argument stands for `argument` only
// when the runtime's narrow first argument, made from the same command
// line, is its best-fitted form.
bool read_wide_start(const char* argument) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return false;
  bool same = false;
  if (count >= 2 && std::wcslen(wide[1]) <= kNativeCapacity) {
    // The runtime's narrow argument is the wide one, best fitted.
    static char narrow[kNativeCapacity * 2 + 1];
    const int length = WideCharToMultiByte(CP_ACP, 0, wide[1], -1, narrow,
                                           static_cast<int>(sizeof narrow), nullptr, nullptr);
    same = length > 0 && std::strcmp(narrow, argument) == 0;
    if (same) std::wmemcpy(start_wide, wide[1], std::wcslen(wide[1]) + 1);
  }
  LocalFree(wide);
  return same;
}

}  // namespace

void start_platform() {
  utf8_output = GetConsoleOutputCP() == CP_UTF8;
  interactive_output = _isatty(_fileno(stdout)) != 0;
}

bool texts_in_utf8() { return utf8_output; }

bool output_is_interactive() { return interactive_output; }

bool write_output(const char* bytes, std::size_t length) {
  // Every "\n" leaves as CR LF.
  static char block[4096 * 2];
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  std::size_t used = 0;
  for (std::size_t at = 0; at <= length; ++at) {
    if (used + 2 > sizeof block || (at == length && used > 0)) {
      DWORD written = 0;
      if (WriteFile(out, block, static_cast<DWORD>(used), &written, nullptr) == 0 ||
          written != used)
        return false;
      used = 0;
    }
    if (at == length) break;
    if (bytes[at] == '\n') block[used++] = '\r';
    block[used++] = bytes[at];
  }
  return true;
}

bool drive_exists(int drive_number) {
  DWORD sectors, bytes, free_clusters, clusters;
  if (drive_number == 0)
    return GetDiskFreeSpaceA(nullptr, &sectors, &bytes, &free_clusters, &clusters) != 0;
  const char root[4] = {static_cast<char>((drive_number + 64) & 0xFF), ':', '\\', '\0'};
  return GetDiskFreeSpaceA(root, &sectors, &bytes, &free_clusters, &clusters) != 0;
}

// UTF-8 has no lead byte whose trail could be the separator.
bool is_lead_byte(unsigned char byte) { return !utf8_output && IsDBCSLeadByte(byte) != 0; }

std::size_t write_start_directory(const char* argument, char* working_path) {
  if (!read_wide_start(argument)) {
    const int units = MultiByteToWideChar(CP_ACP, 0, argument, -1, start_wide,
                                          static_cast<int>(kNativeCapacity + 1));
    if (units <= 0) start_wide[0] = L'\0';
  }
  start_written_length = write_as_output(start_wide, working_path, kPathSlotSize);
  if (start_written_length == 0) working_path[0] = '\0';
  return start_written_length;
}

OpenResult open_start_listing(Listing* listing, const char* working_path) {
  // The working path holds what write_start_directory wrote, perhaps with
  // the separator that makes a bare drive its root; the wide start is
  // what it names.
  static wchar_t given[kNativeCapacity + 2];
  const std::size_t units = std::wcslen(start_wide);
  std::wmemcpy(given, start_wide, units + 1);
  if (std::strlen(working_path) > start_written_length) {
    given[units] = L'\\';
    given[units + 1] = L'\0';
  }

  // Made once from the start as given, so that a drive-relative start
  // ("E:NIFLOG") resolves against that drive's current directory.
  static wchar_t full[kNativeCapacity + 1];
  const DWORD full_length = GetFullPathNameW(given, kNativeCapacity + 1, full, nullptr);
  if (full_length == 0 || full_length > kNativeCapacity) return OpenResult::not_listable;
  std::size_t at;
  if (std::wcsncmp(full, L"\\\\?\\", 4) == 0 || std::wcsncmp(full, L"\\\\.\\", 4) == 0) {
    at = 0;
  } else if (std::wcsncmp(full, L"\\\\", 2) == 0) {
    std::wmemcpy(native, L"\\\\?\\UNC", 7);
    at = 7;
    std::wmemmove(full, full + 1, full_length);  // keep one "\" before the server
  } else {
    std::wmemcpy(native, L"\\\\?\\", 4);
    at = 4;
  }
  const std::size_t full_units = std::wcslen(full);
  if (at + full_units > kNativeCapacity) return OpenResult::not_listable;
  std::wmemcpy(native + at, full, full_units + 1);
  return open_native(listing, at + full_units);
}

OpenResult open_child_listing(Listing* listing, Listing* parent, const char*) {
  const Finder* above = finder_of(parent);
  const std::size_t length = append_native(above->native_length, above->entry.cFileName);
  if (length == 0) return OpenResult::not_listable;
  return open_native(listing, length);
}

const char* next_entry(Listing* listing, EntryKind* kind) {
  Finder* finder = finder_of(listing);
  for (;;) {
    if (finder->first_pending) {
      finder->first_pending = false;
    } else if (finder->find == INVALID_HANDLE_VALUE ||
               FindNextFileW(finder->find, &finder->entry) == 0) {
      return nullptr;  // the end, or a listing that failed midway
    }
    // A name too long to write would not fit any path slot anyway.
    if (write_as_output(finder->entry.cFileName, finder->name, sizeof finder->name) != 0) break;
  }
  const DWORD attributes = finder->entry.dwFileAttributes;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    *kind = EntryKind::link;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *kind = EntryKind::directory;
  } else {
    *kind = EntryKind::other;
  }
  return finder->name;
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

bool read_entry_status(Listing* parent, const char*, FileStatus* status) {
  const Finder* above = finder_of(parent);
  const WIN32_FIND_DATAW& entry = above->entry;
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    status->size = size_of(entry.nFileSizeHigh, entry.nFileSizeLow);
    status->access_time = seconds_since_1970(entry.ftLastAccessTime);
    status->modify_time = seconds_since_1970(entry.ftLastWriteTime);
    status->creation_time = seconds_since_1970(entry.ftCreationTime);
    status->directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
  }
  // The listing describes the link itself; its target has the status.
  BY_HANDLE_FILE_INFORMATION information;
  if (append_native(above->native_length, entry.cFileName) == 0 || !read_information(&information))
    return false;
  status->size = size_of(information.nFileSizeHigh, information.nFileSizeLow);
  status->access_time = seconds_since_1970(information.ftLastAccessTime);
  status->modify_time = seconds_since_1970(information.ftLastWriteTime);
  status->creation_time = seconds_since_1970(information.ftCreationTime);
  status->directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}
