// The date test on its own: which stamp the mode reads, both ends of the
// period at UTC+9, and the dates a line cannot show.
#include "search/date_match.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "output/output.h"
#include "output/texts.h"
#include "search/search_state.h"
#include "tests/fake_platform.h"

namespace {

constexpr char kPath[] = "C:/f";

// Runs the date test of one status for the keys and mode given; returns
// the line it listed, or "" when it listed none.
std::string dated(const FileStatus& status, const char* start_key, const char* end_key,
                  StampMode mode = StampMode::modify) {
  reset_fake_platform();
  choose_text_encoding(true);
  SearchState& state = search_state;
  std::memcpy(state.start_key.text, start_key, kPeriodKeyLength + 1);
  std::memcpy(state.end_key.text, end_key, kPeriodKeyLength + 1);
  state.stamp_mode = mode;
  state.match_count = 1;  // past the header
  std::memcpy(state.working_path, kPath, sizeof kPath);
  prepare_date_test();
  start_output();
  list_if_in_period(status, sizeof kPath - 1);
  finish_output();
  return fake_output().text;
}

FileStatus stamped(std::int64_t access, std::int64_t modify, std::int64_t creation) {
  return {7, access, modify, creation, false};
}

// 2003-07-15 14:59:59 UTC is 23:59 in Japan; a second later, the 16th.
constexpr std::int64_t kLastOfThe15th = 1058281199;
constexpr std::int64_t kFirstOfThe16th = 1058281200;

TEST(DateMatchTest, TheModeChoosesTheStamp) {
  const FileStatus status = stamped(kLastOfThe15th, kFirstOfThe16th, 0);
  const std::string on_the_15th = "         7 2003-07-15 23:59 C:/f\n";
  const std::string on_the_16th = "         7 2003-07-16 00:00 C:/f\n";
  EXPECT_EQ(dated(status, "20030715", "20030715", StampMode::access), on_the_15th);
  EXPECT_EQ(dated(status, "20030715", "20030715", StampMode::modify), "");
  EXPECT_EQ(dated(status, "20030716", "20030716", StampMode::modify), on_the_16th);
  EXPECT_EQ(dated(status, "19700101", "19700101", StampMode::change),
            "         7 1970-01-01 09:00 C:/f\n");
}

TEST(DateMatchTest, BothEndsAreIncludedAtUtcPlusNine) {
  struct Case {
    std::int64_t stamp;
    const char* start_key;
    const char* end_key;
    bool listed;
  };
  const Case kCases[] = {
      {kLastOfThe15th, "20030715", "20030715", true},
      {kFirstOfThe16th, "20030715", "20030715", false},
      {kFirstOfThe16th, "20030716", "20030799", true},
      {kLastOfThe15th, "20030716", "20030799", false},
      // Month and day 00 lie before every real date, 99 after.
      {kLastOfThe15th, "20030000", "20030715", true},
      {kLastOfThe15th, "00000000", "99999999", true},
      {kLastOfThe15th, "20030716", "20030715", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.start_key) + "-" + c.end_key + " " + std::to_string(c.stamp));
    EXPECT_EQ(dated(stamped(0, c.stamp, 0), c.start_key, c.end_key).empty(), !c.listed);
  }
}

// A date whose year a key cannot hold is never listed, whatever the period.
TEST(DateMatchTest, DatesBeyondTheKeysAreNeverListed) {
  const std::int64_t kYear10000 = 253402300800;  // 10000-01-01 00:00 UTC
  const std::int64_t kYear0 = -62167219200 - 86400;
  for (std::int64_t stamp : {kYear10000, kYear0, INT64_MAX, INT64_MIN})
    EXPECT_EQ(dated(stamped(0, stamp, 0), "00000000", "99999999"), "") << stamp;
  EXPECT_EQ(dated(stamped(0, 253402300799 - 9 * 3600, 0), "99991231", "99991231"),
            "         7 9999-12-31 23:59 C:/f\n");
}

}  // namespace
