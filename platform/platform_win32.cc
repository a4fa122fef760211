// Windows platform layer, on the wide file API. The walk works on paths as
// they are written (UTF-8 for a console or the UTF-8 code page, otherwise
// the output code page); this layer keeps beside them the native UTF-16
// path of the directory under work, "\\?\" and the full path, so every
// name arrives exactly and no MAX_PATH limit applies. Names are converted
// for the working path with no best fit: a character the output cannot
// hold becomes "?", never a look-alike that names another file.
//
// Every directory is opened as a handle, its identity read from that
// handle, and its entries listed through that same handle (the full
// directory information: the attributes, size, times and name a find
// gives), so the object checked for a loop is the object listed, whatever
// its name led to a moment before. The listing is every entry's status
// but a link's, so a file costs no call beyond its entry, and a directory
// its open, its listing, its file index and its close. The volume serial
// is read once for the start and again only for a directory reached
// through a link, the one way to another volume. Each level's slot keeps
// its own records, so an entry stays intact while the levels below work.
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
#include <winternl.h>

#include <cstddef>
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

// ntdll's, which winternl.h leaves out.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE handle, HANDLE event, PIO_APC_ROUTINE apc,
                                               PVOID apc_context, PIO_STATUS_BLOCK io,
                                               PVOID records, ULONG length,
                                               FILE_INFORMATION_CLASS record_class,
                                               BOOLEAN one_record, PUNICODE_STRING name,
                                               BOOLEAN from_the_start);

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

// The longest name a listing hands out as itself, in units: no volume
// keeps longer ones (NTFS, FAT and ReFS stop at 255).
constexpr std::size_t kNameUnits = MAX_PATH;

// Records of a listing fetched at a time, as many bytes as the POSIX
// layer reads: some 180 entries of ordinary names.
constexpr DWORD kRecordBytes = 16384;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kListingAccess = FILE_LIST_DIRECTORY | SYNCHRONIZE;

// What a level's slot holds here, made when the walk first reaches that
// depth: the deepest tree has some 16,000 levels, most trees a few.
struct Slot {
  HANDLE directory;           // INVALID_HANDLE_VALUE while closed
  std::size_t native_length;  // of this directory's native path
  DWORD volume_serial;        // of the volume it is on; 0 where it reports none
  DWORD next;                 // offset in `records` of the next record to hand out
  bool records_left;          // `records` holds records not handed out yet
  bool more_to_fetch;         // the system has not said the listing ended
  // The entry last handed out: a link to follow, or a name that cannot
  // be opened or named (it is lost), and its name, wide and as written.
  bool current_is_link;
  bool current_unnameable;
  wchar_t wide_name[kNameUnits + 1];
  char name[kNameCapacity];
  alignas(FILE_FULL_DIR_INFO) unsigned char records[kRecordBytes];
};

// The start directory as the command line gave it, and the length of
// what it was written as in the working path.
wchar_t start_wide[kNativePathUnits + 1];
std::size_t start_written_length = 0;

Slot* slot_of(const Listing* listing) { return static_cast<Slot*>(listing->storage); }

// The slot's storage, made the first time its depth is reached.
Slot* make_slot(Listing* listing) {
  if (listing->storage == nullptr) {
    listing->storage = std::malloc(sizeof(Slot));
    if (listing->storage == nullptr) return nullptr;
    slot_of(listing)->directory = INVALID_HANDLE_VALUE;
  }
  return slot_of(listing);
}

// What the system's `error` says, in the seam's words. An invalid name
// names nothing (Wine says it for a directory just renamed, too). A
// sharing violation is another program's refusal: the object is there
// and may not be listed now.
Answer answer_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return Answer::gone;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return Answer::refused;
    case ERROR_CANT_RESOLVE_FILENAME:  // a loop of reparse points
    case ERROR_CANT_ACCESS_FILE:       // a reparse point nothing can follow
      return Answer::link_to_nothing;
    case ERROR_DIRECTORY:
      return Answer::not_a_directory;
    case ERROR_FILENAME_EXCED_RANGE:
      return Answer::name_too_long;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NO_SYSTEM_RESOURCES:
      return Answer::no_resources;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return Answer::not_supported;
    default:
      return Answer::fault;
  }
}

std::uint64_t ticks_of(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

std::uint64_t ticks_of(const LARGE_INTEGER& time) {
  return static_cast<std::uint64_t>(time.QuadPart);
}

// A status from a record of the listing.
FileStatus status_of(const FILE_FULL_DIR_INFO& record) {
  FileStatus status;
  status.size = record.EndOfFile.QuadPart;
  set_file_times({ticks_of(record.CreationTime), ticks_of(record.LastAccessTime),
                  ticks_of(record.LastWriteTime)},
                 &status);
  status.directory = (record.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return status;
}

// A status from what a handle says of its object.
FileStatus status_of(const BY_HANDLE_FILE_INFORMATION& information) {
  FileStatus status;
  status.size = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow);
  set_file_times({ticks_of(information.ftCreationTime), ticks_of(information.ftLastAccessTime),
                  ticks_of(information.ftLastWriteTime)},
                 &status);
  status.directory = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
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

// Puts the native path of the entry `above` last handed out in `native`.
// Returns its length, or 0 when it would pass the longest path there is:
// a path the system cannot take, whose entry is lost.
std::size_t entry_path(const Slot* above) {
  return append_native(above->native_length, above->wide_name);
}

// Whether the directory open by `handle` is the root of its volume, the
// one directory that may list nothing at all, not even ".".
bool is_volume_root(HANDLE handle) {
  wchar_t path[2];
  return GetFinalPathNameByHandleW(handle, path, 2, FILE_NAME_NORMALIZED | VOLUME_NAME_NONE) == 1 &&
         path[0] == L'\\';
}

// Fetches the next records of the listing open in `slot`.
bool fetch(Slot* slot) {
  if (GetFileInformationByHandleEx(slot->directory, FileFullDirectoryInfo, slot->records,
                                   kRecordBytes) == 0)
    return false;
  slot->next = 0;
  slot->records_left = true;
  return true;
}

// What a listing that would not start, with `error`, says: that answer,
// unless the object opened is no directory (a file opens as a directory
// does, and only its listing fails).
Answer listing_failure(HANDLE handle, DWORD error) {
  const Answer answer = answer_of(error);
  if (answer == Answer::refused || answer == Answer::no_resources) return answer;
  FILE_ATTRIBUTE_TAG_INFO kind;
  if (GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &kind, sizeof kind) != 0 &&
      (kind.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return Answer::not_a_directory;
  return answer;
}

// Starts the listing of the directory open in `slot`. Every directory
// lists "." and "..", but a volume's root, which may list nothing at all:
// there the first fetch says "file not found", and the next one "no more
// files", which confirms it. Anywhere else, and where the next fetch
// does not confirm it (Wine, short of descriptors, says "file not found"
// to every fetch), a listing without a single entry is a listing that
// failed.
Answer start_listing(Slot* slot) {
  slot->records_left = false;
  slot->more_to_fetch = true;
  if (fetch(slot)) return Answer::done;
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES)
    return listing_failure(slot->directory, error);
  if (!is_volume_root(slot->directory)) return Answer::fault;
  if (fetch(slot)) return Answer::done;
  if (GetLastError() != ERROR_NO_MORE_FILES) return Answer::fault;
  slot->more_to_fetch = false;
  return Answer::done;
}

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

// The file index of the object open by `handle`, which the file system
// keeps with the handle: GetFileInformationByHandle would ask for the
// volume again, each time.
Answer read_file_index(HANDLE handle, std::uint64_t* index) {
  IO_STATUS_BLOCK io;
  LARGE_INTEGER internal;
  const NTSTATUS status =
      NtQueryInformationFile(handle, &io, &internal, sizeof internal, FileInternalInformation);
  if (status < 0) return answer_of(RtlNtStatusToDosError(status));
  *index = static_cast<std::uint64_t>(internal.QuadPart);
  return Answer::done;
}

// Writes the final path of the object open by `handle` into `path`.
// Returns its length, or 0 with `*answer` set.
DWORD read_final_path(HANDLE handle, wchar_t* path, Answer* answer) {
  const DWORD length =
      GetFinalPathNameByHandleW(handle, path, kNativePathUnits + 1, FILE_NAME_NORMALIZED);
  if (length == 0) *answer = answer_of(GetLastError());
  if (length > kNativePathUnits) *answer = Answer::fault;
  return length <= kNativePathUnits ? length : 0;
}

// Whether the directory above the final path `path`, `length` units,
// lists its last name, in one look, as the directory of file index
// `index`.
Answer confirm_final_path(wchar_t* path, DWORD length, std::uint64_t index) {
  DWORD name_at = length;
  while (name_at > 0 && path[name_at - 1] != L'\\') --name_at;
  if (name_at == 0 || name_at == length) return Answer::fault;
  const wchar_t kept = path[name_at];
  path[name_at] = L'\0';
  const HANDLE above = CreateFileW(path, kListingAccess, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  path[name_at] = kept;
  if (above == INVALID_HANDLE_VALUE) {
    const Answer answer = answer_of(GetLastError());
    return answer == Answer::no_resources ? answer : Answer::fault;
  }
  UNICODE_STRING name;
  name.Buffer = path + name_at;
  name.Length = name.MaximumLength = static_cast<USHORT>((length - name_at) * sizeof(wchar_t));
  alignas(FILE_ID_FULL_DIR_INFORMATION) unsigned char
      record[offsetof(FILE_ID_FULL_DIR_INFORMATION, FileName) + sizeof(wchar_t) * kNameUnits];
  IO_STATUS_BLOCK io;
  const NTSTATUS status =
      NtQueryDirectoryFile(above, nullptr, nullptr, nullptr, &io, record, sizeof record,
                           FileIdFullDirectoryInformation, TRUE, &name, TRUE);
  CloseHandle(above);
  if (status < 0) {
    const Answer answer = answer_of(RtlNtStatusToDosError(status));
    return answer == Answer::no_resources || answer == Answer::not_supported ? answer
                                                                             : Answer::fault;
  }
  // This very directory, or the root of another file system mounted
  // there, which Wine lists as a reparse point with no file index (its
  // own is another file system's); a link is neither.
  const auto* listed = reinterpret_cast<const FILE_ID_FULL_DIR_INFORMATION*>(record);
  constexpr DWORD kKind = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  const DWORD kind = listed->FileAttributes & kKind;
  const auto listed_index = static_cast<std::uint64_t>(listed->FileId.QuadPart);
  return (kind == FILE_ATTRIBUTE_DIRECTORY && listed_index == index) ||
                 (kind == kKind && listed_index == 0)
             ? Answer::done
             : Answer::fault;
}

// The identity of a directory open by `handle`, whose file index is
// `index`, on a volume without a serial: its final path. Wine names a
// handle by the path it resolves a moment after the open, so a name
// swapped for a link between the two gives the handle the path of
// another object. The path counts only when the directory above it lists
// its last name as this very directory, in one look that no swap can
// split; a volume's root, which no name leads to, needs none. Anything
// else is an identity that cannot be read, never one to pass a directory
// over by.
Answer read_identity_by_path(HANDLE handle, std::uint64_t index, DirectoryId* id) {
  Answer answer = Answer::fault;
  const DWORD length = read_final_path(handle, final_path, &answer);
  if (length == 0) return answer;
  if (!is_volume_root(handle)) {
    answer = confirm_final_path(final_path, length, index);
    if (answer != Answer::done) return answer;
  }
  *id = identity_of_final_path(final_path, length);
  return Answer::done;
}

// Reads the identity of the directory open in `slot` from its handle:
// volume serial and file index, or on a volume that reports serial 0
// (Wine gives the roots of two Linux mounts serial 0 and file index 1
// alike) its final path. The serial is the volume's: read for the start
// and for a directory reached through a link, which may be on another
// volume, and otherwise the serial of the directory above (`above`). A
// volume that cannot be asked for one (Wine's, for a drive its mount
// manager does not know) reports none.
Answer read_identity(Slot* slot, const Slot* above, DirectoryId* id) {
  if (above == nullptr || above->current_is_link) {
    if (GetVolumeInformationByHandleW(slot->directory, nullptr, 0, &slot->volume_serial, nullptr,
                                      nullptr, nullptr, 0) == 0) {
      const Answer answer = answer_of(GetLastError());
      if (answer != Answer::not_supported) return answer;
      slot->volume_serial = 0;
    }
  } else {
    slot->volume_serial = above->volume_serial;
  }
  std::uint64_t index = 0;
  const Answer answer = read_file_index(slot->directory, &index);
  if (answer != Answer::done) return answer;
  if (slot->volume_serial == 0) return read_identity_by_path(slot->directory, index, id);
  *id = {slot->volume_serial, index};
  return Answer::done;
}

// Takes `handle`, open on the directory whose native path, `length`
// units, is in `native`, into `listing`'s slot: starts its listing and
// reads its identity, both through that handle. `above` is the slot of
// the directory whose entry it is, null for the start. Closes the handle
// unless done.
Reply adopt(Listing* listing, HANDLE handle, std::size_t length, const Slot* above) {
  Slot* slot = slot_of(listing);
  slot->directory = handle;
  slot->native_length = length;
  // The listing first: what opens as a directory does but is none (a
  // link to a file) says so there, before anything is asked of it.
  Reply reply = {Call::asked, start_listing(slot)};
  if (reply.answer == Answer::done)
    reply = {Call::read_identity, read_identity(slot, above, &listing->id)};
  if (reply.answer != Answer::done) {
    CloseHandle(handle);
    slot->directory = INVALID_HANDLE_VALUE;
    return reply;
  }
  listing->on_virtual_file_system = false;
  return kDone;
}

// Opens the directory whose native path, `length` units, is in `native`
// into `listing`, following reparse points.
Reply open_directory(Listing* listing, std::size_t length, const Slot* above) {
  if (make_slot(listing) == nullptr) return {Call::asked, Answer::no_resources};
  const HANDLE handle = CreateFileW(native, kListingAccess, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {Call::asked, answer_of(GetLastError())};
  return adopt(listing, handle, length, above);
}

// Opens what the native path names, following reparse points, for its
// attributes alone: the least a status needs.
Answer open_for_status(HANDLE* handle) {
  *handle = CreateFileW(native, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  return *handle == INVALID_HANDLE_VALUE ? answer_of(GetLastError()) : Answer::done;
}

Answer read_status(HANDLE handle, FileStatus* status) {
  BY_HANDLE_FILE_INFORMATION information;
  if (GetFileInformationByHandle(handle, &information) == 0) return answer_of(GetLastError());
  *status = status_of(information);
  return Answer::done;
}

// Whether a name holds what would make its path name another object:
// a separator (Wine lists a Linux name "sub\inner" as it is, which opens
// sub's inner) or a terminator.
bool names_another(const wchar_t* name, std::size_t units) {
  for (std::size_t at = 0; at < units; ++at)
    if (name[at] == L'\\' || name[at] == L'/' || name[at] == L'\0') return true;
  return false;
}

// Whether a name holds a character Windows refuses in names: Wine lists
// such Linux names, and says "invalid name" to any open of them.
bool refused_in_names(const wchar_t* name, std::size_t units) {
  for (std::size_t at = 0; at < units; ++at) {
    switch (name[at]) {
      case L'*':
      case L'?':
      case L'"':
      case L'<':
      case L'>':
      case L'|':
        return true;
      default:
        if (name[at] < L' ') return true;
    }
  }
  return false;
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

Reply open_start_listing(Listing* listing, const char*) {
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
  if (full_length == 0) return {Call::asked, answer_of(GetLastError())};
  // A path longer than the system takes names nothing it can open.
  if (full_length > kNativePathUnits - kFullAt) return {Call::asked, Answer::name_too_long};
  const bool drive_path =
      ((full[0] >= L'A' && full[0] <= L'Z') || (full[0] >= L'a' && full[0] <= L'z')) &&
      full[1] == L':' && full[2] == L'\\';
  const bool unc_path = full[0] == L'\\' && full[1] == L'\\' && full[2] != L'?' &&
                        full[2] != L'.' && full[2] != L'\0';
  if (unc_path) {
    std::wmemcpy(native, kSharePrefix, kSharePrefixUnits);
    return open_directory(listing, kFullAt + full_length, nullptr);
  }
  // "@:" and "`:" (the current drive to the command line) name no
  // drive here: nothing to list, as for a start that is not there.
  if (!drive_path) return {Call::asked, Answer::gone};
  std::wmemmove(native + kDrivePrefixUnits, full, full_length + 1);
  std::wmemcpy(native, kDrivePrefix, kDrivePrefixUnits);
  return open_directory(listing, kDrivePrefixUnits + full_length, nullptr);
}

Reply open_entry_listing(Listing* listing, Listing* parent, const Entry&) {
  const Slot* above = slot_of(parent);
  if (above->current_unnameable) return {Call::asked, Answer::fault};
  const std::size_t length = entry_path(above);
  if (length == 0) return {Call::asked, Answer::fault};
  return open_directory(listing, length, above);
}

Answer next_entry(Listing* listing, Entry* entry) {
  Slot* slot = slot_of(listing);
  if (!slot->records_left && slot->more_to_fetch && !fetch(slot)) {
    // Only "no more files" ends a listing; anything else broke it off.
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES) return answer_of(error);
    slot->more_to_fetch = false;
  }
  if (!slot->records_left) {
    entry->name = nullptr;
    return Answer::done;
  }
  // Each record must lie whole in the buffer, with a name.
  constexpr DWORD kNameAt = offsetof(FILE_FULL_DIR_INFO, FileName);
  const auto* record = reinterpret_cast<const FILE_FULL_DIR_INFO*>(slot->records + slot->next);
  const DWORD name_bytes = record->FileNameLength;
  if (name_bytes == 0 || name_bytes % sizeof(wchar_t) != 0 ||
      name_bytes > kRecordBytes - slot->next - kNameAt)
    return Answer::fault;
  if (record->NextEntryOffset == 0) {
    slot->records_left = false;
  } else {
    const DWORD next = slot->next + record->NextEntryOffset;
    if (record->NextEntryOffset % alignof(FILE_FULL_DIR_INFO) != 0 || next <= slot->next ||
        next > kRecordBytes - kNameAt)
      return Answer::fault;
    slot->next = next;
  }

  const std::size_t units = name_bytes / sizeof(wchar_t);
  const std::size_t kept = units < kNameUnits ? units : kNameUnits;
  std::wmemcpy(slot->wide_name, record->FileName, kept);
  slot->wide_name[kept] = L'\0';
  entry->name_length = write_as_output(slot->wide_name, slot->name, kNameCapacity);
  if (entry->name_length == 0) return Answer::fault;
  entry->name = slot->name;
  entry->serial = 0;
  entry->listed_name = record->FileName;
  entry->listed_size = name_bytes;

  // Any other reparse point is the file or directory it stands for, and
  // the record is its status; of a link, it describes the link.
  const DWORD attributes = record->FileAttributes;
  const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  slot->current_is_link =
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && is_link_tag(record->EaSize);
  // A name whose path would name another object, or none, cannot be
  // dated, opened or shown: it is handed out with no status, and its
  // status read says it is lost. A file whose name Windows refuses needs
  // no open: the record dates it.
  slot->current_unnameable =
      kept < units || names_another(record->FileName, units) ||
      ((directory || slot->current_is_link) && refused_in_names(record->FileName, units));
  entry->has_status = !slot->current_unnameable && !slot->current_is_link;
  if (entry->has_status) {
    entry->status = status_of(*record);
    entry->kind = directory ? EntryKind::directory : EntryKind::other;
  } else {
    entry->kind = slot->current_unnameable ? EntryKind::other : EntryKind::link;
  }
  return Answer::done;
}

void close_listing(Listing* listing) {
  Slot* slot = slot_of(listing);
  if (slot->directory != INVALID_HANDLE_VALUE) CloseHandle(slot->directory);
  slot->directory = INVALID_HANDLE_VALUE;
}

Answer read_entry_status(Listing* parent, const Entry&, FileStatus* status) {
  const Slot* above = slot_of(parent);
  if (above->current_unnameable || entry_path(above) == 0) return Answer::fault;
  HANDLE handle;
  Answer answer = open_for_status(&handle);
  if (answer != Answer::done) return answer;
  answer = read_status(handle, status);
  CloseHandle(handle);
  return answer;
}

Answer hold_entry(Listing* parent, const Entry&, Held* held, FileStatus* status) {
  const Slot* above = slot_of(parent);
  if (above->current_unnameable || entry_path(above) == 0) return Answer::fault;
  HANDLE handle;
  Answer answer = open_for_status(&handle);
  if (answer != Answer::done) return answer;
  answer = read_status(handle, status);
  if (answer != Answer::done) {
    CloseHandle(handle);
    return answer;
  }
  held->handle = reinterpret_cast<std::intptr_t>(handle);
  held->serial = 0;
  return Answer::done;
}

Reply open_held_listing(Listing* listing, Listing* parent, Held* held) {
  const Slot* above = slot_of(parent);
  const HANDLE listable = ReOpenFile(reinterpret_cast<HANDLE>(held->handle), kListingAccess,
                                     kShareAll, FILE_FLAG_BACKUP_SEMANTICS);
  const DWORD error = GetLastError();
  release_held(held);
  if (listable == INVALID_HANDLE_VALUE) return {Call::asked, answer_of(error)};
  const std::size_t length = entry_path(above);
  if (make_slot(listing) == nullptr || length == 0) {
    CloseHandle(listable);
    return {Call::asked, length == 0 ? Answer::fault : Answer::no_resources};
  }
  return adopt(listing, listable, length, above);
}

void release_held(Held* held) { CloseHandle(reinterpret_cast<HANDLE>(held->handle)); }

Answer read_entry_link(Listing* parent, const Entry&, bool* link) {
  const Slot* above = slot_of(parent);
  if (above->current_unnameable) return Answer::fault;
  // `above` may be any level being walked, and its entry the directory
  // below it on the way: its path is already in place, and only the unit
  // that ends it is put back after.
  const std::size_t units = std::wcslen(above->wide_name);
  const std::size_t end =
      above->native_length + (native[above->native_length - 1] != L'\\' ? 1 : 0) + units;
  if (end > kNativePathUnits) return Answer::fault;
  const wchar_t kept = native[end];
  entry_path(above);
  // The listing's record of the name as it is now, not followed: only a
  // find gives a reparse point's tag without opening it.
  WIN32_FIND_DATAW found;
  const HANDLE find =
      FindFirstFileExW(native, FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  const DWORD error = GetLastError();
  native[end] = kept;
  if (find == INVALID_HANDLE_VALUE) return answer_of(error);
  FindClose(find);
  *link = is_link(found);
  return Answer::done;
}

Answer read_listing_mount(const Listing* listing, std::uint64_t* mount) {
  // A mount point is a reparse point on Windows: the only mount the walk
  // can meet without one on the way is its own volume.
  *mount = slot_of(listing)->volume_serial;
  return Answer::done;
}
