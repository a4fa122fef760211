// An in-memory platform layer for the walk's unit tests and the fuzzers.
// It does on purpose what a real file system only does by chance: entries
// that vanish between the listing and the status, listings that fail
// midway, descriptors that run out, loops, kinds the listing misreports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

struct FakeNode {
  std::string name;
  bool directory = false;
  FileStatus status = {};
  std::vector<std::unique_ptr<FakeNode>> children;

  // What the listing says the entry is; unknown here means "as it is":
  // directory for a directory, other for anything else.
  EntryKind listed_as = EntryKind::unknown;
  bool status_fails = false;      // vanished, or no permission, at status time
  bool cannot_list = false;       // a directory whose listing may not be opened
  bool out_of_resources = false;  // opening it finds no descriptor left
  bool gone_at_open = false;      // vanished when the walk opens it, back for its status
  bool passed_over = false;       // a directory the platform leaves alone (a virtual one)
  int fails_after = -1;           // its listing ends early after this many entries
  bool identity_unknown = false;  // its identity cannot be read
  // The first this many opens of it say "no directory", as an open does
  // while a name flips between a file and a directory.
  mutable int opens_as_no_directory = 0;
  FakeNode* link_to = nullptr;  // a link: opening it opens this directory

  FakeNode* add_directory(const std::string& child_name);
  FakeNode* add_file(const std::string& child_name, std::int64_t modified, std::int64_t size = 0);
  FakeNode* add_link(const std::string& child_name, FakeNode* target);
};

// Standard output, as the tool wrote it.
struct FakeOutput {
  std::string text;
  int writes = 0;             // blocks handed to the platform
  int writes_that_work = -1;  // from this many on, every write fails; -1: none do
  bool interactive = false;   // a terminal
};

struct FakeCounters {
  int open_listings = 0;    // open now
  int most_open = 0;        // the most open at once
  int opens = 0;            // listings opened, start included
  int probes_of_files = 0;  // opens tried on entries that are no directory
  int status_reads = 0;
  int identity_reads = 0;
};

// As on Windows: only a directory reached through a link may loop, so
// only then are identities asked for. Off after each reset, as on POSIX.
void fake_loops_only_through_links(bool on);

// Makes a fresh, empty file system whose every drive root is `root()`
// (a working path "X:..." names the path after the colon, "/"-separated).
// Drives that exist: 0 (the current one), C and D.
void reset_fake_platform();
FakeNode* fake_root();
FakeCounters& fake_counters();
FakeOutput& fake_output();
