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

// One open directory listing: a slot of the walk's level table, which
// owns it; the listing of depth d is always in slot d - 1. The platform
// allocates the storage behind a slot when the walk first reaches that
// depth and keeps it for every later directory there.
struct Listing {
  void* storage;  // the platform's; null until the slot is first opened
};

// What the listing itself says about an entry, before any probe.
enum class EntryKind {
  unknown,    // the listing does not say
  directory,  // a directory, listable or not
  link,       // a link that may lead to a directory
  other,      // anything that can never be listed: file, FIFO, device, socket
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

// One entry, as next_entry hands it back. It stays valid until the next
// call on the same listing.
struct Entry {
  const char* name;  // as paths are written, terminated
  std::size_t name_length;
  EntryKind kind;
  // The listing carries the entry's status (Windows' find data), so a
  // file needs no call of its own; else `status` is unset.
  bool has_status;
  FileStatus status;
  // A link, or an entry of a directory reached through one: where only
  // links loop, only such a directory may be one being walked.
  bool through_link;
};

enum class ListingStep {
  entry,   // the next entry
  end,     // none left
  failed,  // the listing broke off: what it gave stays, the rest is unknown
};

// Identifies a directory however it was reached, to recognise a loop.
struct DirectoryId {
  std::uint64_t device;
  std::uint64_t inode;
  bool operator==(const DirectoryId&) const = default;
};

// An identity that could not be read; the walk never takes it for a loop.
inline constexpr DirectoryId kUnknownDirectory = {0, 0};

enum class OpenResult {
  opened,
  refused,       // it exists and may not be listed (permission)
  no_resources,  // out of descriptors or memory: says nothing of the entry
  gone,          // nothing by that name any more
  failed,        // anything else: no directory now, a link loop, a fault
  passed_over,   // a directory the platform leaves alone
};

// Once, before anything is written: output mode and buffering, the locale
// of the fixed texts, resource limits and the stack the deep walk needs,
// the signals that end a run.
void start_platform();

// Bytes of stack below the frame of the walk's first level that the walk
// may use, made sure of by start_platform().
std::size_t stack_for_walk();

// Whether the fixed texts go out in UTF-8 (otherwise their Shift-JIS bytes).
bool texts_in_utf8();

// How soon written lines go out: a person reads them as they come.
enum class OutputPace {
  in_blocks,       // a file or a pipe: large blocks that end at a line end
  every_line,      // a POSIX terminal: each line as it ends
  after_a_moment,  // a Windows console, whose every call is slow: what is
                   // held, once kConsoleMoment has passed since the last write
};
inline constexpr std::int64_t kConsoleMoment = 50;  // milliseconds

// Decided once by start_platform().
OutputPace output_pace();

// A clock in milliseconds that never goes back; read only for
// OutputPace::after_a_moment.
std::int64_t milliseconds_now();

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

// Opens the start directory, given as the working path holds it, into
// `listing`.
OpenResult open_start_listing(Listing* listing, const char* working_path);

// Opens `entry`, just handed out by next_entry(parent), into `listing`.
OpenResult open_entry_listing(Listing* listing, Listing* parent, const Entry& entry);

ListingStep next_entry(Listing* listing, Entry* entry);

// Ends the listing; the slot's storage is kept for the next directory at
// its depth.
void close_listing(Listing* listing);

// Whether only a directory reached through a link can be one of the
// directories being walked above it (Windows, where loops arise only
// through name-surrogate reparse points). Elsewhere any directory may
// be (a bind mount loops without a link).
bool only_links_loop();

// The identity of the directory of an open listing, or kUnknownDirectory.
DirectoryId listing_identity(Listing* listing);

// Reads the status of `entry`, just handed out by next_entry(parent),
// afresh from the system, following links. False when it cannot be read.
bool read_entry_status(Listing* parent, const Entry& entry, FileStatus* status);
