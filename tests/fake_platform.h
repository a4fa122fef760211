// An in-memory platform layer for the walk's unit tests and the fuzzers.
// It does on purpose what a real file system only does by chance, or when
// it lies: entries that vanish or change kind between the listing and the
// open, listings that fail midway or give a name twice or start over,
// descriptors that run out, loops through links and mounts, identities
// that repeat. Like a real backend it reports what it "was told", as
// answers; it takes a POSIX form and a Windows form, and it holds the
// walk to the seam's order: a call the seam does not allow is recorded
// as a violation.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/listing.h"

struct FakeNode {
  std::string name;
  bool directory = false;  // what it is now: what an open and a status find
  FileStatus status = {};
  std::vector<std::unique_ptr<FakeNode>> children;

  // What the listing says the entry is, when not what it is (POSIX:
  // d_type, DT_UNKNOWN included; Windows: the directory information).
  std::optional<EntryKind> listed_as;
  // What a status read of it answers (gone, refused, a fault...).
  Answer status_answer = Answer::done;
  bool cannot_list = false;  // a directory whose listing may not be opened
  // Its listing breaks off with `list_answer` after this many entries
  // beside "." and ".."; -1: it never does.
  int fails_after = -1;
  Answer list_answer = Answer::fault;
  // What an open of it answers for its identity and its kind of file system.
  Answer identity_answer = Answer::done;
  Answer file_system_answer = Answer::done;
  bool virtual_file_system = false;  // a kernel's virtual one (POSIX)
  // The identity its open reads, when not its own: a file system that lies.
  std::optional<DirectoryId> identity;
  std::uint64_t mount = 1;  // the mount it is on
  Answer mount_answer = Answer::done;
  // Its listing gives it twice, one right after the other.
  bool listed_twice = false;
  // Its listing, once done, starts over from the first entry, forever.
  bool starts_over = false;
  // What the first opens of it answer, in order, each time a listing
  // hands it out, before it opens as what it is: a name that flips,
  // vanishes for a moment, runs out of descriptors.
  std::vector<Answer> first_opens;
  mutable std::size_t opens_tried = 0;
  FakeNode* link_to = nullptr;  // a link: opening it opens this directory
  // From the first open of it on, its name names this node instead: a
  // rename over it, between the listing and what follows.
  FakeNode* swapped_for = nullptr;
  mutable int opens_seen = 0;
  // A directory swapped for a link to this one between the listing and
  // the open: the listing still says what it was.
  FakeNode* opens_as_link_to = nullptr;

  FakeNode* add_directory(const std::string& child_name);
  FakeNode* add_file(const std::string& child_name, std::int64_t modified, std::int64_t size = 0);
  FakeNode* add_link(const std::string& child_name, FakeNode* target);
};

enum class FakeForm {
  posix,    // every status is read by a call
  windows,  // the listing carries every non-link's status
};

// Standard output, as the tool wrote it, and the clock it is paced by.
struct FakeOutput {
  std::string text;
  int writes = 0;             // blocks handed to the platform
  int writes_that_work = -1;  // from this many on, every write fails; -1: none do
  OutputPace pace = OutputPace::in_blocks;
  std::int64_t clock = 0;           // milliseconds_now()
  std::int64_t clock_per_open = 0;  // how far each open moves the clock
  int entries_per_tick = 0;         // every this many entries handed out, the clock
                                    // moves a millisecond; 0: it never does
  int entries_handed_out = 0;
  int clock_reads = 0;
  std::vector<std::int64_t> write_times;  // the clock at each write
  std::vector<std::size_t> write_sizes;
};

struct FakeCounters {
  int open_listings = 0;    // open now
  int most_open = 0;        // the most open at once
  int opens = 0;            // listings opened, start included
  int probes_of_files = 0;  // opens tried on entries that are no directory
  int status_reads = 0;
  int holds = 0;  // objects held now
  int link_reads = 0;
  int mount_reads = 0;
  int storages_made = 0;                // slots given storage
  int storage_limit = -1;               // from this many on, storage cannot be had; -1: no limit
  std::vector<std::string> violations;  // calls the seam does not allow
  // What stack_for_walk() gives: room for any walk unless a test says less.
  std::size_t stack_for_walk = std::size_t{1} << 40;
};

// Makes a fresh, empty file system of the given form whose every drive
// root is `root()` (a working path "X:..." names the path after the
// colon, "/"-separated). Drives that exist: 0 (the current one), C and D.
void reset_fake_platform(FakeForm form = FakeForm::posix);
FakeNode* fake_root();
FakeCounters& fake_counters();
FakeOutput& fake_output();
