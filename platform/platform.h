// The seam between the portable tool and the operating system. The core
// (app/, search/) reaches the file system and the console only through
// these functions; each platform implements them in its own file, chosen
// by CMake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
inline constexpr char kSeparator = '\\';
// The longest native path ("\\?\" and the full path) Windows can name, in
// UTF-16 units.
inline constexpr std::size_t kNativePathUnits = 32767;
// Room for the written form of any such path, up to three bytes a unit in
// UTF-8, and its terminator.
inline constexpr std::size_t kPathSlotSize = 3 * (kNativePathUnits + 1) + 1;
// Every level adds a separator and at least one unit of name to the
// native path, so no walk holds more listings open at once than this.
inline constexpr int kMaxOpenListings = static_cast<int>((kNativePathUnits + 1) / 2);
#else
inline constexpr char kSeparator = '/';
inline constexpr std::size_t kPathSlotSize = 4096;
// Every level of a walk adds a separator and at least one byte of name, so
// no walk within a path slot holds more listings open at once than this.
inline constexpr int kMaxOpenListings = static_cast<int>(kPathSlotSize / 2);
#endif

// One open directory listing. The storage lives in the walk's level
// tables; only the platform layer looks inside the handle.
struct Listing {
  void* handle;
};

// What the listing itself says about an entry, before any probe.
enum class EntryKind {
  unknown,    // the listing does not say
  directory,  // a directory, listable or not
  link,       // a symbolic link or other reparse point: may lead to a directory
  other,      // anything that can never be listed: file, FIFO, device, socket
};

// Identifies a directory however it was reached, to recognise a loop.
// Never both zero for a directory that exists.
struct DirectoryId {
  std::uint64_t device;
  std::uint64_t inode;
};

enum class OpenResult {
  opened,
  not_a_directory,  // no directory, as far as the open could tell
  not_listable,     // a directory that may not be listed, or any other refusal
  no_resources,     // out of descriptors or memory: says nothing of the entry
  passed_over,      // gone since it was listed, or a directory the walk leaves alone
};

// Size in bytes and times as whole seconds since 1970-01-01 00:00 UTC,
// fractions dropped toward the past.
struct FileStatus {
  std::int64_t size;
  std::int64_t access_time;
  std::int64_t modify_time;
  std::int64_t creation_time;
  bool directory;  // what the status says now, whatever the listing said
};

// Once, before anything is written: output mode and buffering, the locale
// of the fixed texts, resource limits the deep walk needs.
void start_platform();

// Whether the fixed texts go out in UTF-8 (otherwise their Shift-JIS bytes).
bool texts_in_utf8();

// Whether the lines written so far should go out now rather than with the
// next full block: a person at a terminal reads each line as it comes.
bool lines_go_out_now();

// Writes `length` bytes (texts and paths as written, "\n" line ends) to
// standard output. False when they could not all be written.
bool write_output(const char* bytes, std::size_t length);

// Whether drive number n (0 = the current drive, 1..26 = A..Z) exists.
bool drive_exists(int drive_number);

// Whether `byte` can begin a double-byte character in the encoding paths
// are written in; the separator rule needs it to tell a separator from
// the trail byte of such a character.
bool is_lead_byte(unsigned char byte);

// Writes the start directory, given as the first argument, into
// `working_path` (kPathSlotSize bytes) as paths are written, terminated.
// Returns its length, or 0 when it does not fit the slot (the slot is
// then left empty).
std::size_t write_start_directory(const char* argument, char* working_path);

// write_start_directory for a platform whose paths are written as the
// argument's bytes.
inline std::size_t write_start_as_given(const char* argument, char* working_path) {
  const std::size_t length = std::strlen(argument);
  if (length >= kPathSlotSize) {
    working_path[0] = '\0';
    return 0;
  }
  std::memcpy(working_path, argument, length + 1);
  return length;
}

// A start written as a drive alone ("C:") names that drive's root: the
// command line appends the separator, and the platform opens the root.
inline bool is_bare_drive(std::size_t written_length) { return written_length == 2; }

// Opens the start directory, given as the working path holds it.
OpenResult open_start_listing(Listing* listing, const char* working_path);

// Opens entry `name`, last returned by next_entry(parent), as a listing.
OpenResult open_child_listing(Listing* listing, Listing* parent, const char* name);

// The next entry's name, or nullptr when none is left. The name stays
// valid until the next call on the same listing.
const char* next_entry(Listing* listing, EntryKind* kind);

void close_listing(Listing* listing);

// Whether the directory of a listing just opened may be one of the
// directories being walked above it. On POSIX any directory may (a bind
// mount loops without a link); on Windows only one reached through a link
// (a name-surrogate reparse point), so a walk through plain directories
// never asks for an identity.
bool listing_may_loop(Listing* listing);

// The identity of the directory of an open listing. False when it cannot
// be read.
bool listing_identity(Listing* listing, DirectoryId* id);

// Status of entry `name`, last returned by next_entry(parent), following
// symbolic links. False when it cannot be read.
bool read_entry_status(Listing* parent, const char* name, FileStatus* status);
