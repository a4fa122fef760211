#include "search/name_set.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The least table, kept from one listing to the next at its depth.
constexpr std::uint32_t kFirstCapacity = 4;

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
  std::uint64_t tail = 0;
  std::memcpy(&tail, bytes, length);
  hash = rotate(hash ^ (tail * kPrime2), 31) * kPrime1;
  // The last mix of MurmurHash3: every bit of the input moves every bit.
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdu;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53u;
  hash ^= hash >> 33;
  return hash != 0 ? hash : 1;
}

// The slot that holds `key`, or the free one where it belongs.
std::uint64_t* slot_for(std::uint64_t* slots, std::uint32_t capacity, std::uint64_t key) {
  std::uint32_t at = static_cast<std::uint32_t>(key % capacity);
  while (slots[at] != 0 && slots[at] != key) at = at + 1 == capacity ? 0 : at + 1;
  return &slots[at];
}

// Grows the table by half: from three quarters full to half full, so a
// name never takes more than 16 bytes.
bool grow(NameSet* set) {
  if (set->capacity > UINT32_MAX / 3 * 2) return false;
  const std::uint32_t capacity =
      set->capacity == 0 ? kFirstCapacity : set->capacity + set->capacity / 2;
  auto* slots = static_cast<std::uint64_t*>(std::calloc(capacity, sizeof(std::uint64_t)));
  if (slots == nullptr) return false;
  for (std::uint32_t at = 0; at < set->capacity; ++at)
    if (set->slots[at] != 0) *slot_for(slots, capacity, set->slots[at]) = set->slots[at];
  std::free(set->slots);
  set->slots = slots;
  set->capacity = capacity;
  return true;
}

}  // namespace

NameCheck note_name(NameSet* set, const char* name, std::size_t length) {
  if (std::uint64_t{set->count} + 1 > std::uint64_t{set->capacity} * 3 / 4 && !grow(set))
    return NameCheck::no_memory;
  const std::uint64_t key = digest(name, length);
  std::uint64_t* slot = slot_for(set->slots, set->capacity, key);
  if (*slot != 0) {
    ++set->repeats;
    return NameCheck::repeated;
  }
  *slot = key;
  ++set->count;
  return NameCheck::first_time;
}

void forget_names(NameSet* set) {
  if (set->capacity > kFirstCapacity) {
    std::free(set->slots);
    *set = {};
  } else if (set->slots != nullptr) {
    std::memset(set->slots, 0, set->capacity * sizeof(std::uint64_t));
  }
  set->count = 0;
  set->repeats = 0;
}
