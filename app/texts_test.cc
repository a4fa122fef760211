#include "app/texts.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

namespace {

// Converts with the C library's own tables, independent of the ones kept
// in the tool.
std::string to_code_page_932(const std::string& utf8) {
  iconv_t converter = iconv_open("CP932", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return "(no CP932 converter)";
  std::string in = utf8;
  std::string out(in.size() * 2 + 1, '\0');
  char* in_at = in.data();
  char* out_at = out.data();
  std::size_t in_left = in.size();
  std::size_t out_left = out.size();
  const std::size_t result = iconv(converter, &in_at, &in_left, &out_at, &out_left);
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1)) return "(not convertible)";
  out.resize(out.size() - out_left);
  return out;
}

TEST(TextsTest, ShiftJisBytesAreTheUtf8TextsConverted) {
  for (int id = 0; id <= static_cast<int>(Text::result_header); ++id) {
    const Text text = static_cast<Text>(id);
    EXPECT_EQ(text_shift_jis(text), to_code_page_932(text_utf8(text))) << id;
  }
}

TEST(TextsTest, EncodingIsChosenOnce) {
  choose_text_encoding(true);
  EXPECT_STREQ(text(Text::no_drive), "!! 存在しないドライブ");
  choose_text_encoding(false);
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
