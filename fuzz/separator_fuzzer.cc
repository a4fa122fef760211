// The separator rule over arbitrary byte strings, with both separators and
// with and without Shift-JIS lead bytes: it never reads outside the path,
// and parent, separator and name always show exactly one separator.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "search/separator.h"
#include "tests/shift_jis.h"

namespace {

bool no_lead_byte(unsigned char) { return false; }

// Whether `path` ends in a lead byte with no trail byte after it.
bool ends_inside_a_character(const char* path, std::size_t length,
                             bool (*lead_byte)(unsigned char)) {
  std::size_t at = 0;
  while (at < length) at += lead_byte(static_cast<unsigned char>(path[at])) ? 2 : 1;
  return at > length;
}

// Whether `path` ends in a separator that is a character of its own,
// reading it character by character from the start.
bool ends_in_separator(const char* path, std::size_t length, char separator,
                       bool (*lead_byte)(unsigned char)) {
  std::size_t last = length;
  for (std::size_t at = 0; at < length;
       at += lead_byte(static_cast<unsigned char>(path[at])) ? 2 : 1)
    last = at;
  return last == length - 1 && path[last] == separator;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char separator = (data[0] & 1) != 0 ? '\\' : '/';
  bool (*lead_byte)(unsigned char) = (data[0] & 2) != 0 ? shift_jis_lead_byte : no_lead_byte;
  const std::size_t length = size - 1;
  // Exactly the path's bytes, no terminator: any read past them is caught.
  auto path = std::make_unique<char[]>(length);
  std::memcpy(path.get(), data + 1, length);

  const bool appended = needs_separator(path.get(), length, separator, lead_byte);
  if (length == 0) {
    if (appended) std::abort();  // nothing to separate from
    return 0;
  }
  // Half a character (never a path the system gives) swallows whatever
  // follows it; no separator can stand on its own there.
  if (ends_inside_a_character(path.get(), length, lead_byte)) {
    if (!appended) std::abort();
    return 0;
  }
  auto joined = std::make_unique<char[]>(length + 2);
  std::memcpy(joined.get(), path.get(), length);
  std::size_t name_at = length;
  if (appended) joined[name_at++] = separator;
  joined[name_at] = 'n';
  // The name follows one separator of its own, and none was added to one
  // that was already there.
  if (!ends_in_separator(joined.get(), name_at, separator, lead_byte)) std::abort();
  if (appended && ends_in_separator(path.get(), length, separator, lead_byte)) std::abort();
  return 0;
}
