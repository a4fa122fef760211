/*
 * Runs needs_separator over a table of parent paths, once per row. Each row pairs a path with a
 * separator and a lead-byte rule, so both the POSIX and the Shift-JIS behaviour are tested on any
 * platform.
 */
#include "search/separator.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/shift_jis.h"

namespace {

bool no_lead_byte(unsigned char) { return false; }

struct SeparatorCase {
  const char* path;
  char separator;
  bool (*lead_byte)(unsigned char);
  bool appends;
};

// A final separator byte counts only if the scan lands on it. For "C:\" followed by 0x95 0x5C, the
// scan visits 0, 1, 2, 3 and then jumps to 5, past the last byte at 4, so a separator is appended.
const SeparatorCase kSeparatorCases[] = {
    // POSIX: "/" and no double-byte characters; "\" is part of a name.
    {"C:/", '/', no_lead_byte, false},
    {"C:/data", '/', no_lead_byte, true},
    {"C:data", '/', no_lead_byte, true},
    {"C:tree//", '/', no_lead_byte, false},
    {"C:tree\\", '/', no_lead_byte, true},
    {"C:/\xe8\xa1\xa8", '/', no_lead_byte, true},
    {"", '/', no_lead_byte, false},
    // Shift-JIS with "\".
    {"C:\\", '\\', shift_jis_lead_byte, false},
    {"E:NIFLOG", '\\', shift_jis_lead_byte, true},
    {"C:\\\x95\\", '\\', shift_jis_lead_byte, true},          // "表": its trail is 0x5C
    {"C:\\\x95\\\\", '\\', shift_jis_lead_byte, false},       // "表\"
    {"C:\\\x95\\\x95\\", '\\', shift_jis_lead_byte, true},    // "表表"
    {"C:\\\xb6\xc5\\", '\\', shift_jis_lead_byte, false},     // "ｶﾅ\": single bytes
    {"C:\\\x88\x9f\\", '\\', shift_jis_lead_byte, false},     // "亜\": trail above 0x80
    {"C:\\\x81\x81\\", '\\', shift_jis_lead_byte, false},     // a lead byte as trail
    {"C:\\\x81\x81\x81\\", '\\', shift_jis_lead_byte, true},  // ...then a lead again
    {"C:\\a\x81", '\\', shift_jis_lead_byte, true},
    {"\\", '\\', shift_jis_lead_byte, false},
    {"\x81\\", '\\', shift_jis_lead_byte, true},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SeparatorCase.
void PrintTo(const SeparatorCase& c, std::ostream* out) {
  *out << testing::PrintToString(c.path) << (c.separator == '/' ? " with slash" : " with yen");
}

class SeparatorTest : public testing::TestWithParam<SeparatorCase> {};

TEST_P(SeparatorTest, LeavesExactlyOneSeparatorBeforeTheName) {
  const SeparatorCase& c = GetParam();
  // The length comes from the terminator, so no row's path may contain a zero byte.
  const std::string path = c.path;
  EXPECT_EQ(needs_separator(path.data(), path.size(), c.separator, c.lead_byte), c.appends)
      << testing::PrintToString(path);
}

INSTANTIATE_TEST_SUITE_P(Table, SeparatorTest, testing::ValuesIn(kSeparatorCases));

}  // namespace
