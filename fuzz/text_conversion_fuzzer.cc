// The Windows layer's text conversions on arbitrary input, each buffer of
// exactly the size it is given, so the sanitizers catch a byte read or
// written past it:
// - UTF-16 to UTF-8 to UTF-16 gives back every character (a lone
//   surrogate as "?", a line end as CR LF);
// - arbitrary bytes decode to well-formed UTF-16, ill-formed parts as
//   U+FFFD, and what is left over is the start of one character; cut in
//   a console's pieces, they decode to the same, the end of an unfinished
//   character as one U+FFFD, each piece ending at a line end unless its
//   line is longer than a piece;
// - a path written in a code page that best-fits reads back, character by
//   character, as itself or as "?", never as another character.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/text_conversion.h"

namespace {

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool is_high(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A double-byte code page with a best fit that is not one to one: every
// unit past ASCII has bytes, many share them, and a pair has none.
std::size_t encode_lossy(const char16_t* units, std::size_t count, char* bytes) {
  if (count != 1) return 0;
  if (units[0] < 0x80) {
    bytes[0] = static_cast<char>(units[0]);
    return 1;
  }
  if (units[0] % 7 == 0) return 0;
  bytes[0] = static_cast<char>(0x81 + units[0] % 31);
  bytes[1] = static_cast<char>(0x40 + (units[0] / 31) % 64);
  return 2;
}

// Reads back the one unit such bytes stand for: the smallest that makes
// them. Some look alike, as "¥" and "\" do in code page 932.
std::size_t decode_lossy(const char* bytes, std::size_t count, char16_t* units) {
  if (count == 1) {
    if (static_cast<unsigned char>(bytes[0]) >= 0x80) return 0;
    units[0] = static_cast<char16_t>(bytes[0]);
    return 1;
  }
  if (count != 2) return 0;
  const unsigned lead = static_cast<unsigned char>(bytes[0]) - 0x81;
  const unsigned trail = static_cast<unsigned char>(bytes[1]) - 0x40;
  if (lead >= 31 || trail >= 64) return 0;
  // The smallest unit past ASCII with these bytes: u = 31 k + lead with
  // k % 64 == trail; for one in four of them, a look-alike with the same
  // bytes instead.
  for (unsigned k = trail; k < 0x10000 / 31; k += 64) {
    const unsigned u = 31 * k + lead;
    if (u < 0x80) continue;
    const unsigned shown = (u & 0x3) == 0 ? u + 31 * 64 : u;
    if (shown >= 0x10000) return 0;
    units[0] = static_cast<char16_t>(shown);
    return 1;
  }
  return 0;
}

const CodePage kLossy = {encode_lossy, decode_lossy};

// `count` UTF-16 units from the input, little-endian, and a terminator; a
// zero unit, which would end the text early, becomes "0".
std::unique_ptr<char16_t[]> terminated_units(const std::uint8_t* data, std::size_t count) {
  auto units = std::make_unique<char16_t[]>(count + 1);
  for (std::size_t i = 0; i < count; ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    if (units[i] == u'\0') units[i] = u'0';
  }
  units[count] = u'\0';
  return units;
}

void utf16_round_trip(const std::uint8_t* data, std::size_t size) {
  const std::size_t count = size / 2;
  const std::unique_ptr<char16_t[]> units = terminated_units(data, count);
  // What the round trip must give back.
  std::u16string expected;
  for (std::size_t i = 0; i < count; ++i) {
    if (is_high(units[i]) && i + 1 < count && is_low(units[i + 1])) {
      expected += units[i];
      expected += units[++i];
    } else if (is_high(units[i]) || is_low(units[i])) {
      expected += u'?';
    } else {
      if (units[i] == u'\n') expected += u'\r';
      expected += units[i];
    }
  }
  const std::size_t capacity = 3 * count + 1;
  auto utf8 = std::make_unique<char[]>(capacity);
  const std::size_t length = write_utf16(units.get(), utf8.get(), capacity, nullptr);
  check(length != 0 || count == 0, "a text that fits was not written");
  check(utf8[length] == '\0', "no terminator");
  // One byte short of the room it needs: refused, nothing past the end.
  if (length > 0) {
    auto short_out = std::make_unique<char[]>(length);
    check(write_utf16(units.get(), short_out.get(), length, nullptr) == 0,
          "a text that does not fit was written");
  }
  auto back = std::make_unique<char16_t[]>(2 * length + 1);
  std::size_t consumed = 0;
  const std::size_t got = utf8_to_console_utf16(utf8.get(), length, back.get(), &consumed);
  check(consumed == length, "valid UTF-8 not read whole");
  check(std::u16string(back.get(), got) == expected, "UTF-16 to UTF-8 and back changed it");
}

void decode_anything(const std::uint8_t* data, std::size_t size) {
  auto bytes = std::make_unique<char[]>(size);
  std::memcpy(bytes.get(), data, size);
  auto units = std::make_unique<char16_t[]>(2 * size + 1);
  std::size_t consumed = 0;
  const std::size_t got = utf8_to_console_utf16(bytes.get(), size, units.get(), &consumed);
  check(consumed <= size && size - consumed < 4, "more than a character left over");
  check(got <= 2 * size, "more units than room");
  // The units are well-formed UTF-16: every surrogate in a pair.
  for (std::size_t i = 0; i < got; ++i) {
    if (is_high(units[i])) {
      check(i + 1 < got && is_low(units[i + 1]), "a lone high surrogate");
      ++i;
    } else {
      check(!is_low(units[i]), "a lone low surrogate");
    }
  }
  // What is left over, once more bytes come, is read as a character or
  // as U+FFFD: given alone and complete, it converts fully.
  if (consumed < size) {
    std::size_t rest_consumed = 0;
    char16_t rest[8];
    utf8_to_console_utf16(bytes.get() + consumed, size - consumed, rest, &rest_consumed);
    check(rest_consumed == 0, "a left-over part that was already readable");
  }
  std::u16string whole(units.get(), got);
  if (consumed < size) whole += u'\uFFFD';
  // Pieces of a size the input chooses, each into room of exactly its size.
  const std::size_t most = 4 + size % 29;
  std::u16string shown;
  for (std::size_t at = 0; at < size;) {
    auto piece = std::make_unique<char16_t[]>(2 * most);
    std::size_t taken = 0;
    const std::size_t count =
        next_console_piece(bytes.get() + at, size - at, most, piece.get(), &taken);
    check(taken > 0 && taken <= most && taken <= size - at, "a piece of no bytes or too many");
    const char* end = static_cast<const char*>(std::memchr(bytes.get() + at, '\n', size - at));
    const std::size_t line =
        end == nullptr ? size - at : static_cast<std::size_t>(end - bytes.get()) + 1 - at;
    check(bytes[at + taken - 1] == '\n' || at + taken == size || line > most,
          "a piece cut inside a line that fits");
    shown.append(piece.get(), count);
    at += taken;
  }
  check(shown == whole, "the pieces show other text than the whole");
}

void code_page_read_back(const std::uint8_t* data, std::size_t size) {
  const std::size_t count = size / 2;
  const std::unique_ptr<char16_t[]> units = terminated_units(data, count);
  const std::size_t capacity = 4 * count + 1;
  auto out = std::make_unique<char[]>(capacity);
  const std::size_t length = write_utf16(units.get(), out.get(), capacity, &kLossy);
  check(length != 0 || count == 0, "a text that fits was not written");
  // Character by character: "?" or bytes that read back as the unit.
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    check(at < length, "the output ends early");
    const bool pair = is_high(units[i]) && i + 1 < count && is_low(units[i + 1]);
    if (pair) ++i;
    if (out[at] == '?') {
      ++at;
      continue;
    }
    check(!pair, "a character the code page has no bytes for was written");
    const std::size_t width = static_cast<unsigned char>(out[at]) < 0x80 ? 1 : 2;
    char16_t back[2];
    check(decode_lossy(out.get() + at, width, back) == 1 && back[0] == units[i],
          "a character written as another");
    at += width;
  }
  check(at == length, "more output than characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 3;
  ++data;
  --size;
  if (mode == 0) utf16_round_trip(data, size);
  if (mode == 1) decode_anything(data, size);
  if (mode == 2) code_page_read_back(data, size);
  return 0;
}
