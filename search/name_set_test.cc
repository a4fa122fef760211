#include "search/name_set.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Each test's set lives as long as the program, as the walk's level
// records do: a table it keeps for the next listing is still held.
NameCheck note(NameSet* set, const std::string& name) {
  // Storage of the name's exact size, so a read past it is seen.
  auto bytes = std::make_unique<char[]>(name.size());
  name.copy(bytes.get(), name.size());
  return note_name(set, bytes.get(), name.size());
}

// Each name is new the first time and repeated after, across every
// growth of the table, small and by blocks, and after it is emptied.
TEST(NameSetTest, EveryNameIsNewOnceAndRepeatedAfter) {
  static NameSet set = {};
  std::mt19937 random(7);
  for (int round = 0; round < 3; ++round) {
    std::set<std::string> given;
    std::vector<std::string> order;
    const int count = round == 0 ? 20000 : round == 1 ? 300 : 3;
    while (static_cast<int>(given.size()) < count) {
      std::string name(1 + random() % 20, '\0');
      for (char& byte : name) byte = static_cast<char>(random() % 4 == 0 ? 'a' : random() % 256);
      const bool fresh = given.insert(name).second;
      ASSERT_EQ(note(&set, name), fresh ? NameCheck::first_time : NameCheck::repeated) << round;
      order.push_back(name);
    }
    for (const std::string& name : order) ASSERT_EQ(note(&set, name), NameCheck::repeated);
    EXPECT_EQ(set.count, given.size());
    EXPECT_EQ(set.repeats, order.size() - given.size() + order.size());
    forget_names(&set);
    EXPECT_EQ(set.count, 0u);
    EXPECT_EQ(set.repeats, 0u);
  }
  forget_names(&set);
}

// From three blocks on, a name never takes more than 16 bytes, the marks of
// a move included; a table of one block is kept for the next listing, a
// larger one given back.
TEST(NameSetTest, LargeTablesHoldAtMostSixteenBytesAName) {
  static NameSet set = {};
  for (std::uint32_t name = 0; name < 300000; ++name) {
    const std::uint32_t before = set.capacity;
    char text[16];
    std::snprintf(text, sizeof text, "n%u", name);
    ASSERT_EQ(note(&set, text), NameCheck::first_time);
    if (set.capacity != before && before >= 3 * kNameBlockSlots) {
      const double marks = before / 8.0;
      EXPECT_LE(set.capacity * 8.0 + marks, 16.0 * set.count) << set.count;
      EXPECT_EQ(set.capacity % kNameBlockSlots, 0u);
    }
  }
  EXPECT_LE(set.capacity * 8.0, 16.0 * set.count);
  forget_names(&set);
  EXPECT_EQ(set.capacity, 0u);
  EXPECT_EQ(set.blocks, nullptr);
  for (int name = 0; name < 100; ++name) note(&set, std::to_string(name));
  forget_names(&set);
  EXPECT_GT(set.capacity, 0u);  // kept
  EXPECT_LE(set.capacity, kNameBlockSlots);
  EXPECT_EQ(note(&set, "0"), NameCheck::first_time);
  forget_names(&set);
  forget_names(&set);
}

// Names that differ only in their length or in one byte, at every place
// a word of the digest begins or ends, are different names.
TEST(NameSetTest, NamesThatDifferInOneByteOrTheirLengthDiffer) {
  static NameSet set = {};
  std::set<std::string> given;
  for (std::size_t length = 0; length <= 33; ++length) {
    const std::string zeros(length, '\0');
    EXPECT_EQ(note(&set, zeros), NameCheck::first_time) << length;
    for (std::size_t at = 0; at < length; ++at) {
      std::string changed = zeros;
      changed[at] = '\x01';
      EXPECT_EQ(note(&set, changed), NameCheck::first_time) << length << " " << at;
    }
  }
  forget_names(&set);
}

}  // namespace
