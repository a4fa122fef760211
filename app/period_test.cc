/*
 * Checks the period reader against a table of arguments, each paired with the fault or the two
 * keys it must give. Each row runs as its own test on a fresh copy of its argument. A separate
 * test compares make_period_key with snprintf over the years, months and days at the edges of what
 * the reader can pass to it.
 */
#include "app/period.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/exact_arguments.h"

namespace {

// One row of the table. The keys are compared only when the fault is none, so rows that expect a
// fault leave them empty; for start_after_end the reader has in fact written both keys before it
// refuses them.
struct PeriodCase {
  const char* argument;
  PeriodFault fault;
  const char* start_key;  // when fault is none
  const char* end_key;
};

// Rows with \xff split their literals because a hex escape takes in every hex digit that follows:
// joined to "01" it would become one escape too large for a char. In "03\xff\xff01" the month is
// (255 - 48) * 10 + (255 - 48) = 2277, well past 12, which also shows that bytes are read as
// unsigned.
const PeriodCase kPeriodCases[] = {
    // The four forms and the lone "-".
    {"030701-030801", PeriodFault::none, "20030701", "20030801"},
    {"-030801", PeriodFault::none, "00000000", "20030801"},
    {"030701-", PeriodFault::none, "20030701", "30009999"},
    {"030223", PeriodFault::none, "20030223", "20030223"},
    {"-", PeriodFault::none, "00000000", "30009999"},
    // Year rule: below 80 is 2000 and later.
    {"790101", PeriodFault::none, "20790101", "20790101"},
    {"800101-791231", PeriodFault::none, "19800101", "20791231"},
    {"991231", PeriodFault::none, "19991231", "19991231"},
    {"000101-991231", PeriodFault::start_after_end, "", ""},
    {"030801-030701", PeriodFault::start_after_end, "", ""},
    // Month and day 00 pass; the day is not checked against the month.
    {"030000-030001", PeriodFault::none, "20030000", "20030001"},
    {"030001-030000", PeriodFault::start_after_end, "", ""},
    {"030231", PeriodFault::none, "20030231", "20030231"},
    {"031231", PeriodFault::none, "20031231", "20031231"},
    // Range tests.
    {"031301", PeriodFault::start_month, "", ""},
    {"030132", PeriodFault::start_day, "", ""},
    {"030701-031301", PeriodFault::end_month, "", ""},
    {"030701-030132", PeriodFault::end_day, "", ""},
    {"031332-031332", PeriodFault::start_month, "", ""},
    // Bytes enter by value: "0:" is 10, "0/" is -1, a letter is far out.
    {"030:01", PeriodFault::none, "20031001", "20031001"},
    {"030/01", PeriodFault::start_month, "", ""},
    {"03070/", PeriodFault::start_day, "", ""},
    {"030701-03070/", PeriodFault::end_day, "", ""},
    {"030701-030/01", PeriodFault::end_month, "", ""},
    {"03a101", PeriodFault::start_month, "", ""},
    {"03010a", PeriodFault::start_day, "", ""},
    {"03\xff\xff"
     "01",
     PeriodFault::start_month, "", ""},
    {"ab0101", PeriodFault::none, "24400101", "24400101"},  // 540 + 1900
    {"!!0101", PeriodFault::none, "17350101", "17350101"},  // -165 + 1900
    {"\xff\xff"
     "0101",
     PeriodFault::none, "41770101", "41770101"},  // 2277 + 1900
    {"\xff\xff"
     "0101-",
     PeriodFault::start_after_end, "", ""},  // past the open end
    // What follows a date is ignored, unless a "-" follows the start.
    {"030701x030801", PeriodFault::none, "20030701", "20030701"},
    {"030701-030801-040101", PeriodFault::none, "20030701", "20030801"},
    {"030701-030801xyz", PeriodFault::none, "20030701", "20030801"},
    // A date cut short: the field it ends in, or before, names the fault.
    {"", PeriodFault::start_month, "", ""},
    {"0", PeriodFault::start_month, "", ""},
    {"03", PeriodFault::start_month, "", ""},
    {"030", PeriodFault::start_month, "", ""},
    {"0307", PeriodFault::start_day, "", ""},
    {"03070", PeriodFault::start_day, "", ""},
    {"0313", PeriodFault::start_month, "", ""},  // range before length
    {"030701-0", PeriodFault::end_month, "", ""},
    {"030701-03", PeriodFault::end_month, "", ""},
    {"030701-030", PeriodFault::end_month, "", ""},
    {"030701-0308", PeriodFault::end_day, "", ""},
    {"030701-03080", PeriodFault::end_day, "", ""},
    {"030701--", PeriodFault::end_month, "", ""},
    {"-0", PeriodFault::end_month, "", ""},
    {"-0308", PeriodFault::end_day, "", ""},
    {"--", PeriodFault::end_month, "", ""},
};

// Found by googletest through the namespace of PeriodCase; it makes a failing row show its
// argument instead of the raw bytes of the struct.
void PrintTo(const PeriodCase& c, std::ostream* out) { *out << testing::PrintToString(c.argument); }

class PeriodTest : public testing::TestWithParam<PeriodCase> {};

TEST_P(PeriodTest, ReadsKeysOrNamesTheFault) {
  const PeriodCase& c = GetParam();
  // The copy has no spare room after the terminator, so a memory checker can catch a reader that
  // looks at the second byte of a field when the first already ended the argument, as in "0307".
  const std::unique_ptr<char[]> argument = exact_copy(c.argument);
  // Eight blanks and a terminator make a valid string that matches no expected key, so a key the
  // reader failed to write shows up as a mismatch.
  PeriodKey start = {"        "};
  PeriodKey end = {"        "};
  EXPECT_EQ(read_period(argument.get(), &start, &end), c.fault);
  if (c.fault == PeriodFault::none) {
    EXPECT_STREQ(start.text, c.start_key);
    EXPECT_STREQ(end.text, c.end_key);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PeriodTest, testing::ValuesIn(kPeriodCases));

// 1383 and 4177 are the extreme years two nonzero bytes can give: (1 - 48) * 11 + 1900 and (255 -
// 48) * 11 + 1900. Year 0 comes from an open start, and 3000 with month and day 99 from an open
// end.
TEST(PeriodKeyTest, MatchesPrintfOverTheRangeItIsGiven) {
  for (int year : {0, 1, 9, 10, 99, 100, 999, 1000, 1383, 2003, 3000, 4177, 9999}) {
    for (int month : {0, 1, 9, 10, 12, 99}) {
      for (int day : {0, 1, 9, 10, 31, 99}) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "%04d%02d%02d", year, month, day);
        // Left uninitialised on purpose of the check: make_period_key must write all eight digits
        // and the terminator itself.
        PeriodKey key;
        make_period_key(&key, year, month, day);
        EXPECT_STREQ(key.text, expected);
      }
    }
  }
}

}  // namespace
