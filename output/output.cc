#include "output/output.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#include "platform/console.h"
#include "platform/listing.h"

namespace {

char block[kOutputBlockSize];
std::size_t buffered = 0;
bool failed = false;
OutputPace pace = OutputPace::in_blocks;
bool written_yet = false;
std::int64_t last_write = 0;       // milliseconds_now() then, for a person
int entries_since_last_check = 0;  // while something is held

// A walk reads some thousands of entries a millisecond: checking the clock
// this often keeps a held line within the moment and costs nothing.
constexpr int kEntriesBetweenChecks = 256;

// Writes the first `count` buffered bytes and keeps the rest for later.
void write_out(std::size_t count) {
  if (count == 0 || failed) return;
  failed = !write_output(block, count);
  if (failed) {
    buffered = 0;
    return;
  }
  std::memmove(block, block + count, buffered - count);
  buffered -= count;
  if (pace == OutputPace::for_a_person) {
    written_yet = true;
    last_write = milliseconds_now();
  }
}

// The buffered bytes up to the end of the last whole line; the last line
// is short, so the scan is too.
std::size_t whole_lines() {
  for (std::size_t end = buffered; end > 0; --end)
    if (block[end - 1] == '\n') return end;
  return 0;
}

// No line is longer than a block: a result line is its fields (some 40
// bytes) and a path that fits the path slot, and the fixed texts' lines
// are shorter still. So a full block always holds a line end.
static_assert(kOutputBlockSize > kPathSlotSize + 64);

bool screen_moment_passed() {
  return !written_yet || milliseconds_now() - last_write >= kScreenMoment;
}

}  // namespace

void start_output() {
  buffered = 0;
  failed = false;
  pace = output_pace();
  written_yet = false;
  entries_since_last_check = 0;
}

void write_output_bytes(const char* bytes, std::size_t length) {
  while (length > 0 && !failed) {
    std::size_t count = kOutputBlockSize - buffered;
    if (count > length) count = length;
    std::memcpy(block + buffered, bytes, count);
    buffered += count;
    bytes += count;
    length -= count;
    // A full block goes out up to its last line end, so a run killed
    // between writes leaves only whole lines.
    if (buffered == kOutputBlockSize) {
      const std::size_t lines = whole_lines();
      assert(lines != 0);
      write_out(lines);
    }
  }
  // Sooner than a full block only to a person, and only at a line end.
  if (pace == OutputPace::in_blocks || buffered == 0 || block[buffered - 1] != '\n') return;
  if (screen_moment_passed()) write_out(buffered);
}

void release_held_lines() {
  if (buffered == 0 || pace != OutputPace::for_a_person) return;
  entries_since_last_check = 0;
  if (screen_moment_passed()) write_out(whole_lines());
}

void note_entry_walked() {
  if (buffered == 0 || pace != OutputPace::for_a_person) return;
  if (++entries_since_last_check < kEntriesBetweenChecks) return;
  release_held_lines();
}

bool output_failed() { return failed; }

bool finish_output() {
  write_out(buffered);
  return !failed;
}
