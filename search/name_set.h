// The names one listing has given, so that each name is tested once
// however often a file system lists it: a 64-bit digest of each, in an
// open-addressed table. A small table is one block; a large one is made
// of blocks of kNameBlockSlots, and grows by blocks, its names moved in
// place, so that from three blocks on it never holds more than 16 bytes a
// name, not even while it grows.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint32_t kNameBlockSlots = 512;  // 4 KiB

struct NameSet {
  // The table's blocks: one of `capacity` slots while it is small, else
  // capacity / kNameBlockSlots full ones. A slot of 0 is free; no digest
  // is 0.
  std::uint64_t** blocks;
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

// Empties the set for the next listing. A table of one block is kept for
// it; a larger one is given back, so that beyond that block a level holds
// only the names of its listing while the listing is open.
void forget_names(NameSet* set);
