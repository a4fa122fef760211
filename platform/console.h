// The console seam: how the tool reaches its output and the machine
// around the file system (the output's pace and encoding, the clock,
// drives). Each platform implements it in its own file, chosen by CMake.
#pragma once

#include <cstddef>
#include <cstdint>

// Once, before anything is written: output mode and buffering, the locale
// of the fixed texts, resource limits and the stack the deep walk needs,
// the signals that end a run.
void start_platform();

// Whether the fixed texts go out in UTF-8 (otherwise their Shift-JIS bytes).
bool texts_in_utf8();

// How soon written lines go out: a person reads them as they come.
enum class OutputPace {
  in_blocks,     // a file or a pipe: large blocks that end at a line end
  for_a_person,  // a terminal or a console: what is held, once kScreenMoment
                 // has passed since the last write
};
// Soon enough for a person to see each line as it is found, seldom enough
// that a long listing goes out in a few writes a second, not one a line
// (a Windows console takes a millisecond a call).
inline constexpr std::int64_t kScreenMoment = 50;  // milliseconds

// Decided once by start_platform().
OutputPace output_pace();

// A clock in milliseconds that never goes back; read only for
// OutputPace::for_a_person, and only while something is held.
std::int64_t milliseconds_now();

// What the output gathers before it writes: results go out in blocks of
// this size, each cut at its last line end.
inline constexpr std::size_t kOutputBlockSize = std::size_t{1} << 18;

// Writes `length` bytes (texts and paths as written, "\n" line ends) to
// standard output. False when they could not all be written.
bool write_output(const char* bytes, std::size_t length);

// Whether drive number n (0 = the current drive, 1..26 = A..Z) exists.
bool drive_exists(int drive_number);

#if defined(_WIN32)
// Whether `byte` can begin a double-byte character in the code page paths
// are written in; the separator rule needs it to tell a separator from
// the trail byte of such a character.
bool is_lead_byte(unsigned char byte);
#else
// POSIX paths are written as the bytes the file system gave, and no byte
// of them is taken for the lead of another.
inline bool is_lead_byte(unsigned char) { return false; }
#endif
