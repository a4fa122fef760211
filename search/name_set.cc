#include "search/name_set.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The least table: three names, 32 bytes. Small tables double up to one
// block; past it a table grows by whole blocks to at most 1.48 times its
// slots (but by one block at least), so that, from three blocks on, a table
// three quarters full grows to one just over half full: with the marks of
// the move, under 16 bytes a name.
constexpr std::uint32_t kFirstCapacity = 4;
constexpr std::uint32_t kBlockShift = 9;
static_assert(kNameBlockSlots == std::uint32_t{1} << kBlockShift);

constexpr std::uint64_t kPrime1 = 0x9e3779b185ebca87u;
constexpr std::uint64_t kPrime2 = 0xc2b2ae3d27d4eb4fu;

std::uint64_t rotate(std::uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

// A digest of every byte and the length: two names share one only by a
// chance of about one in 2^64.
std::uint64_t digest(const char* bytes, std::size_t length) {
  std::uint64_t hash = kPrime2 ^ (length * kPrime1);
  for (; length >= 8; bytes += 8, length -= 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    hash = rotate(hash ^ (word * kPrime2), 31) * kPrime1;
  }
  // The last bytes, fewer than eight, where most names end: four to seven
  // as two words of four that may overlap, one to three as the first, the
  // middle and the last. With the length mixed in, every tail has a value
  // of its own, and no call or loop is made for it.
  std::uint64_t tail = 0;
  if (length >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, bytes, 4);
    std::memcpy(&last, bytes + length - 4, 4);
    tail = (std::uint64_t{last} << 32) | first;
  } else if (length > 0) {
    const auto byte = [bytes](std::size_t at) {
      return std::uint64_t{static_cast<unsigned char>(bytes[at])};
    };
    tail = (byte(0) << 16) | (byte(length / 2) << 8) | byte(length - 1);
  }
  hash = rotate(hash ^ (tail * kPrime2), 31) * kPrime1;
  // The last mix of MurmurHash3: every bit of the input moves every bit.
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdu;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53u;
  hash ^= hash >> 33;
  return hash != 0 ? hash : 1;
}

std::uint64_t& slot(const NameSet* set, std::uint32_t at) {
  return set->blocks[at >> kBlockShift][at & (kNameBlockSlots - 1)];
}

// The first slot a key may take: the top half of its digest, scaled to
// the table.
std::uint32_t home(std::uint64_t key, std::uint32_t capacity) {
  return static_cast<std::uint32_t>(((key >> 32) * capacity) >> 32);
}

std::uint32_t next(std::uint32_t at, std::uint32_t capacity) {
  return at + 1 == capacity ? 0 : at + 1;
}

// The slot that holds `key`, or the free one where it belongs.
std::uint64_t* slot_for(const NameSet* set, std::uint64_t key) {
  std::uint32_t at = home(key, set->capacity);
  while (slot(set, at) != 0 && slot(set, at) != key) at = next(at, set->capacity);
  return &slot(set, at);
}

// A small table: a new block, the names moved over.
bool grow_small(NameSet* set) {
  const std::uint32_t capacity = set->capacity == 0 ? kFirstCapacity : set->capacity * 2;
  NameSet grown = *set;
  grown.capacity = capacity;
  auto* block = static_cast<std::uint64_t*>(std::calloc(capacity, sizeof(std::uint64_t)));
  if (block == nullptr) return false;
  if (set->blocks == nullptr) {
    set->blocks = static_cast<std::uint64_t**>(std::malloc(sizeof(std::uint64_t*)));
    if (set->blocks == nullptr) {
      std::free(block);
      return false;
    }
    set->blocks[0] = nullptr;
  }
  std::uint64_t* old = set->blocks[0];
  std::uint64_t* blocks[1] = {block};
  grown.blocks = blocks;
  for (std::uint32_t at = 0; at < set->capacity; ++at)
    if (old[at] != 0) *slot_for(&grown, old[at]) = old[at];
  std::free(old);
  set->blocks[0] = block;
  set->capacity = capacity;
  return true;
}

// A large table: new blocks beside the old, and every name moved in place
// to where it belongs in the larger table. A name not yet moved is marked;
// one being moved takes the place of the first marked name on its way,
// which is moved next, so that no name moved is ever behind a free slot
// on its way from its first slot, and the marks are all the move needs.
bool grow_large(NameSet* set) {
  const std::uint32_t old_blocks = set->capacity >> kBlockShift;
  std::uint64_t added = (std::uint64_t{set->capacity} * 37 / 25) >> kBlockShift;
  if (added <= old_blocks) added = old_blocks + 1;
  if (added > (UINT32_MAX >> kBlockShift)) return false;
  const auto new_blocks = static_cast<std::uint32_t>(added);
  auto** blocks =
      static_cast<std::uint64_t**>(std::realloc(set->blocks, new_blocks * sizeof(std::uint64_t*)));
  if (blocks == nullptr) return false;
  set->blocks = blocks;
  const std::uint32_t old_capacity = set->capacity;
  auto* marks = static_cast<std::uint64_t*>(std::calloc(old_capacity / 64 + 1, 8));
  bool made = marks != nullptr;
  std::uint32_t block = old_blocks;
  for (; made && block < new_blocks; ++block) {
    blocks[block] = static_cast<std::uint64_t*>(std::calloc(kNameBlockSlots, 8));
    made = blocks[block] != nullptr;
  }
  if (!made) {
    for (std::uint32_t freed = old_blocks; freed < block; ++freed) std::free(blocks[freed]);
    std::free(marks);
    return false;
  }
  auto marked = [marks](std::uint32_t at) { return (marks[at / 64] >> (at % 64)) & 1; };
  auto unmark = [marks](std::uint32_t at) { marks[at / 64] &= ~(std::uint64_t{1} << (at % 64)); };
  for (std::uint32_t at = 0; at < old_capacity; ++at)
    if (slot(set, at) != 0) marks[at / 64] |= std::uint64_t{1} << (at % 64);
  set->capacity = new_blocks << kBlockShift;
  for (std::uint32_t at = 0; at < old_capacity; ++at) {
    if (!marked(at)) continue;
    std::uint64_t key = slot(set, at);
    slot(set, at) = 0;
    unmark(at);
    std::uint32_t to = home(key, set->capacity);
    for (;;) {
      std::uint64_t& place = slot(set, to);
      if (place == 0) {
        place = key;
        break;
      }
      if (to < old_capacity && marked(to)) {
        // The name not yet moved makes way, and is moved next.
        const std::uint64_t displaced = place;
        place = key;
        unmark(to);
        key = displaced;
        to = home(key, set->capacity);
        continue;
      }
      to = next(to, set->capacity);
    }
  }
  std::free(marks);
  return true;
}

}  // namespace

NameCheck note_name(NameSet* set, const char* name, std::size_t length) {
  if (std::uint64_t{set->count} + 1 > std::uint64_t{set->capacity} * 3 / 4 &&
      !(set->capacity < kNameBlockSlots ? grow_small(set) : grow_large(set)))
    return NameCheck::no_memory;
  const std::uint64_t key = digest(name, length);
  std::uint64_t* place = slot_for(set, key);
  if (*place != 0) {
    ++set->repeats;
    return NameCheck::repeated;
  }
  *place = key;
  ++set->count;
  return NameCheck::first_time;
}

void forget_names(NameSet* set) {
  if (set->capacity > kNameBlockSlots) {
    for (std::uint32_t block = 0; block < set->capacity >> kBlockShift; ++block)
      std::free(set->blocks[block]);
    std::free(set->blocks);
    *set = {};
  } else if (set->capacity > 0) {
    std::memset(set->blocks[0], 0, set->capacity * sizeof(std::uint64_t));
  }
  set->count = 0;
  set->repeats = 0;
}
