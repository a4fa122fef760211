// The names one listing has given, so that each name is tested once
// however often a file system lists it: a 64-bit digest of each, in an
// open-addressed table of at most 16 bytes a name.
#pragma once

#include <cstddef>
#include <cstdint>

struct NameSet {
  std::uint64_t* slots;    // 0 marks a free slot; no digest is 0
  std::uint32_t capacity;  // slots
  std::uint32_t count;     // names given once
  std::uint32_t repeats;   // names given again
};

enum class NameCheck {
  first_time,
  repeated,
  no_memory,  // the set could not grow: the name is not known to be new
};

// Notes `name` (`length` bytes) as given by the set's listing.
NameCheck note_name(NameSet* set, const char* name, std::size_t length);

// Empties the set for the next listing, giving back what a large one
// took: only the names of the listings open at once are held.
void forget_names(NameSet* set);
