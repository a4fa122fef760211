#include <gtest/gtest.h>

#include <string>

#include "output/text_table.h"
#include "tests/shift_jis.h"

namespace {

std::string text_utf8(Text id) { return kTexts[static_cast<int>(id)].utf8; }
std::string text_shift_jis(Text id) { return kTexts[static_cast<int>(id)].shift_jis; }

TEST(TextsTest, ShiftJisBytesAreTheUtf8TextsConverted) {
  for (int id = 0; id <= static_cast<int>(Text::result_header); ++id) {
    const Text text = static_cast<Text>(id);
    EXPECT_EQ(text_shift_jis(text), shift_jis(text_utf8(text))) << id;
  }
}

TEST(TextsTest, ModeNamesStandUnderTheirLetters) {
  // On a Shift-JIS console a character takes as many columns as it has
  // bytes, so a byte offset is a column.
  const std::string mode = text_shift_jis(Text::usage_mode);
  const std::string names = text_shift_jis(Text::usage_mode_names);
  EXPECT_EQ(names.find("access"), mode.find("a | A"));
  EXPECT_EQ(names.find("modify"), mode.find("m | M"));
  EXPECT_EQ(names.find("change"), mode.find("c | C"));
}

}  // namespace
