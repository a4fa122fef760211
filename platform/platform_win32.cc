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
// and only through one can a directory come back into its own path, so
// only for a directory reached through one, or below one, does the walk
// read identities, for the loop check. Each level's slot keeps its own
// find data, so an entry stays intact while the levels below it work.
//
// Output to a console goes out as UTF-16 through WriteConsoleW, so every
// text and name shows as itself whatever the console's code page; the C
// runtime would hand a console one byte at a time; it gets whole lines in
// each call. Anything else gets bytes through WriteFile, each "\n" as CR
// LF, in large blocks (a pipe in pieces of whole lines it takes at once).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/console.h"
#include "platform/listing.h"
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
bool console_output = false;  // GetConsoleMode succeeds on standard output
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

// What a record of a directory says that tells it from another: its kind
// and its times.
struct Look {
  DWORD kind;  // the directory and reparse point attributes
  std::uint64_t creation;
  std::uint64_t last_write;
  bool operator==(const Look&) const = default;
};

// What a level's slot holds here, made when the walk first reaches that
// depth: the deepest tree has some 16,000 levels, most trees a few.
struct Finder {
  HANDLE find;                // INVALID_HANDLE_VALUE for a drive's empty root
  bool first_pending;         // the entry the search opened with is not handed out yet
  std::size_t native_length;  // of this directory's native path
  // What the "." entry its listing began with said of the object the find
  // opened, until the walk moves past it; a drive's root has none.
  bool self_seen;
  Look self;
  WIN32_FIND_DATAW found;    // the entry last handed out, or the first, pending
  char name[kNameCapacity];  // its name as written
};

// The start directory as the command line gave it, and the length of
// what it was written as in the working path.
wchar_t start_wide[kNativePathUnits + 1];
std::size_t start_written_length = 0;

Finder* finder_of(const Listing* listing) { return static_cast<Finder*>(listing->storage); }

bool lacks_resources(DWORD error) {
  return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ||
         error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_NO_SYSTEM_RESOURCES;
}

std::uint64_t ticks_of(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::int64_t size_of(DWORD high, DWORD low) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

template <typename Record>
Look look_of(const Record& record) {
  constexpr DWORD kKind = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  return {record.dwFileAttributes & kKind, ticks_of(record.ftCreationTime),
          ticks_of(record.ftLastWriteTime)};
}

// A status from the fields every Windows record of a file shares.
template <typename Record>
FileStatus status_of(const Record& record) {
  FileStatus status;
  status.size = size_of(record.nFileSizeHigh, record.nFileSizeLow);
  set_file_times({ticks_of(record.ftCreationTime), ticks_of(record.ftLastAccessTime),
                  ticks_of(record.ftLastWriteTime)},
                 &status);
  status.directory = (record.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return status;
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

// Appends the name last found in `above` to the native path of its
// directory. Returns the new length, or 0 when it would not fit or the
// name holds a "\": Wine lists a Linux name with a backslash as it is,
// and it would open the path it spells, another object or none.
std::size_t append_found(const Finder* above) {
  if (std::wcschr(above->found.cFileName, L'\\') != nullptr) return 0;
  return append_native(above->native_length, above->found.cFileName);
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
  return FindFirstFileExW(pattern, FindExInfoBasic, found, FindExSearchNameMatch, nullptr,
                          FIND_FIRST_EX_LARGE_FETCH);
}

// Whether the native path of `length` units names a drive's root,
// "\\?\X:\", the one directory that lists no "." and "..".
bool is_drive_root(std::size_t length) {
  return length == 7 && native[5] == L':' && native[6] == L'\\';
}

// What a find that would not start, with `error`, says of the directory
// whose native path, `length` units, is in `native`: a path that names
// nothing any more, or no directory, has vanished, whatever the find said
// (Wine says "invalid name" for a directory just renamed); one that
// refuses is there; the rest the walk settles by the entry's status.
// Only a drive's empty root finds nothing and opens as an empty listing:
// every other directory lists "." and "..", so there "file not found"
// is a find that failed (Wine says it when it runs short of descriptors).
OpenResult find_failure(DWORD error, std::size_t length) {
  if (lacks_resources(error)) return OpenResult::no_resources;
  const DWORD attributes = GetFileAttributesW(native);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD missing = GetLastError();
    if (missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND) return OpenResult::gone;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return OpenResult::gone;  // no directory by that name now
  } else if (error == ERROR_FILE_NOT_FOUND && is_drive_root(length)) {
    return OpenResult::opened;
  }
  return error == ERROR_ACCESS_DENIED ? OpenResult::refused : OpenResult::failed;
}

// Opens the directory whose native path, `length` units, is in `native`,
// into `listing`'s slot, made the first time.
OpenResult open_native(Listing* listing, std::size_t length) {
  if (listing->storage == nullptr) {
    listing->storage = std::malloc(sizeof(Finder));
    if (listing->storage == nullptr) return OpenResult::no_resources;
  }
  Finder* finder = finder_of(listing);
  if (append_native(length, L"*") == 0) return OpenResult::failed;
  finder->find = find_first(native, &finder->found);
  const DWORD error = GetLastError();
  native[length] = L'\0';
  finder->first_pending = finder->find != INVALID_HANDLE_VALUE;
  if (finder->find == INVALID_HANDLE_VALUE) {
    const OpenResult result = find_failure(error, length);
    if (result != OpenResult::opened) return result;
  }
  const WIN32_FIND_DATAW& first = finder->found;
  finder->self_seen =
      finder->first_pending && first.cFileName[0] == L'.' && first.cFileName[1] == L'\0';
  if (finder->self_seen) finder->self = look_of(first);
  finder->native_length = length;
  listing->identity_read = false;
  listing->reached_through_link = false;
  return OpenResult::opened;
}

// Whether the directory just opened into `finder` is not the object the
// parent's listing described as `listed`: the "." entry its own listing
// begins with describes the object opened, so a directory swapped for a
// link since the listing shows other attributes or times there.
bool opened_other_than_listed(const Finder* finder, const WIN32_FIND_DATAW& listed) {
  return finder->self_seen && !(finder->self == look_of(listed));
}

// Reads the start from the wide command line, so that a name outside the
// ANSI code page is found. The wide argument stands for `argument` only
// when the runtime's narrow first argument, made from the same command
// line, is its best-fitted form.
bool read_wide_start(const char* argument) {
  if (!command_line_argument(as_utf16(GetCommandLineW()), 1,
                             reinterpret_cast<char16_t*>(start_wide), kNativePathUnits + 1))
    return false;
  // The runtime's narrow argument is the wide one, best fitted; used
  // once, so held only for the comparison.
  const std::size_t capacity = std::strlen(argument) + 2;
  char* narrow = static_cast<char*>(std::malloc(capacity));
  if (narrow == nullptr) return false;
  const int length = WideCharToMultiByte(CP_ACP, 0, start_wide, -1, narrow,
                                         static_cast<int>(capacity), nullptr, nullptr);
  const bool same = length > 0 && std::strcmp(narrow, argument) == 0;
  std::free(narrow);
  return same;
}

// Whether an entry found is a link to follow.
bool is_link(const WIN32_FIND_DATAW& found) {
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         is_link_tag(found.dwReserved0);
}

// The code pages that take no flags in WideCharToMultiByte, as its
// documentation lists them: for them, the read-back check alone keeps
// look-alikes out.
constexpr UINT kSymbolCodePage = 42;
constexpr UINT kUtf7CodePage = 65000;
constexpr UINT kFirstIso2022CodePage = 50220;  // ISO-2022 Japanese, Korean, Chinese
constexpr UINT kLastIso2022CodePage = 50229;
constexpr UINT kHzGb2312CodePage = 52936;
constexpr UINT kGb18030CodePage = 54936;
constexpr UINT kFirstIsciiCodePage = 57002;  // the Indian scripts
constexpr UINT kLastIsciiCodePage = 57011;

bool refuses_flags(UINT code_page) {
  return code_page == kSymbolCodePage || code_page == kUtf7CodePage ||
         (code_page >= kFirstIso2022CodePage && code_page <= kLastIso2022CodePage) ||
         code_page == kHzGb2312CodePage || code_page == kGb18030CodePage ||
         (code_page >= kFirstIsciiCodePage && code_page <= kLastIsciiCodePage);
}

// What standard output is: a console takes UTF-16 (console_output); a
// file can be cut back to a line end; a pipe takes pieces.
DWORD output_type = FILE_TYPE_UNKNOWN;

// Bytes this run has written since its last line end (or since it began).
std::uint64_t past_line_end = 0;

void note_written(const char* bytes, std::size_t count) {
  for (std::size_t at = count; at > 0; --at) {
    if (bytes[at - 1] == '\n') {
      past_line_end = count - at;
      return;
    }
  }
  past_line_end += count;
}

bool write_all(const char* bytes, std::size_t length) {
  DWORD written = 0;
  const bool done =
      WriteFile(output_handle, bytes, static_cast<DWORD>(length), &written, nullptr) != 0;
  // A disk that fills up takes part of a write and fails the next.
  note_written(bytes, written <= length ? written : 0);
  return done && written == length;
}

// A write to a file that stopped short leaves it ending in half a line:
// the file is cut back to the end of the run's last whole line. Only
// where the file ends with what this run wrote: bytes beyond, of a file
// written over in place, are not the run's to cut.
void take_back_half_line() {
  if (past_line_end == 0 || output_type != FILE_TYPE_DISK) return;
  LARGE_INTEGER end = {};
  LARGE_INTEGER size = {};
  if (SetFilePointerEx(output_handle, LARGE_INTEGER{}, &end, FILE_CURRENT) == 0 ||
      GetFileSizeEx(output_handle, &size) == 0)
    return;
  const auto taken_back = static_cast<LONGLONG>(past_line_end);
  if (end.QuadPart < taken_back || size.QuadPart != end.QuadPart) return;
  LARGE_INTEGER cut;
  cut.QuadPart = end.QuadPart - taken_back;
  if (SetFilePointerEx(output_handle, cut, nullptr, FILE_BEGIN) != 0 &&
      SetEndOfFile(output_handle) != 0)
    past_line_end = 0;
}

// What a pipe is given at once: whole lines, no more than a pipe takes
// in one piece (PIPE_BUF on Linux). A process ended while a piece waits
// for the reader then leaves only whole lines in the pipe: under Wine,
// SIGTERM and SIGHUP end it at once, unseen by the program.
constexpr std::size_t kPipePiece = 4096;

bool write_in_pieces(const char* bytes, std::size_t length) {
  if (output_type != FILE_TYPE_PIPE) return write_all(bytes, length);
  while (length > 0) {
    const std::size_t piece = next_piece_length(bytes, length, kPipePiece);
    if (!write_all(bytes, piece)) return false;
    bytes += piece;
    length -= piece;
  }
  return true;
}

// Room for one of the tool's blocks with every byte a line end made CR
// LF, so each block goes out in one write. Made at the first write, to
// keep the program's static data small.
constexpr std::size_t kConvertedBlockSize = 2 * kOutputBlockSize;

// Bytes, each "\n" as CR LF, in blocks as large as the tool's own.
bool write_bytes(const char* bytes, std::size_t length) {
  static char* block = static_cast<char*>(std::malloc(kConvertedBlockSize));
  if (block == nullptr) return false;
  std::size_t used = 0;
  for (std::size_t at = 0; at < length; ++at) {
    if (used + 2 > kConvertedBlockSize) {
      if (!write_in_pieces(block, used)) return false;
      used = 0;
    }
    if (bytes[at] == '\n') block[used++] = '\r';
    block[used++] = bytes[at];
  }
  return used == 0 || write_in_pieces(block, used);
}

// What a console is given at once: whole lines, so that half a line
// never shows, of no more than 4 KiB of text (16 KiB of UTF-16, far
// below the 64 KB that Windows 7's console takes in one call). A longer
// line is cut between characters.
constexpr std::size_t kConsolePiece = 4096;

// UTF-8 to the console as UTF-16, whole characters in each call.
bool write_console(const char* bytes, std::size_t length) {
  static char16_t units[2 * kConsolePiece];
  while (length > 0) {
    std::size_t consumed = 0;
    const std::size_t count = next_console_piece(bytes, length, kConsolePiece, units, &consumed);
    DWORD written = 0;
    if (WriteConsoleW(output_handle, units, static_cast<DWORD>(count), &written, nullptr) == 0 ||
        written != count)
      return false;
    bytes += consumed;
    length -= consumed;
  }
  return true;
}

// Ctrl+C, Ctrl+Break and the console's closing let the block being
// written (which ends at a line end) finish, then end the run with
// STATUS_CONTROL_C_EXIT, as the default handler would end it at once;
// between writes, or a second time, they end it at once. Windows calls
// the handler on a thread of its own, so the run ends either there,
// while no block is under way, or on the writing thread once its block
// is out: never in the middle of a write.
CRITICAL_SECTION writing;  // guards the two below
bool block_under_way = false;
bool stop_asked = false;

BOOL WINAPI on_console_control(DWORD event) {
  EnterCriticalSection(&writing);
  // Held to the end: no block begins while the process ends.
  if (!block_under_way || stop_asked) ExitProcess(STATUS_CONTROL_C_EXIT);
  stop_asked = true;
  LeaveCriticalSection(&writing);
  // Handled: the writer ends the run after its block. The console's
  // closing ends the process when the handler returns, so it waits.
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  Sleep(INFINITE);
  return TRUE;
}

// The walk recurses once per level on the stack that the link reserves
// (CMakeLists.txt: 64 MiB, for the deepest tree Windows can name); it may
// use what lies below start_platform()'s frame but the guard pages and
// the room a stack overflow's handling takes.
constexpr std::size_t kStackMargin = std::size_t{1} << 20;

std::size_t walk_stack = 0;

// What is reserved below `frame`: the stack is one reservation, and its
// base is the allocation's (VirtualQuery holds on every Windows the
// manifest allows, where GetCurrentThreadStackLimits is Windows 8's).
std::size_t stack_reserved_below(const char* frame) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(frame, &region, sizeof region) == 0) return 0;
  return static_cast<std::size_t>(frame - static_cast<const char*>(region.AllocationBase));
}

}  // namespace

void start_platform() {
  output_handle = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  console_output = GetConsoleMode(output_handle, &mode) != 0;
  output_type = GetFileType(output_handle);
  InitializeCriticalSection(&writing);
  SetConsoleCtrlHandler(on_console_control, TRUE);
  // A process with a console writes in the console's code page, even when
  // its output goes elsewhere; one without writes in the ANSI code page.
  output_code_page = GetConsoleOutputCP();
  if (output_code_page == 0) output_code_page = GetACP();
  no_best_fit = refuses_flags(output_code_page) ? 0 : WC_NO_BEST_FIT_CHARS;
  const std::size_t reserved =
      stack_reserved_below(static_cast<const char*>(__builtin_frame_address(0)));
  walk_stack = reserved > kStackMargin ? reserved - kStackMargin : 0;
}

std::size_t stack_for_walk() { return walk_stack; }

bool texts_in_utf8() { return in_utf8(); }

// Each call to a console is slow (a millisecond under Wine), so a console
// gets what is held once a moment has passed since the last write: a
// person still sees results as they come, and a long listing goes out in
// whole blocks.
OutputPace output_pace() {
  return console_output ? OutputPace::for_a_person : OutputPace::in_blocks;
}

std::int64_t milliseconds_now() { return static_cast<std::int64_t>(GetTickCount64()); }

bool write_output(const char* bytes, std::size_t length) {
  EnterCriticalSection(&writing);
  block_under_way = true;
  LeaveCriticalSection(&writing);
  const bool written = console_output ? write_console(bytes, length) : write_bytes(bytes, length);
  if (!written) take_back_half_line();
  EnterCriticalSection(&writing);
  block_under_way = false;
  const bool stop = stop_asked;
  LeaveCriticalSection(&writing);
  // The block is out whole: a stop it held back ends the run now.
  if (stop) ExitProcess(STATUS_CONTROL_C_EXIT);
  return written;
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
  const wchar_t* given = start_wide;
  const std::size_t units = std::wcslen(start_wide);
  if (is_bare_drive(start_written_length) && start_wide[units - 1] != L'\\') {
    start_wide[units] = L'\\';
    start_wide[units + 1] = L'\0';
  }

  // Made once from the start as given, so that a drive-relative start
  // ("E:NIFLOG") resolves against that drive's current directory. Wine
  // answers wrongly for such a start given a buffer of 32,768 units or
  // more, so it gets the longest path there is and no more.
  //
  // The full path is written where the native path's prefix can be put
  // before it in place: "\\?\" for a drive path, "\\?\UNC" for a share,
  // whose "\\server" then keeps one "\".
  static constexpr wchar_t kDrivePrefix[] = L"\\\\?\\";
  static constexpr wchar_t kSharePrefix[] = L"\\\\?\\UNC";
  constexpr std::size_t kDrivePrefixUnits = sizeof kDrivePrefix / sizeof(wchar_t) - 1;
  constexpr std::size_t kSharePrefixUnits = sizeof kSharePrefix / sizeof(wchar_t) - 1;
  constexpr std::size_t kFullAt = kSharePrefixUnits - 1;
  wchar_t* full = native + kFullAt;
  const DWORD full_length =
      GetFullPathNameW(given, static_cast<DWORD>(kNativePathUnits + 1 - kFullAt), full, nullptr);
  if (full_length == 0 || full_length > kNativePathUnits - kFullAt) return OpenResult::failed;
  const bool drive_path =
      ((full[0] >= L'A' && full[0] <= L'Z') || (full[0] >= L'a' && full[0] <= L'z')) &&
      full[1] == L':' && full[2] == L'\\';
  const bool unc_path = full[0] == L'\\' && full[1] == L'\\' && full[2] != L'?' &&
                        full[2] != L'.' && full[2] != L'\0';
  if (unc_path) {
    std::wmemcpy(native, kSharePrefix, kSharePrefixUnits);
    return open_native(listing, kFullAt + full_length);
  }
  // "@:" and "`:" (the current drive to the command line) name no
  // drive here: nothing to list, as for a start that is not there.
  if (!drive_path) return OpenResult::gone;
  std::wmemmove(native + kDrivePrefixUnits, full, full_length + 1);
  std::wmemcpy(native, kDrivePrefix, kDrivePrefixUnits);
  return open_native(listing, kDrivePrefixUnits + full_length);
}

OpenResult open_entry_listing(Listing* listing, Listing* parent, const Entry& entry) {
  const Finder* above = finder_of(parent);
  const std::size_t length = append_found(above);
  if (length == 0) return OpenResult::failed;
  const OpenResult result = open_native(listing, length);
  // A link is checked for a loop anyway.
  if (result == OpenResult::opened && entry.kind != EntryKind::link)
    listing->reached_through_link = opened_other_than_listed(finder_of(listing), above->found);
  return result;
}

ListingStep next_entry(Listing* listing, Entry* entry) {
  Finder* finder = finder_of(listing);
  for (;;) {
    if (finder->first_pending) {
      finder->first_pending = false;
      finder->self_seen = false;
    } else if (finder->find == INVALID_HANDLE_VALUE) {
      return ListingStep::end;  // a directory with no entries at all
    } else if (FindNextFileW(finder->find, &finder->found) == 0) {
      return GetLastError() == ERROR_NO_MORE_FILES ? ListingStep::end : ListingStep::failed;
    }
    // A name too long to write would not fit any path slot anyway.
    entry->name_length = write_as_output(finder->found.cFileName, finder->name, kNameCapacity);
    if (entry->name_length != 0) break;
  }
  entry->name = finder->name;
  // Any other reparse point is the file or directory it stands for, and
  // the find data is its status; of a link, it describes the link.
  const WIN32_FIND_DATAW& found = finder->found;
  entry->has_status = !is_link(found);
  if (entry->has_status) {
    entry->status = status_of(found);
    entry->kind = entry->status.directory ? EntryKind::directory : EntryKind::other;
  } else {
    entry->kind = EntryKind::link;
  }
  return ListingStep::entry;
}

void close_listing(Listing* listing) {
  Finder* finder = finder_of(listing);
  if (finder->find != INVALID_HANDLE_VALUE) FindClose(finder->find);
  finder->find = INVALID_HANDLE_VALUE;
}

namespace {

// The final path of an open directory, for a volume that gives no serial.
wchar_t final_path[kNativePathUnits + 1];

// Two independent 64-bit FNV-1a hashes of a final path: two directories
// of one volume share both only by a chance of about one in 2^128.
DirectoryId identity_of_final_path(const wchar_t* path, DWORD length) {
  std::uint64_t first = 0xcbf29ce484222325u;
  std::uint64_t second = 0x84222325cbf29ce4u;
  for (DWORD at = 0; at < length; ++at) {
    const auto unit = static_cast<std::uint64_t>(path[at]);
    first = (first ^ unit) * 0x100000001b3u;
    second = (second ^ (unit + 0x9e37u)) * 0x100000001b3u;
  }
  return {first, second};
}

// Whether a handle's information describes the object whose "." entry
// looked like `self`, by what no change of its entries moves: that it is
// a directory, and its creation time. (A followed handle never shows a
// reparse point, where "." may: Wine's for the root of a mount. Wine
// gives the last write time for the creation time.)
bool looks_like_self(const BY_HANDLE_FILE_INFORMATION& information, const Look& self) {
  return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ==
             (self.kind & FILE_ATTRIBUTE_DIRECTORY) &&
         ticks_of(information.ftCreationTime) == self.creation;
}

// The identity of the directory whose native path is in `native`, listed
// in `finder`: volume serial and file index, or on a volume that reports
// serial 0 (Wine gives the roots of two Linux mounts serial 0 and file
// index 1 alike) its final path. The path is opened anew, so it may name
// another object than the one the find opened, swapped for a link since:
// read at once after the open, an object that does not look like the
// listing's "." gives the listing no identity. (Read later, for a
// directory walked above, it is not held to its ".": under Wine the
// creation time moves with its entries.)
bool read_identity(const Finder* finder, DirectoryId* id, bool* gone) {
  const HANDLE handle =
      CreateFileW(native, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *gone = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return false;
  }
  BY_HANDLE_FILE_INFORMATION information;
  bool known = GetFileInformationByHandle(handle, &information) != 0 &&
               (!finder->self_seen || looks_like_self(information, finder->self));
  if (known && information.dwVolumeSerialNumber != 0) {
    *id = {
        information.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
  } else if (known) {
    const DWORD length =
        GetFinalPathNameByHandleW(handle, final_path, kNativePathUnits + 1, FILE_NAME_NORMALIZED);
    known = length > 0 && length <= kNativePathUnits;
    if (known) *id = identity_of_final_path(final_path, length);
  }
  CloseHandle(handle);
  return known;
}

}  // namespace

void read_listing_identity(Listing* listing) {
  // The native path of every directory being walked is a prefix of the
  // one under work.
  const Finder* finder = finder_of(listing);
  const wchar_t cut = native[finder->native_length];
  native[finder->native_length] = L'\0';
  listing->directory_gone = false;
  listing->identity_known = read_identity(finder, &listing->id, &listing->directory_gone);
  native[finder->native_length] = cut;
  listing->identity_read = true;
}

namespace {

// Whether a status that could not be read, with `error`, says there is
// nothing to list: gone (a dangling link too), a link that cannot be
// resolved, or no permission. Anything else loses the entry.
bool names_nothing_to_list(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_CANT_RESOLVE_FILENAME || error == ERROR_ACCESS_DENIED;
}

StatusRead status_failure() {
  return names_nothing_to_list(GetLastError()) ? StatusRead::passed_over : StatusRead::lost;
}

}  // namespace

StatusRead read_entry_status(Listing* parent, const Entry& entry, FileStatus* status) {
  const Finder* above = finder_of(parent);
  if (append_found(above) == 0) return StatusRead::lost;
  if (entry.kind == EntryKind::link) {
    // The target's status: the listing describes the link itself.
    BY_HANDLE_FILE_INFORMATION information;
    if (!read_information(&information)) return status_failure();
    *status = status_of(information);
    return StatusRead::read;
  }
  // Read by the path, without opening the entry.
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  if (GetFileAttributesExW(native, GetFileExInfoStandard, &attributes) == 0)
    return status_failure();
  *status = status_of(attributes);
  return StatusRead::read;
}

// A handle on the object the name names now ties its status and the
// second try together: refused again for listing rights, it is dated by
// that status; granted them, it is listed once more by its path.
OpenResult reopen_refused(Listing* listing, Listing* parent, const Entry& entry,
                          FileStatus* status) {
  const Finder* above = finder_of(parent);
  const std::size_t length = append_found(above);
  if (length == 0) return OpenResult::failed;
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE handle = CreateFileW(native, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (lacks_resources(error)) return OpenResult::no_resources;
    if (error == ERROR_ACCESS_DENIED && entry.has_status) {
      // Not even its attributes may be read: the listing's look at it is
      // all there is.
      *status = entry.status;
      return OpenResult::refused;
    }
    return names_nothing_to_list(error) ? OpenResult::gone : OpenResult::failed;
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(handle, &information) == 0) {
    CloseHandle(handle);
    return OpenResult::failed;
  }
  *status = status_of(information);
  if (!status->directory) {
    CloseHandle(handle);
    return OpenResult::refused;  // a file by now: dated as the file it is
  }
  const HANDLE listable =
      ReOpenFile(handle, FILE_LIST_DIRECTORY, kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
  const DWORD error = GetLastError();
  CloseHandle(handle);
  if (listable == INVALID_HANDLE_VALUE)
    return error == ERROR_ACCESS_DENIED ? OpenResult::refused : OpenResult::failed;
  CloseHandle(listable);
  const OpenResult result = open_native(listing, length);
  if (result == OpenResult::opened) listing->reached_through_link = true;  // checked, to be sure
  return result;
}
