// Standard output, buffered by the tool itself: results go out in large
// blocks that end at a line end (sooner to a person, as the platform's
// pace says), and the first write that fails is remembered so that the
// run can end there.
#pragma once

#include <cstddef>

#include "platform/console.h"

// Starts the output of one run: nothing buffered, nothing failed.
void start_output();

// Buffers `length` bytes; "\n" ends a line.
void write_output_bytes(const char* bytes, std::size_t length);

// Lets out the whole lines held for a person's screen once its moment has
// passed, so that a line found before a long stretch of walk without
// matches does not wait for the next one. Costs nothing while nothing is
// held. The walk calls it whenever it opens a directory.
void release_held_lines();

// The walk read one more entry: every few hundred while something is held,
// the held lines are let out if their moment has passed, so that not even
// a huge directory of no match keeps a found line waiting.
void note_entry_walked();

// Whether a write has failed in this run: from then on nothing more is
// written, and the run is to end at once with status -1.
bool output_failed();

// Writes out what is buffered; false when any write of the run failed.
bool finish_output();
