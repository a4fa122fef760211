/*
 * Converts the text in one iconv call; a failed conversion throws, so partial output is never
 * returned.
 */
#include "tests/shift_jis.h"

#include <iconv.h>

#include <stdexcept>

std::string shift_jis(const std::string& utf8) {
  iconv_t converter = iconv_open("CP932", "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no CP932 converter");
  std::string in = utf8;
  std::string out(in.size() * 2 + 1, '\0');
  char* in_at = in.data();
  char* out_at = out.data();
  std::size_t in_left = in.size();
  std::size_t out_left = out.size();
  const std::size_t result = iconv(converter, &in_at, &in_left, &out_at, &out_left);
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1)) throw std::runtime_error("not convertible");
  // iconv lowers out_left by what it wrote: "表" is 3 bytes, so 7 are reserved, 2 written, 5 left.
  out.resize(out.size() - out_left);
  return out;
}
