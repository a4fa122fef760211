/*
 * Gathers bytes in one static block and passes it on when it fills, when a call's bytes end a line
 * and lines_go_out_now() agrees, or at finish_output. A failed write is remembered, and later
 * bytes are dropped until start_output clears it.
 */
#include "app/output.h"

#include <cstring>

#include "platform/platform.h"

namespace {

char block[kOutputBlockSize];
std::size_t buffered = 0;
bool failed = false;

void flush_block() {
  if (buffered == 0 || failed) return;
  failed = !write_output(block, buffered);
  buffered = 0;
}

}  // namespace

void start_output() {
  buffered = 0;
  failed = false;
}

void write_output_bytes(const char* bytes, std::size_t length) {
  while (length > 0 && !failed) {
    std::size_t count = kOutputBlockSize - buffered;
    if (count > length) count = length;
    std::memcpy(block + buffered, bytes, count);
    buffered += count;
    bytes += count;
    length -= count;
    // Emptying a full block here keeps buffered below kOutputBlockSize, so count is never zero and
    // each pass advances.
    if (buffered == kOutputBlockSize) flush_block();
  }
  if (buffered > 0 && block[buffered - 1] == '\n' && lines_go_out_now()) flush_block();
}

bool output_failed() { return failed; }

bool finish_output() {
  flush_block();
  return !failed;
}
