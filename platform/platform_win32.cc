// Windows platform layer, on the wide file API. The walk works on paths as
// they are written (UTF-8 for a console or the UTF-8 code page, otherwise
// the output code page); this layer keeps beside them the native UTF-16
// path of the directory under work, "\\?\" and the full path, so every
// name arrives exactly and no MAX_PATH limit applies. Names are converted
// for the working path with no best fit: a character the output cannot
// hold becomes "?", never a look-alike that names another file.
//
// A listing returns each entry's attributes, size and times with its name,
// and they serve as the entry's status, so a file costs no call beyond the
// listing itself, and a directory none beyond its own listing. Only links
// (symbolic links, junctions, mount points) are opened, to follow them;
// and only below one can a directory come back into its own path, so only
// then are identities read, for the loop check.
//
// Output to a console goes out as UTF-16 through WriteConsoleW, so every
// text and name shows as itself whatever the console's code page; the C
// runtime would hand a console one byte at a time. Anything else gets
// bytes in large blocks through WriteFile, each "\n" as CR LF.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <cwchar>

#include "platform/platform.h"
#include "platform/text_conversion.h"
#include "platform/win32_rules.h"

#if defined(__MINGW32__)
// The MinGW runtime would otherwise expand wildcards in the arguments
// before the tool sees them; the Microsoft one does not.
extern "C" {
int _dowildcard = 0;
}
#endif

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

namespace {

const char16_t* as_utf16(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }

HANDLE output_handle = INVALID_HANDLE_VALUE;
bool console_output = false;              // GetConsoleMode succeeds on standard output
ULONGLONG last_console_write = 0;         // GetTickCount64() then
constexpr ULONGLONG kConsoleMoment = 50;  // milliseconds
// The code page of output that is no console; CP_UTF8 means UTF-8.
UINT output_code_page = CP_UTF8;
// The flags that code page takes to refuse best fit.
DWORD no_best_fit = WC_NO_BEST_FIT_CHARS;

// Paths and texts go out in UTF-8: to a console, or in code page 65001.
bool in_utf8() { return console_output || output_code_page == CP_UTF8; }

std::size_t encode_in_code_page(const char16_t* units, std::size_t count, char* bytes) {
  const int written =
      WideCharToMultiByte(output_code_page, no_best_fit, reinterpret_cast<const wchar_t*>(units),
                          static_cast<int>(count), bytes, 4, nullptr, nullptr);
  return written > 0 ? static_cast<std::size_t>(written) : 0;
}

std::size_t decode_from_code_page(const char* bytes, std::size_t count, char16_t* units) {
  const int read = MultiByteToWideChar(output_code_page, 0, bytes, static_cast<int>(count),
                                       reinterpret_cast<wchar_t*>(units), 2);
  return read > 0 ? static_cast<std::size_t>(read) : 0;
}

const CodePage kOutputCodePage = {encode_in_code_page, decode_from_code_page};

// Writes `wide` (terminated) as paths are written, terminated, into `out`
// of `capacity` bytes. Returns the length, or 0 when it does not fit.
std::size_t write_as_output(const wchar_t* wide, char* out, std::size_t capacity) {
  return write_utf16(as_utf16(wide), out, capacity, in_utf8() ? nullptr : &kOutputCodePage);
}

// A name of up to MAX_PATH - 1 units, each at most three bytes as written.
constexpr std::size_t kNameCapacity = MAX_PATH * 3 + 1;

// The native path of the directory under work and, past it, of the entry
// being opened. Each level writes only past its own directory's length,
// so the prefix of every directory above stays intact.
wchar_t native[kNativePathUnits + 1];

// What a level needs of its own: the deepest tree has some 16,000.
struct Finder {
  HANDLE find;                // INVALID_HANDLE_VALUE for a directory with no entries at all
  bool first_pending;         // the entry the search opened with is not handed out yet
  bool through_link;          // reached through a link
  std::size_t native_length;  // of this directory's native path
};

// One finder per level the walk can hold open.
Finder finders[kMaxOpenListings];
Finder* free_finders[kMaxOpenListings];
int free_count = 0;
bool finders_ready = false;

// The entry last handed out, by whichever level: the walk reads an entry's
// name, status and children before it asks any listing for the next one.
// A listing opens into `opening`, so that a failed open leaves the entry
// being looked at intact.
WIN32_FIND_DATAW entry;
WIN32_FIND_DATAW opening;
char entry_name[kNameCapacity];  // as written

// The start directory as the command line gave it, and the length of
// what it was written as in the working path.
wchar_t start_wide[kNativePathUnits + 1];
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

// Appends "\" (unless the path already ends in one) and `name` to the
// native path of `length` units. Returns the new length, or 0 when it
// would not fit.
std::size_t append_native(std::size_t length, const wchar_t* name) {
  const std::size_t name_length = std::wcslen(name);
  const bool separator = length > 0 && native[length - 1] != L'\\';
  if (length + (separator ? 1 : 0) + name_length > kNativePathUnits) return 0;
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

HANDLE find_first(const wchar_t* pattern, WIN32_FIND_DATAW* found) {
  // The basic level skips the 8.3 names the tool never reads; large
  // fetches cut round trips on big directories and network shares.
  HANDLE find = FindFirstFileExW(pattern, FindExInfoBasic, found, FindExSearchNameMatch, nullptr,
                                 FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
    find = FindFirstFileW(pattern, found);  // a system older than Windows 7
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
  finder->find = find_first(native, &opening);
  const DWORD error = GetLastError();
  native[length] = L'\0';
  finder->first_pending = finder->find != INVALID_HANDLE_VALUE;
  if (finder->find == INVALID_HANDLE_VALUE) {
    if (lacks_resources(error)) return OpenResult::no_resources;
    // A path that names nothing any more has vanished, whatever the find
    // said of it (Wine says "invalid name" for a directory just renamed).
    // Only a directory with no entries at all (a drive's empty root)
    // finds nothing; anything else that fails cannot be listed.
    const DWORD attributes = GetFileAttributesW(native);
    if (attributes == INVALID_FILE_ATTRIBUTES) return OpenResult::passed_over;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return OpenResult::not_a_directory;
    if (error != ERROR_FILE_NOT_FOUND) return OpenResult::not_listable;
  }
  finder->through_link = false;
  // The directory's first entry is the one the next call hands out.
  if (finder->first_pending) entry = opening;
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
  if (!command_line_argument(as_utf16(GetCommandLineW()), 1,
                             reinterpret_cast<char16_t*>(start_wide), kNativePathUnits + 1))
    return false;
  // The runtime's narrow argument is the wide one, best fitted.
  static char narrow[kNativePathUnits * 2 + 1];
  const int length = WideCharToMultiByte(CP_ACP, 0, start_wide, -1, narrow,
                                         static_cast<int>(sizeof narrow), nullptr, nullptr);
  return length > 0 && std::strcmp(narrow, argument) == 0;
}

// Whether the entry last handed out is a link to follow.
bool entry_is_link() {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         is_link_tag(entry.dwReserved0);
}

// The code pages that take no flags in WideCharToMultiByte: for them, the
// read-back check alone keeps look-alikes out.
bool refuses_flags(UINT code_page) {
  return code_page == 42 || code_page == 65000 || (code_page >= 50220 && code_page <= 50229) ||
         code_page == 52936 || code_page == 54936 || (code_page >= 57002 && code_page <= 57011);
}

bool write_all(const char* bytes, std::size_t length) {
  DWORD written = 0;
  return WriteFile(output_handle, bytes, static_cast<DWORD>(length), &written, nullptr) != 0 &&
         written == length;
}

// Bytes, each "\n" as CR LF, in blocks as large as the tool's own.
bool write_bytes(const char* bytes, std::size_t length) {
  static char block[1 << 19];
  std::size_t used = 0;
  for (std::size_t at = 0; at < length; ++at) {
    if (used + 2 > sizeof block) {
      if (!write_all(block, used)) return false;
      used = 0;
    }
    if (bytes[at] == '\n') block[used++] = '\r';
    block[used++] = bytes[at];
  }
  return used == 0 || write_all(block, used);
}

// UTF-8 to the console as UTF-16, whole characters in each call; a
// character cut by the end of one write waits for the next.
bool write_console(const char* bytes, std::size_t length) {
  constexpr std::size_t kChunk = 8192;  // bytes converted at a time
  static char16_t units[2 * (kChunk + 4)];
  static char pending[4];
  static std::size_t pending_length = 0;
  while (length > 0) {
    // The bytes left from the last write come first.
    static char joined[kChunk + 4];
    std::size_t taken = length < kChunk ? length : kChunk;
    std::memcpy(joined, pending, pending_length);
    std::memcpy(joined + pending_length, bytes, taken);
    const std::size_t joined_length = pending_length + taken;
    std::size_t consumed = 0;
    const std::size_t count = utf8_to_console_utf16(joined, joined_length, units, &consumed);
    pending_length = joined_length - consumed;
    std::memcpy(pending, joined + consumed, pending_length);
    bytes += taken;
    length -= taken;
    DWORD written = 0;
    if (count > 0 &&
        (WriteConsoleW(output_handle, units, static_cast<DWORD>(count), &written, nullptr) == 0 ||
         written != count))
      return false;
  }
  last_console_write = GetTickCount64();
  return true;
}

}  // namespace

void start_platform() {
  output_handle = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  console_output = GetConsoleMode(output_handle, &mode) != 0;
  // A process with a console writes in the console's code page, even when
  // its output goes elsewhere; one without writes in the ANSI code page.
  output_code_page = GetConsoleOutputCP();
  if (output_code_page == 0) output_code_page = GetACP();
  no_best_fit = refuses_flags(output_code_page) ? 0 : WC_NO_BEST_FIT_CHARS;
}

bool texts_in_utf8() { return in_utf8(); }

// Each call to a console is slow (a millisecond under Wine), so a console
// gets what is buffered when a line ends only once a moment has passed
// since the last write: a person still sees results as they come, and a
// long listing goes out in whole blocks.
bool lines_go_out_now() {
  return console_output && GetTickCount64() - last_console_write >= kConsoleMoment;
}

bool write_output(const char* bytes, std::size_t length) {
  return console_output ? write_console(bytes, length) : write_bytes(bytes, length);
}

bool drive_exists(int drive_number) {
  DWORD sectors, bytes, free_clusters, clusters;
  if (drive_number == 0)
    return GetDiskFreeSpaceA(nullptr, &sectors, &bytes, &free_clusters, &clusters) != 0;
  const char root[4] = {static_cast<char>((drive_number + 64) & 0xFF), ':', '\\', '\0'};
  return GetDiskFreeSpaceA(root, &sectors, &bytes, &free_clusters, &clusters) != 0;
}

// UTF-8 has no lead byte whose trail could be the separator.
bool is_lead_byte(unsigned char byte) {
  return !in_utf8() && IsDBCSLeadByteEx(output_code_page, byte) != 0;
}

std::size_t write_start_directory(const char* argument, char* working_path) {
  if (!read_wide_start(argument)) {
    const int units = MultiByteToWideChar(CP_ACP, 0, argument, -1, start_wide,
                                          static_cast<int>(kNativePathUnits + 1));
    if (units <= 0) start_wide[0] = L'\0';
  }
  start_written_length = write_as_output(start_wide, working_path, kPathSlotSize);
  if (start_written_length == 0) working_path[0] = '\0';
  return start_written_length;
}

OpenResult open_start_listing(Listing* listing, const char*) {
  // The wide start is what the working path names; a bare drive is its
  // root.
  static wchar_t given[kNativePathUnits + 2];
  const std::size_t units = std::wcslen(start_wide);
  std::wmemcpy(given, start_wide, units + 1);
  if (is_bare_drive(start_written_length)) {
    given[units] = L'\\';
    given[units + 1] = L'\0';
  }

  // Made once from the start as given, so that a drive-relative start
  // ("E:NIFLOG") resolves against that drive's current directory. Wine
  // answers wrongly for such a start given a buffer of 32,768 units or
  // more, so it gets the longest path there is and no more.
  static wchar_t full[kNativePathUnits];
  const DWORD full_length = GetFullPathNameW(given, kNativePathUnits, full, nullptr);
  if (full_length == 0 || full_length >= kNativePathUnits) return OpenResult::not_listable;
  const bool drive_path =
      ((full[0] >= L'A' && full[0] <= L'Z') || (full[0] >= L'a' && full[0] <= L'z')) &&
      full[1] == L':' && full[2] == L'\\';
  const bool unc_path = full[0] == L'\\' && full[1] == L'\\' && full[2] != L'?' &&
                        full[2] != L'.' && full[2] != L'\0';
  if (!drive_path && !unc_path) return OpenResult::not_listable;
  std::size_t at;
  const wchar_t* rest = full;
  if (unc_path) {
    std::wmemcpy(native, L"\\\\?\\UNC", 7);
    at = 7;
    rest = full + 1;  // keep one "\" before the server
  } else {
    std::wmemcpy(native, L"\\\\?\\", 4);
    at = 4;
  }
  const std::size_t rest_units = std::wcslen(rest);
  if (at + rest_units > kNativePathUnits) return OpenResult::not_listable;
  std::wmemcpy(native + at, rest, rest_units + 1);
  return open_native(listing, at + rest_units);
}

OpenResult open_child_listing(Listing* listing, Listing* parent, const char*) {
  const Finder* above = finder_of(parent);
  const std::size_t length = append_native(above->native_length, entry.cFileName);
  if (length == 0) return OpenResult::not_listable;
  const bool link = entry_is_link();
  const OpenResult result = open_native(listing, length);
  if (result == OpenResult::opened) finder_of(listing)->through_link = link;
  return result;
}

const char* next_entry(Listing* listing, EntryKind* kind) {
  Finder* finder = finder_of(listing);
  for (;;) {
    if (finder->first_pending) {
      finder->first_pending = false;
    } else if (finder->find == INVALID_HANDLE_VALUE || FindNextFileW(finder->find, &entry) == 0) {
      return nullptr;  // the end, or a listing that failed midway
    }
    // A name too long to write would not fit any path slot anyway.
    if (write_as_output(entry.cFileName, entry_name, sizeof entry_name) != 0) break;
  }
  // Any other reparse point is the file or directory it stands for.
  const DWORD attributes = entry.dwFileAttributes;
  if (entry_is_link()) {
    *kind = EntryKind::link;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    *kind = EntryKind::directory;
  } else {
    *kind = EntryKind::other;
  }
  return entry_name;
}

void close_listing(Listing* listing) {
  Finder* finder = finder_of(listing);
  if (finder->find != INVALID_HANDLE_VALUE) FindClose(finder->find);
  free_finders[free_count++] = finder;
  listing->handle = nullptr;
}

bool listing_may_loop(Listing* listing) { return finder_of(listing)->through_link; }

bool listing_identity(Listing* listing, DirectoryId* id) {
  // The native path of every directory being walked is a prefix of the
  // one under work.
  const Finder* finder = finder_of(listing);
  const wchar_t cut = native[finder->native_length];
  native[finder->native_length] = L'\0';
  BY_HANDLE_FILE_INFORMATION information;
  const bool known = read_information(&information);
  native[finder->native_length] = cut;
  // A volume without a serial gives no identity to trust: Wine gives the
  // roots of two Linux mounts serial 0 and file index 1 alike.
  if (!known || information.dwVolumeSerialNumber == 0) return false;
  id->device = information.dwVolumeSerialNumber;
  id->inode =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  return true;
}

bool read_entry_status(Listing* parent, const char*, FileStatus* status) {
  const Finder* above = finder_of(parent);
  if (!entry_is_link()) {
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
