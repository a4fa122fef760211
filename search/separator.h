// The separator rule: exactly one separator between a parent path and a
// name, whatever bytes the parent ends in.
#pragma once

#include <cstddef>

// Whether a separator must be appended to path[0, length) before a name.
// It must unless the path already ends in a separator that is a character
// of its own. Which bytes are characters of their own is found by scanning
// from the start: a byte for which `lead_byte` holds begins a two-byte
// character, so a separator byte right after it is that character's trail.
bool needs_separator(const char* path, std::size_t length, char separator,
                     bool (*lead_byte)(unsigned char));
