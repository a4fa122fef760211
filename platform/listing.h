// The listing seam: how the walk reaches the file system. A listing is
// opened into a slot of the walk's level table and hands back one entry
// at a time; the calls that open an entry, read its status or hold it
// take that entry. Each platform implements it in its own file, chosen
// by CMake.
//
// A backend reports what the system answered, in the seam's own words
// (`Answer`), and which call gave it; it decides nothing. What each
// answer means to the walk (walk it, date it, pass it over, note a loss)
// is decided in one place for every platform: search/answers.h.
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

// What the system answered one call.
enum class Answer : unsigned char {
  done,             // it did what was asked
  gone,             // nothing by that name (any more), or a name that can name nothing
  refused,          // it is there, and may not be read or listed (permission)
  link_to_nothing,  // a link whose target is not there or that loops
  not_a_directory,  // it is there, and no directory (or a part of its path is none)
  name_too_long,    // a name, or a part of a path, longer than the system allows
  no_resources,     // out of descriptors or memory: says nothing of the entry
  not_supported,    // the system or file system has no such call
  fault,            // anything else: an I/O error, an overflow, an answer that cannot be
};
inline constexpr int kAnswerCount = 9;

// Which call gave an answer: the one the walk made, or, of an open, the
// reads it makes beside the listing itself, of the object it opened.
enum class Call : unsigned char {
  asked,             // what the walk asked for
  read_identity,     // the identity of the directory just opened
  read_file_system,  // the kind of file system it is on
};

struct Reply {
  Call call;
  Answer answer;
};

inline constexpr Reply kDone = {Call::asked, Answer::done};

// Identifies a directory however it was reached, to recognise a loop:
// POSIX device and inode; Windows volume serial and file index (on a
// volume that gives no serial, a digest of the directory's final path).
// An inode of 0 identifies nothing.
struct DirectoryId {
  std::uint64_t device;
  std::uint64_t inode;
  bool operator==(const DirectoryId&) const = default;
};

// One open directory listing: a slot of the walk's level table, which
// owns it. The platform allocates the storage behind a slot when the
// walk first reaches that depth and keeps it for every later directory
// there. An open that is done fills the facts below from the object it
// opened, the one whose entries the listing gives; one that is not leaves
// nothing open.
struct Listing {
  void* storage;  // the platform's; null until the slot is first opened
  DirectoryId id;
  // A kernel's virtual file system (POSIX: proc, sysfs and their kin).
  bool on_virtual_file_system;
};

// What the listing itself says about an entry, before any open.
enum class EntryKind : unsigned char {
  unknown,    // the listing does not say
  directory,  // a directory, listable or not
  link,       // a link that may lead to a directory
  other,      // anything that can never be listed: file, FIFO, device, socket
};

// Size in bytes and times as whole seconds since 1970-01-01 00:00 UTC,
// fractions dropped toward the past. Where the system or file system
// keeps no creation time, `creation_time` holds what stands in for it
// (POSIX the inode change time, Windows the last write time).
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
  const char* name;  // as paths are written, terminated; null past the last entry
  std::size_t name_length;
  EntryKind kind;
  // The listing carries the entry's status (Windows' directory
  // information), so a file needs no call of its own; else `status` is
  // unset.
  bool has_status;
  FileStatus status;
  // The serial number the listing gave (POSIX d_ino); 0 where it gives none.
  std::uint64_t serial;
  // The name as the listing gave it, which tells one name from another
  // where their written forms may be alike (Windows writes "?" for each
  // character the output cannot hold): POSIX `name` itself, Windows its
  // UTF-16 units.
  const void* listed_name;
  std::size_t listed_size;  // bytes
};

// The object an entry named when its listing was refused, held so that
// its status and a second try concern that object alone: a handle where
// the system has one, else what is needed to know it again by name.
struct Held {
  std::intptr_t handle;
  std::uint64_t serial;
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
// `listing`.
Reply open_start_listing(Listing* listing, const char* working_path);

// Opens `entry`, just handed out by next_entry(parent), into `listing`,
// following a link.
Reply open_entry_listing(Listing* listing, Listing* parent, const Entry& entry);

// The next entry of `listing`: done with the entry in `entry`, or with
// `entry->name` null when the listing has given them all; any other
// answer, the listing broke off there.
Answer next_entry(Listing* listing, Entry* entry);

// Ends the listing; the slot's storage is kept for the next directory at
// its depth.
void close_listing(Listing* listing);

// Reads the status of `entry`, just handed out by next_entry(parent),
// afresh from the system, following links.
Answer read_entry_status(Listing* parent, const Entry& entry, FileStatus* status);

// Holds what `entry`, just handed out by next_entry(parent), names now,
// and reads that object's status, following links. Done: `held` must go
// to open_held_listing() or release_held().
Answer hold_entry(Listing* parent, const Entry& entry, Held* held, FileStatus* status);

// Opens the held object, a directory, into `listing`, and releases it.
Reply open_held_listing(Listing* listing, Listing* parent, Held* held);

void release_held(Held* held);

// Whether `entry`, just handed out by next_entry(parent), names a link
// now (not followed).
Answer read_entry_link(Listing* parent, const Entry& entry, bool* link);

// The mount the directory of an open listing is on, to tell a loop
// through a mount (a bind mount of a directory above) from a file system
// whose identities cannot be trusted.
Answer read_listing_mount(const Listing* listing, std::uint64_t* mount);
