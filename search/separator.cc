#include "search/separator.h"

bool needs_separator(const char* path, std::size_t length, char separator,
                     bool (*lead_byte)(unsigned char)) {
  if (length == 0) return false;  // nothing to separate from
  if (path[length - 1] != separator) return true;
  std::size_t start = 0;  // where the character under the scan begins
  while (start < length - 1) start += lead_byte(static_cast<unsigned char>(path[start])) ? 2 : 1;
  // The last byte begins a character of its own only when the scan lands on it.
  return start != length - 1;
}
