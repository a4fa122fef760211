// The Windows layer's conversions, with code page 932 as glibc's iconv
// gives it: like Windows' best fit, it turns "¥" into "\" and WAVE DASH
// into the byte that reads back as FULLWIDTH TILDE.
#include "platform/text_conversion.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace {

// Converts `in` whole or reports 0: an unknown charset, a character the target lacks, too little
// room and input left over all end as 0, which is how CodePage's functions say "none". A converter
// is opened for each call, so no state passes from one character to the next.
std::size_t iconv_between(const char* to, const char* from, const char* in, std::size_t in_size,
                          char* out, std::size_t out_size) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) return 0;
  // iconv moves this pointer through the input but does not write to the bytes, so dropping const
  // for its signature changes nothing.
  char* in_at = const_cast<char*>(in);
  char* out_at = out;
  std::size_t out_left = out_size;
  // Only -1 is a failure. A positive result counts irreversible conversions and passes, so a best
  // fit gets through here, and it is the reading back in put_in_code_page that turns it into "?".
  const bool ok = iconv(converter, &in_at, &in_size, &out_at, &out_left) != static_cast<size_t>(-1);
  iconv_close(converter);
  // iconv has lowered `out_left` by what it wrote: for one kanji in CP932, 4 - 2 = 2 bytes.
  return ok && in_size == 0 ? out_size - out_left : 0;
}

// The byte order is named because plain "UTF-16" makes glibc write a byte order mark, which would
// take one of the two units of room. The lambdas capture nothing, so they convert to the plain
// function pointers CodePage holds.
const CodePage kCodePage932 = {
    [](const char16_t* units, std::size_t count, char* bytes) {
      return iconv_between("CP932", "UTF-16LE", reinterpret_cast<const char*>(units),
                           count * sizeof(char16_t), bytes, 4);
    },
    [](const char* bytes, std::size_t count, char16_t* units) {
      // iconv counts bytes and `decode` must return units: a surrogate pair gives 4 / 2 = 2, and a
      // failure stays 0.
      return iconv_between("UTF-16LE", "CP932", bytes, count, reinterpret_cast<char*>(units),
                           2 * sizeof(char16_t)) /
             sizeof(char16_t);
    },
};

struct WriteCase {
  const char* name;
  std::u16string units;
  const CodePage* code_page;  // null: UTF-8
  // The expected bytes without the terminator, which write_utf16 does not count either.
  std::string written;
};

// Literals are split after an escape such as \xD800 because a following "b" would be read as one
// more hex digit. A pair is one character and gives one "?", while the same halves backwards give
// two. For the pair D83D DE00, 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which is f0 9f 98 80 in
// UTF-8.
const WriteCase kWriteCases[] = {
    {"ascii", u"C:\\data\\a.txt", &kCodePage932, "C:\\data\\a.txt"},
    {"kanji_with_0x5c_trail", u"表\\日本", &kCodePage932, "\x95\x5c\\\x93\xfa\x96\x7b"},
    {"half_width_katakana", u"ｶﾅ", &kCodePage932, "\xb6\xc5"},
    {"fullwidth_tilde", u"～", &kCodePage932, "\x81\x60"},
    {"wave_dash_is_no_fullwidth_tilde", u"10〜20", &kCodePage932, "10?20"},
    {"yen_is_no_separator", u"x¥y", &kCodePage932, "x?y"},
    {"minus_is_no_fullwidth_hyphen", u"A−B", &kCodePage932, "A?B"},
    {"accent_outside_the_code_page", u"Café", &kCodePage932, "Caf?"},
    {"hangul_outside_the_code_page", u"한국", &kCodePage932, "??"},
    {"pair_outside_the_code_page", u"😀.txt", &kCodePage932, "?.txt"},
    {"lone_high_surrogate",
     u"a\xD800"
     u"b",
     &kCodePage932, "a?b"},
    {"utf8_two_bytes", u"é", nullptr, "\xc3\xa9"},
    {"utf8_three_bytes", u"表〜", nullptr, "\xe8\xa1\xa8\xe3\x80\x9c"},
    {"utf8_four_bytes", u"😀", nullptr, "\xf0\x9f\x98\x80"},
    {"utf8_lone_low_surrogate",
     u"\xDC00"
     u"x",
     nullptr, "?x"},
    {"utf8_high_surrogate_at_the_end", u"x\xDBFF", nullptr, "x?"},
    {"utf8_pair_backwards", u"\xDC00\xD800", nullptr, "??"},
};

class WriteUtf16Test : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteUtf16Test, WritesEachCharacterAsItselfOrAsAQuestionMark) {
  const WriteCase& c = GetParam();
  char out[64];
  const std::size_t length = write_utf16(c.units.c_str(), out, sizeof out, c.code_page);
  EXPECT_EQ(std::string(out, length), c.written);
  // Checked apart from the text, since the returned length leaves the terminator out.
  EXPECT_EQ(out[length], '\0');
}

INSTANTIATE_TEST_SUITE_P(Table, WriteUtf16Test, testing::ValuesIn(kWriteCases),
                         [](const testing::TestParamInfo<WriteCase>& info) {
                           // GoogleTest wants names that are unique in the table and made of
                           // letters, digits and underscores only.
                           return std::string(info.param.name);
                         });

TEST(WriteUtf16Test, TextThatDoesNotFitTheSlotIsNotWritten) {
  char out[8];
  // The last digit passes the check as 6 + 1 < 8, and the terminator takes out[7]. With an eighth
  // digit, 7 + 1 >= 8 gives 0.
  EXPECT_EQ(write_utf16(u"1234567", out, sizeof out, nullptr), 7u);
  EXPECT_EQ(write_utf16(u"12345678", out, sizeof out, nullptr), 0u);
  // Three bytes that would end one past the room.
  EXPECT_EQ(write_utf16(u"12345表", out, sizeof out, nullptr), 0u);
  // Four bytes and the three of the kanji make 7, which leaves just the terminator's byte.
  EXPECT_EQ(write_utf16(u"1234表", out, sizeof out, nullptr), 7u);
}

struct ConsoleCase {
  const char* name;
  std::string bytes;
  std::u16string units;
  // Bytes converted, not units: fewer than `bytes` holds only when its end cuts a character short.
  std::size_t consumed;
};

// In "overlong_three_bytes" the lead e0 allows only a0 to bf next, so 80 ends the sequence after
// one byte, and 80 and af then begin nothing: three U+FFFD. In "five_and_six_byte_forms" the final
// fc is no lead at all, so it is replaced at once, not kept waiting as a cut character would be.
const ConsoleCase kConsoleCases[] = {
    {"line_ends_are_cr_lf", "a\nb\n", u"a\r\nb\r\n", 4},
    {"kanji", "表示", u"表示", 6},
    {"four_bytes_are_a_pair", "\xf0\x9f\x98\x80", u"😀", 4},
    {"cut_character_waits", "a\xe8\xa1", u"a", 1},
    {"cut_pair_waits", "\xf0\x9f\x98", u"", 0},
    {"byte_that_begins_nothing",
     "\xff"
     "a",
     u"\uFFFD"
     u"a",
     2},
    // One U+FFFD for each maximal subpart, as in Unicode's own examples
    // (table 3-8 and the text around it).
    {"overlong_form", "\xc0\xaf", u"\uFFFD\uFFFD", 2},
    {"overlong_three_bytes", "\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD", 3},
    {"encoded_surrogate",
     "\xed\xa0\x80"
     "a",
     u"\uFFFD\uFFFD\uFFFD"
     u"a",
     4},
    {"broken_sequence",
     "\xe8"
     "A",
     u"\uFFFD"
     u"A",
     2},
    {"past_the_last_character", "\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", 4},
    {"truncated_sequences_each_one", "\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
     u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd", 13},
    {"lone_continuations", "\x80\xbf\x80", u"\uFFFD\uFFFD\uFFFD", 3},
    {"five_and_six_byte_forms", "\xf8\x88\x80\x80\x80\xfc", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD",
     6},
    {"last_characters_of_each_length", "\x7f\xdf\xbf\xef\xbf\xbf\xf4\x8f\xbf\xbf",
     u"\u007f\u07ff\uffff\U0010ffff", 10},
};

class ConsoleUtf16Test : public testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleUtf16Test, ConvertsWholeCharactersOnly) {
  const ConsoleCase& c = GetParam();
  // Two units for a byte is the worst case, reached by "\n", which becomes "\r\n"; a four-byte
  // character also makes two units, but from four bytes.
  std::u16string out(2 * c.bytes.size() + 1, u'\0');
  // No case expects 99, so a call that never sets `consumed` fails even where 0 is expected.
  std::size_t consumed = 99;
  const std::size_t units =
      utf8_to_console_utf16(c.bytes.data(), c.bytes.size(), out.data(), &consumed);
  EXPECT_EQ(out.substr(0, units), c.units);
  EXPECT_EQ(consumed, c.consumed);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleUtf16Test, testing::ValuesIn(kConsoleCases),
                         [](const testing::TestParamInfo<ConsoleCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// A console's pieces end at line ends; a line longer than a piece is cut
// between characters.

struct PieceCase {
  const char* name;
  std::string bytes;
  std::u16string units;  // the first piece
  std::size_t consumed;
};

// Also the room behind each case: `out` gets 2 * 8 units, just what next_console_piece asks for.
constexpr std::size_t kSmallPiece = 8;

// In "cut_at_the_last_line_end" 11 bytes exceed 8, and the search back from the eighth finds "\n"
// as the sixth, so 6 are taken. In "character_across_the_cut_waits" 8 are taken, but the last two
// only begin a character, so 6 are consumed. "last_piece_ends_inside_a_character" has nothing to
// follow it, so its two left-over bytes become one U+FFFD and count as consumed.
const PieceCase kPieceCases[] = {
    {"all_that_fits", "ab\ncd\n", u"ab\r\ncd\r\n", 6},
    {"fits_exactly", "abc\ndef\n", u"abc\r\ndef\r\n", 8},
    {"cut_at_the_last_line_end", "ab\ncd\nefgh\n", u"ab\r\ncd\r\n", 6},
    {"line_end_just_past_the_piece", "abcdefgh\n", u"abcdefgh", 8},
    {"long_line_cut_at_the_piece", "abcdefghij\n", u"abcdefgh", 8},
    {"character_across_the_cut_waits", "abcdef\xe8\xa1\xa8\n", u"abcdef", 6},
    {"character_ending_at_the_cut", "abcde\xe8\xa1\xa8\n", u"abcde\u8868", 8},
    {"pair_across_the_cut_waits", "abcde\xf0\x9f\x98\x80\n", u"abcde", 5},
    {"last_piece_ends_inside_a_character", "ab\xe8\xa1", u"ab\uFFFD", 4},
};

class ConsolePieceTest : public testing::TestWithParam<PieceCase> {};

TEST_P(ConsolePieceTest, EndsAtALineEndOrBetweenCharacters) {
  const PieceCase& c = GetParam();
  // Unlike the string, the vector has no terminator after its last byte, so a read past `length`
  // does not meet a valid zero.
  const std::vector<char> bytes(c.bytes.begin(), c.bytes.end());
  std::vector<char16_t> out(2 * kSmallPiece);
  std::size_t consumed = 99;
  const std::size_t units =
      next_console_piece(bytes.data(), bytes.size(), kSmallPiece, out.data(), &consumed);
  EXPECT_EQ(std::u16string(out.data(), units), c.units);
  EXPECT_EQ(consumed, c.consumed);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsolePieceTest, testing::ValuesIn(kPieceCases),
                         [](const testing::TestParamInfo<PieceCase>& info) {
                           return std::string(info.param.name);
                         });

// Piece after piece, a text with lines longer than a piece and characters
// of every length across the cuts shows as the whole text converted at
// once, and every piece but those of a long line ends at a line end.
TEST(ConsolePieceTest, PiecesMakeUpTheWholeText) {
  std::string text;
  for (int line = 0; line < 40; ++line) {
    for (int at = 0; at < line; ++at)
      text += at % 4 == 0   ? "a"
              : at % 4 == 1 ? "\xc3\xa9"
              : at % 4 == 2 ? "\xe8\xa1\xa8"
                            : "\xf0\x9f\x98\x80";
    text += "\n";
  }
  const std::vector<char> bytes(text.begin(), text.end());
  std::vector<char16_t> whole(2 * bytes.size());
  std::size_t all = 0;
  whole.resize(utf8_to_console_utf16(bytes.data(), bytes.size(), whole.data(), &all));
  // The text ends in "\n", so no character is left waiting and the single conversion must use
  // every byte.
  ASSERT_EQ(all, bytes.size());
  constexpr std::size_t kPiece = 16;
  std::vector<char16_t> shown;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::vector<char16_t> piece(2 * kPiece);
    std::size_t consumed = 0;
    piece.resize(
        next_console_piece(bytes.data() + at, bytes.size() - at, kPiece, piece.data(), &consumed));
    // Without progress the loop would not end, and the look at the piece's last byte below needs
    // at least one.
    ASSERT_GT(consumed, 0u);
    ASSERT_LE(consumed, kPiece);
    const bool line_end = bytes[at + consumed - 1] == '\n';
    // Always found, because the text's last byte is "\n" and `at` is before the end.
    const std::size_t next_line_end = text.find('\n', at);
    // Only a line that cannot fit is cut inside.
    if (!line_end) {
      // The bytes left of the line, its "\n" included: had they been 16 or fewer, the piece should
      // have ended at the line end.
      EXPECT_GT(next_line_end + 1 - at, kPiece) << "piece at byte " << at;
    }
    shown.insert(shown.end(), piece.begin(), piece.end());
    at += consumed;
  }
  // `whole` holds no U+FFFD, so a character split at a cut would show up here as a difference.
  EXPECT_TRUE(shown == whole);
}

}  // namespace
