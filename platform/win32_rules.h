// Rules of Windows that the Windows layer follows, portable so that they
// are tested on every system: which reparse points are links, how file
// times become a status, and how a command line splits into arguments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/listing.h"

// Whether a reparse point of `tag` (the find data's reserved field) is a
// link to follow: a name surrogate (symbolic link, junction, volume mount
// point), whose target may be a directory being walked. Every other kind
// (cloud placeholders, app execution aliases, deduplicated or compressed
// files) is the file or directory it stands for. Tag 0 names no kind: a
// listing that leaves the tag out (Wine does) may be showing a link.
bool is_link_tag(std::uint32_t tag);

// Writes argument `index` of the terminated command line `line`, split as
// the C runtime splits it (the program's name by quotes alone, the rest
// by the backslash and quote rules), into `out`, terminated. Returns
// false when the line has no such argument or it does not fit in
// `capacity` units, terminator included.
bool command_line_argument(const char16_t* line, int index, char16_t* out, std::size_t capacity);

// A FILETIME's value: 100 ns ticks since 1601-01-01 00:00 UTC.
struct FileTimes {
  std::uint64_t creation;
  std::uint64_t access;
  std::uint64_t write;
};

// Fills the times of `status` from `times`, as whole seconds since 1970
// rounded toward the past. A time of 0 is one the file system does not
// keep (FAT keeps no access time, some keep no creation time): the last
// write time stands in for it, as the change time does for a missing
// birth time on POSIX, never 1601-01-01.
void set_file_times(const FileTimes& times, FileStatus* status);
