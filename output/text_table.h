// The tool's fixed texts in both encodings it writes, in the order of
// Text: UTF-8, and the Shift-JIS (code page 932) bytes the usage screen
// and messages have always had.
#pragma once

#include "output/texts.h"

// Pairs each fixed message of the tool with its bytes in two encodings, so that a text can be
// picked by its Text value and written without converting anything at run time. An entry's
// position is its only link to its enumerator: the names in the comments between entries are not
// seen by the compiler, so a new text goes at the same place in both lists. The two strings of an
// entry must say the same thing, though their lengths differ: the wide space that opens some usage
// lines takes three bytes in UTF-8 and two in Shift-JIS.
struct FixedText {
  // Plain literals without a u8 prefix, so these are UTF-8 only while the compiler's execution
  // character set is UTF-8.
  const char* utf8;
  // A hex escape takes in every hex digit after it, so a literal is closed and reopened where the
  // next byte is written as 0-9, a-f or A-F: "\x81" "c" gives the bytes 81 63, while "\x81c" would
  // be one escape too large for a char. "\x8Ew" needs no break. A second byte of 5C is the
  // backslash itself and is written doubled.
  const char* shift_jis;  // code page 932
};

// In the order of Text.
inline constexpr FixedText kTexts[] = {
    // usage_title
    {"\n  …指定期間に作成または更新されたファイルを探す… 使い方 v2.0(by Y.I)\n",
     "\n  \x81"
     "c\x8Ew\x92\xE8\x8A\xFA\x8A\xD4\x82\xC9\x8D\xEC\x90\xAC\x82\xDC\x82\xBD\x82\xCD\x8DX\x90V\x82"
     "\xB3\x82\xEA\x82\xBD\x83t\x83@\x83"
     "C\x83\x8B\x82\xF0\x92T\x82\xB7\x81"
     "c \x8Eg\x82\xA2\x95\xFB v2.0(by Y.I)\n"},
    // usage_command
    {" >KIKAN [ディレクトリ] [期間年月日]\n",
     " >KIKAN [\x83"
     "f\x83"
     "B\x83\x8C\x83N\x83g\x83\x8A] [\x8A\xFA\x8A\xD4\x94N\x8C\x8E\x93\xFA]\n"},
    // usage_directory
    {"　・[ディレクトリ]は…例… C: | E:NIFLOG",
     "\x81@\x81"
     "E[\x83"
     "f\x83"
     "B\x83\x8C\x83N\x83g\x83\x8A]\x82\xCD\x81"
     "c\x97\xE1\x81"
     "c C: | E:NIFLOG"},
    // usage_period
    {"　・[期間年月日]…例… 030701-030801 | -030801 | 030701- | 030223 ",
     "\x81@\x81"
     "E[\x8A\xFA\x8A\xD4\x94N\x8C\x8E\x93\xFA]\x81"
     "c\x97\xE1\x81"
     "c 030701-030801 | -030801 | 030701- | 030223 "},
    // usage_mode
    {"　・[オプション]はスタンプのモード…例… [ a | A | m | M | c | C ]",
     "\x81@\x81"
     "E[\x83I\x83v\x83V\x83\x87\x83\x93]\x82\xCD\x83X\x83^\x83\x93\x83v\x82\xCC\x83\x82\x81["
     "\x83h\x81"
     "c\x97\xE1\x81"
     "c [ a | A | m | M | c | C ]"},
    // usage_mode_names
    {"　                                         access  modify  change ",
     "\x81@                                         access  modify  change "},
    // usage_list
    {"　・該当があればＰＡＴＨ・ＬＩＳＴを表示",
     "\x81@\x81"
     "E\x8AY\x93\x96\x82\xAA\x82\xA0\x82\xEA\x82\xCE\x82o\x82`\x82s\x82g\x81"
     "E\x82k\x82h\x82r\x82s\x82\xF0\x95\\\x8E\xA6"},
    // about
    {"\n このソフトウェアは当年還暦の岩城洋平が作製したものです｡\n",
     "\n \x82\xB1\x82\xCC\x83\\\x83t\x83g\x83"
     "E\x83"
     "F\x83"
     "A\x82\xCD\x93\x96\x94N\x8A\xD2\x97\xEF\x82\xCC\x8A\xE2\x8F\xE9\x97m\x95\xBD\x82\xAA\x8D\xEC"
     "\x90\xBB\x82\xB5\x82\xBD\x82\xE0\x82\xCC\x82\xC5\x82\xB7\xA1\n"},
    // period_missing
    {"!! 期間指定が必要", "!! \x8A\xFA\x8A\xD4\x8Ew\x92\xE8\x82\xAA\x95K\x97v"},
    // path_not_drive
    {"!! PATH の指定はドライブ名から",
     "!! PATH \x82\xCC\x8Ew\x92\xE8\x82\xCD\x83h\x83\x89\x83"
     "C\x83u\x96\xBC\x82\xA9\x82\xE7"},
    // no_drive
    {"!! 存在しないドライブ",
     "!! \x91\xB6\x8D\xDD\x82\xB5\x82\xC8\x82\xA2\x83h\x83\x89\x83"
     "C\x83u"},
    // start_month
    {"  !! 始月が正しくない", "  !! \x8En\x8C\x8E\x82\xAA\x90\xB3\x82\xB5\x82\xAD\x82\xC8\x82\xA2"},
    // start_day
    {"  !! 始日が正しくない", "  !! \x8En\x93\xFA\x82\xAA\x90\xB3\x82\xB5\x82\xAD\x82\xC8\x82\xA2"},
    // end_month
    {"  !! 終月が正しくない", "  !! \x8FI\x8C\x8E\x82\xAA\x90\xB3\x82\xB5\x82\xAD\x82\xC8\x82\xA2"},
    // end_day
    {"  !! 終日が正しくない", "  !! \x8FI\x93\xFA\x82\xAA\x90\xB3\x82\xB5\x82\xAD\x82\xC8\x82\xA2"},
    // start_after_end
    {"  !!  期間を正しく指定しなさい",
     "  !!  "
     "\x8A\xFA\x8A\xD4\x82\xF0\x90\xB3\x82\xB5\x82\xAD\x8Ew\x92\xE8\x82\xB5\x82\xC8\x82\xB3\x82"
     "\xA2"},
    // no_match
    {"  該当するファイルはありませんでした",
     "  \x8AY\x93\x96\x82\xB7\x82\xE9\x83t\x83@\x83"
     "C\x83\x8B\x82\xCD\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x82\xC5\x82\xB5\x82\xBD"},
    // result_header
    {"\n ....bytes yyyy-mm-dd hh:mm ... path list ... \n",
     "\n ....bytes yyyy-mm-dd hh:mm ... path list ... \n"},
};
// A text added or dropped on one side alone stops the build: with 18 entries, result_header must
// have the value 17. It compares only the count, so two swapped entries still compile, and
// result_header has to stay the last enumerator.
static_assert(sizeof kTexts / sizeof kTexts[0] == static_cast<int>(Text::result_header) + 1);
