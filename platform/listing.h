// The listing seam: how the walk reaches the file system. A listing is
// opened into a slot of the walk's level table, hands back one entry at a
// time, and the calls that open an entry or read its status take that
// entry. Each platform implements it in its own file, chosen by CMake;
// the rules of the walk (loops, entries that change, losses) are the
// walk's, and a platform only says what it saw.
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
// As long a path as Windows can name: each level is opened relative to
// its parent, so no limit of the system's applies below the start.
inline constexpr std::size_t kPathSlotSize = 32768;
// Every level of a walk adds a separator and at least one byte of name, so
// no walk within a path slot holds more listings open at once than this.
inline constexpr int kMaxOpenListings = static_cast<int>(kPathSlotSize / 2);
#endif

#if defined(KIKAN_FAKE_PLATFORM)
// The in-memory platform takes either form at run time.
extern const bool& kOnlyLinksLoop;
#elif defined(_WIN32)
// Whether only a directory reached through a link can be one of the
// directories being walked above it: on Windows loops arise only through
// name-surrogate reparse points.
inline constexpr bool kOnlyLinksLoop = true;
#else
// Elsewhere any directory may be (a bind mount loops without a link).
inline constexpr bool kOnlyLinksLoop = false;
#endif

// One open directory listing: a slot of the walk's level table, which
// owns it; the listing of depth d is always in slot d - 1. The platform
// allocates the storage behind a slot when the walk first reaches that
// depth and keeps it for every later directory there.
// Identifies a directory however it was reached, to recognise a loop.
struct DirectoryId {
  std::uint64_t device;
  std::uint64_t inode;
  bool operator==(const DirectoryId&) const = default;
};

struct Listing {
  void* storage;  // the platform's; null until the slot is first opened
  // Set by every open: whether it found the directory through a link its
  // entry's kind did not show (a directory swapped for a link since the
  // listing). Where any directory may loop, it need not be told.
  bool reached_through_link;
  // The directory's identity, the one place it is kept: every open clears
  // `identity_read` or reads it at once; read_listing_identity() fills
  // `identity_known` (false when it cannot be read), `id`, and
  // `directory_gone`: it could not be read because the directory is gone
  // since the open, so there is nothing left below it to lose.
  bool identity_read;
  bool identity_known;
  bool directory_gone;
  DirectoryId id;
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
};

enum class ListingStep {
  entry,   // the next entry
  end,     // none left
  failed,  // the listing broke off: what it gave stays, the rest is unknown
};

enum class OpenResult {
  opened,
  refused,       // it exists and may not be listed (permission)
  no_resources,  // out of descriptors or memory: says nothing of the entry
  gone,          // nothing by that name any more
  failed,        // anything else: no directory now, a link loop, a fault
  passed_over,   // a directory the platform leaves alone
};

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

// Bytes of stack below the frame of the walk's first level that the walk
// may use, made sure of by start_platform(); the walk keeps
// kStackBelowDeepestLevel of them for what its deepest level calls (a
// status read, a write, the C library, a signal handler).
std::size_t stack_for_walk();
inline constexpr std::size_t kStackBelowDeepestLevel = std::size_t{64} << 10;

// Opens the start directory, given as the working path holds it, into
// `listing`. Gone stands for anything that is no directory there.
OpenResult open_start_listing(Listing* listing, const char* working_path);

// Opens `entry`, just handed out by next_entry(parent), into `listing`.
OpenResult open_entry_listing(Listing* listing, Listing* parent, const Entry& entry);

ListingStep next_entry(Listing* listing, Entry* entry);

// Ends the listing; the slot's storage is kept for the next directory at
// its depth.
void close_listing(Listing* listing);

// Reads the identity of the directory of an open listing, whose open did
// not, into the listing's own fields.
void read_listing_identity(Listing* listing);

enum class StatusRead {
  read,
  passed_over,  // gone, no permission, or a dangling link: nothing to list
  lost,         // any other failure: the entry is there, and unknown
};

// Reads the status of `entry`, just handed out by next_entry(parent),
// afresh from the system, following links.
StatusRead read_entry_status(Listing* parent, const Entry& entry, FileStatus* status);

// Settles `entry`, whose open was just refused, by the very object that
// refused, never by a later look by name that may find another: opened,
// it let itself be listed after all and is open in `listing`; refused,
// `status` is that object's own; otherwise as for an open.
OpenResult reopen_refused(Listing* listing, Listing* parent, const Entry& entry,
                          FileStatus* status);
