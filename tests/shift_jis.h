// Code page 932 from the C library's own tables, independent of the ones
// kept in the tool.
#pragma once

#include <string>

// The bytes of a UTF-8 text in code page 932. Throws when it has none.
std::string shift_jis(const std::string& utf8);
