// The conversions the Windows layer makes between UTF-16 (its names),
// UTF-8 and a code page (its output). Portable, so that they are tested on
// every system.
#pragma once

#include <cstddef>

// A code page as the system converts one character: `encode` writes the
// bytes of one character (one UTF-16 unit, or a surrogate pair) into
// `bytes` (room for 4) and returns their count, 0 when it has none there;
// `decode` reads `count` bytes back into `units` (room for 2) and returns
// the units' count, 0 when they name nothing.
struct CodePage {
  std::size_t (*encode)(const char16_t* units, std::size_t count, char* bytes);
  std::size_t (*decode)(const char* bytes, std::size_t count, char16_t* units);
};

// Writes the terminated UTF-16 text `units` into `out`, terminated, in
// UTF-8 when `code_page` is null and in that code page otherwise. Half a
// surrogate pair, and a character the code page does not read back as
// itself (a best fit, a look-alike), are written as "?", so the text never
// names another. Returns the length, or 0 when it would not fit in
// `capacity` bytes, terminator included.
std::size_t write_utf16(const char16_t* units, char* out, std::size_t capacity,
                        const CodePage* code_page);

// Converts UTF-8 into UTF-16 for a console, each "\n" as "\r\n". A
// character cut off by the end of `bytes` is left for the next call:
// `*consumed` counts the bytes converted. Ill-formed input becomes one
// U+FFFD for each maximal subpart (the longest start of a well-formed
// sequence, or a byte that begins none), as Unicode recommends. `out`
// must have room for 2 * `length` units.
// Returns the units written.
std::size_t utf8_to_console_utf16(const char* bytes, std::size_t length, char16_t* out,
                                  std::size_t* consumed);

// How many of `length` bytes of output the next piece takes, when a piece
// holds at most `most`: all of them when they fit; else up to the last
// line end among the first `most`; else, for a line longer than a piece,
// `most`.
std::size_t next_piece_length(const char* bytes, std::size_t length, std::size_t most);

// What a console is given at once, in bytes of UTF-8: whole lines, so
// that half a line never shows, and no more than 16 KiB of UTF-16, far
// below the 64 KB that Windows 7's console takes in one call.
inline constexpr std::size_t kConsolePieceSize = 4096;

// The next piece of UTF-8 output for a console, of at most `most` bytes
// (at least 4) cut as next_piece_length cuts, converted as
// utf8_to_console_utf16 converts. A character that the end of a piece
// would split begins the next piece, whole; output that ends inside a
// character ends in U+FFFD. `out` must have room for 2 * `most` units.
// Returns the units written; `*consumed` counts the bytes they hold.
std::size_t next_console_piece(const char* bytes, std::size_t length, std::size_t most,
                               char16_t* out, std::size_t* consumed);
