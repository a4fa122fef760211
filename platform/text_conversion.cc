#include "platform/text_conversion.h"

#include <cstdint>
#include <cstring>

namespace {

bool is_high_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

std::size_t put_utf8(std::uint32_t code, char* bytes) {
  if (code < 0x80) {
    bytes[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (code >> 6));
    bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (code >> 12));
    bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
    return 3;
  }
  bytes[0] = static_cast<char>(0xF0 | (code >> 18));
  bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
  bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
  return 4;
}

// The bytes of one character in `code_page`, or "?" unless they read back
// as exactly that character.
std::size_t put_in_code_page(const char16_t* units, std::size_t count, char* bytes,
                             const CodePage& code_page) {
  const std::size_t written = code_page.encode(units, count, bytes);
  char16_t back[2];
  if (written > 0 && written <= 4 && code_page.decode(bytes, written, back) == count &&
      std::memcmp(back, units, count * sizeof(char16_t)) == 0)
    return written;
  bytes[0] = '?';
  return 1;
}

}  // namespace

std::size_t write_utf16(const char16_t* units, char* out, std::size_t capacity,
                        const CodePage* code_page) {
  std::size_t length = 0;
  for (const char16_t* unit = units; *unit != u'\0'; ++unit) {
    char bytes[4];
    std::size_t count;
    const std::uint32_t first = *unit;
    const bool pair = is_high_surrogate(first) && is_low_surrogate(unit[1]);
    if (first < 0x80) {
      bytes[0] = static_cast<char>(first);
      count = 1;
    } else if (!pair && (is_high_surrogate(first) || is_low_surrogate(first))) {
      bytes[0] = '?';  // half a pair names no character
      count = 1;
    } else if (code_page != nullptr) {
      count = put_in_code_page(unit, pair ? 2 : 1, bytes, *code_page);
    } else if (pair) {
      count = put_utf8(0x10000 + ((first - 0xD800) << 10) + (unit[1] - 0xDC00), bytes);
    } else {
      count = put_utf8(first, bytes);
    }
    if (pair) ++unit;
    if (length + count >= capacity) return 0;
    std::memcpy(out + length, bytes, count);
    length += count;
  }
  out[length] = '\0';
  return length;
}

namespace {

// What begins at a byte of UTF-8 above 0x7F.
struct Sequence {
  std::size_t taken;  // bytes it takes: the whole sequence, or its maximal subpart
  bool whole;         // a well-formed sequence, whose code is `code`
  bool cut;           // the start of one that the bytes' end cuts short
  std::uint32_t code;
};

// Reads the sequence that begins at bytes[0], `length` bytes at most, by
// the well-formed sequences of Unicode's table 3-7: the second byte's
// range depends on the lead, so that no overlong form, surrogate or code
// point past U+10FFFF is one.
Sequence read_sequence(const unsigned char* bytes, std::size_t length) {
  const unsigned char lead = bytes[0];
  std::size_t size = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  Sequence sequence = {1, false, false, static_cast<std::uint32_t>(lead & (0x7F >> size))};
  for (; sequence.taken < size && sequence.taken < length; ++sequence.taken) {
    const unsigned char next = bytes[sequence.taken];
    if (next < (sequence.taken == 1 ? low : 0x80) || next > (sequence.taken == 1 ? high : 0xBF))
      break;
    sequence.code = (sequence.code << 6) | (next & 0x3F);
  }
  sequence.whole = size > 0 && sequence.taken == size;
  sequence.cut = size > 0 && !sequence.whole && sequence.taken == length;
  return sequence;
}

}  // namespace

std::size_t utf8_to_console_utf16(const char* bytes, std::size_t length, char16_t* out,
                                  std::size_t* consumed) {
  const auto* units = reinterpret_cast<const unsigned char*>(bytes);
  std::size_t at = 0;
  std::size_t written = 0;
  while (at < length) {
    if (units[at] < 0x80) {
      if (units[at] == '\n') out[written++] = u'\r';
      out[written++] = static_cast<char16_t>(units[at++]);
      continue;
    }
    const Sequence sequence = read_sequence(units + at, length - at);
    if (sequence.cut) break;  // the rest comes later
    if (!sequence.whole) {
      // One U+FFFD for each maximal subpart: the longest start of a
      // well-formed sequence, or the one byte that begins none.
      out[written++] = u'\uFFFD';
    } else if (sequence.code >= 0x10000) {
      out[written++] = static_cast<char16_t>(0xD800 + ((sequence.code - 0x10000) >> 10));
      out[written++] = static_cast<char16_t>(0xDC00 + ((sequence.code - 0x10000) & 0x3FF));
    } else {
      out[written++] = static_cast<char16_t>(sequence.code);
    }
    at += sequence.taken;
  }
  *consumed = at;
  return written;
}

std::size_t next_piece_length(const char* bytes, std::size_t length, std::size_t most) {
  if (length <= most) return length;
  for (std::size_t end = most; end > 0; --end)
    if (bytes[end - 1] == '\n') return end;
  return most;
}

std::size_t next_console_piece(const char* bytes, std::size_t length, std::size_t most,
                               char16_t* out, std::size_t* consumed) {
  const std::size_t taken = next_piece_length(bytes, length, most);
  std::size_t count = utf8_to_console_utf16(bytes, taken, out, consumed);
  // Only the last piece can end inside a character, which nothing follows.
  if (taken == length && *consumed < taken) {
    out[count++] = u'\uFFFD';
    *consumed = taken;
  }
  return count;
}
