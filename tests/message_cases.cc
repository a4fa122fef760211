/*
 * Builds the table of command lines, each with the text and exit status it must give. Several rows
 * hold two faults, so the expected text shows which check comes first: drive_before_period names
 * drive Q and month 13 and expects kNoDrive. The Wine suite names a test after each row it runs,
 * so names must stay unique.
 */
#include "tests/message_cases.h"

#include "tests/expected_texts.h"
#include "tests/fixture.h"

std::vector<MessageCase> message_cases(char separator, const std::string& a_file,
                                       const std::string& below_current_drive) {
  // A string, since adding the char itself to a literal such as "C:" would move a pointer instead
  // of joining text.
  const std::string sep(1, separator);
  // Drive C: passes the drive check, so these rows reach the period checks; a valid period then
  // ends in kNoMatch.
  const std::string missing = "C:" + sep + "nonexistent-kikan-directory";
  const std::string lower_case_missing = "c:" + sep + "nonexistent-kikan-directory";
  // The trailing flags are wine_can_pass and locale_sample by position, so setting the second
  // means writing the first too. In cut_short_month_first, "0313" has month 13 and no day, and the
  // month is reported.
  return {
      {"usage", {}, kUsage, 0, true, true},
      {"about_alone", {"/"}, kAbout, 0},
      {"about_before_count", {"/x", "031301", "a"}, kAbout, 0},
      {"about_before_period", {"/C:"}, kAbout, 0},
      {"period_missing", {"C:"}, kPeriodMissing, kFailure},
      {"period_missing_before_path", {"nodrive"}, kPeriodMissing, kFailure},
      {"path_relative", {"tmp", "030101"}, kPathNotDrive, kFailure},
      {"path_empty", {"", "030101"}, kPathNotDrive, kFailure},
      {"path_lone_letter", {"C", "030101"}, kPathNotDrive, kFailure},
      {"path_network", {"\\\\server\\share", "030101"}, kPathNotDrive, kFailure},
      {"path_before_period", {"C" + sep, "991301"}, kPathNotDrive, kFailure},
      {"drive_before_period", {"Q:" + sep, "031301"}, kNoDrive, kFailure},
      {"drive_digit", {"1:", "030101"}, kNoDrive, kFailure},
      {"drive_past_z", {"[:", "030101"}, kNoDrive, kFailure},
      {"drive_high_byte", {"\xc3:", "030101"}, kNoDrive, kFailure, false},
      {"start_month", {missing, "031301"}, kStartMonth, 1},
      {"start_month_lower_case_drive", {lower_case_missing, "03a101"}, kStartMonth, 1},
      {"start_day", {missing, "030132"}, kStartDay, 1},
      {"end_month", {missing, "030101-031301"}, kEndMonth, 1},
      {"end_day", {missing, "030101-030132"}, kEndDay, 1},
      {"start_after_end", {missing, "030801-030701"}, kStartAfterEnd, 1},
      {"century_backwards", {missing, "000101-991231"}, kStartAfterEnd, 1},
      {"cut_short_empty", {missing, ""}, kStartMonth, 1},
      {"cut_short_year", {missing, "03"}, kStartMonth, 1},
      {"cut_short_day", {missing, "0307"}, kStartDay, 1},
      {"cut_short_month_first", {missing, "0313"}, kStartMonth, 1},
      {"cut_short_end_month", {missing, "030701-03"}, kEndMonth, 1},
      {"cut_short_end_day", {missing, "030701-0308"}, kEndDay, 1, true, true},
      {"no_match_missing_start", {missing, "-"}, kNoMatch, 1, true, true},
      {"no_match_start_is_a_file", {a_file, "-"}, kNoMatch, 1},
      {"no_match_current_drive", {"@:" + below_current_drive, "-"}, kNoMatch, 1},
      {"no_match_backquote_drive", {"`:" + below_current_drive, "-", "c"}, kNoMatch, 1},
  };
}
