/*
 * Checks that both encodings of the message texts agree, that the choice of encoding can be
 * switched, and that the usage screen's columns line up.
 */
#include "app/texts.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/shift_jis.h"

namespace {

// The choice outlasts the call, so each test sets the encoding it needs. Returning a std::string
// keeps the text independent of a later choice.
std::string in_encoding(Text id, bool utf8) {
  choose_text_encoding(utf8);
  return text(id);
}

std::string text_utf8(Text id) { return in_encoding(id, true); }
std::string text_shift_jis(Text id) { return in_encoding(id, false); }

TEST(TextsTest, ShiftJisBytesAreTheUtf8TextsConverted) {
  // Relies on result_header being the last id; a text placed after it would not be compared.
  for (int id = 0; id <= static_cast<int>(Text::result_header); ++id) {
    const Text text = static_cast<Text>(id);
    EXPECT_EQ(text_shift_jis(text), shift_jis(text_utf8(text))) << id;
  }
}

TEST(TextsTest, EncodingIsChosenOnce) {
  choose_text_encoding(true);
  EXPECT_STREQ(text(Text::no_drive), "!! 存在しないドライブ");
  choose_text_encoding(false);
  // The literal breaks before "C" because C is a hex digit and would otherwise join the \x83
  // escape.
  EXPECT_STREQ(text(Text::no_drive),
               "!! \x91\xB6\x8D\xDD\x82\xB5\x82\xC8\x82\xA2\x83h\x83\x89\x83"
               "C\x83u");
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
