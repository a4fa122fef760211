// What the tests of the walk, the output and the command line on the
// in-memory platform share: a period and its lines, a run of the whole
// tool, and a fixture that runs each case on both of the platform's forms.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "app/command_line.h"
#include "output/texts.h"
#include "tests/exact_arguments.h"
#include "tests/fake_platform.h"

inline constexpr std::int64_t kInPeriod = 1700000000;  // 2023-11-15 07:13 in Japan
inline constexpr std::int64_t kOutOfPeriod = 1600000000;
inline constexpr char kPeriod[] = "231115";

struct Outcome {
  std::string out;
  int status;
};

// The whole tool on the in-memory platform, as "kikan DIRECTORY PERIOD".
inline Outcome run(const std::string& directory, const char* period = kPeriod) {
  ExactArguments arguments({"kikan", directory, period});
  fake_output().text.clear();
  const int status = run_command_line(arguments.count(), arguments.argv());
  return {fake_output().text, status};
}

// The result line of a file in the period.
inline std::string line(std::int64_t size, const std::string& path) {
  char fields[32];
  std::snprintf(fields, sizeof fields, "%10lld 2023-11-15 07:13 ", static_cast<long long>(size));
  return fields + path + "\n";
}

inline std::string form_name(const testing::TestParamInfo<FakeForm>& info) {
  return info.param == FakeForm::posix ? "posix" : "windows";
}

// A table's row, by its name, on each form.
template <typename Case>
std::string case_and_form_name(const testing::TestParamInfo<std::tuple<Case, FakeForm>>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == FakeForm::posix ? "_posix" : "_windows");
}

// A case on a fresh in-memory file system of either form; every listing
// must be closed and every call in the order the seam allows.
class OnBothForms : public testing::TestWithParam<FakeForm> {
 protected:
  void SetUp() override {
    reset_fake_platform(GetParam());
    choose_text_encoding(true);
    root = fake_root();
  }
  void reset_counts() {
    const int limit = fake_counters().storage_limit;
    fake_counters() = {};
    fake_counters().storage_limit = limit;
    fake_output().writes = 0;
  }
  void TearDown() override {
    EXPECT_EQ(fake_counters().open_listings, 0) << "a listing left open";
    EXPECT_EQ(fake_counters().violations, std::vector<std::string>{});
  }
  bool windows() const { return GetParam() == FakeForm::windows; }
  FakeNode* root;
};
