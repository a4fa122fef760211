// Code page 932 from the C library's own tables, independent of the ones
// kept in the tool.
#pragma once

#include <string>

// The bytes of a UTF-8 text in code page 932. Throws when it has none.
std::string shift_jis(const std::string& utf8);

// Whether `byte` begins a double-byte character of code page 932, as the
// code page's own table has it.
inline bool shift_jis_lead_byte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
