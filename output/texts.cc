/*
 * Looks fixed texts up by id and hands their bytes to the output.
 */
#include "output/texts.h"

#include <cstring>

#include "output/output.h"
#include "output/text_table.h"

namespace {

bool in_utf8 = false;

// The text in the encoding chosen.
const char* text(Text id) {
  // The id is the row index, so kTexts must keep the enum's order.
  const FixedText& fixed = kTexts[static_cast<int>(id)];
  return in_utf8 ? fixed.utf8 : fixed.shift_jis;
}

}  // namespace

void choose_text_encoding(bool texts_in_utf8) { in_utf8 = texts_in_utf8; }

void write_line(Text id) {
  write_stream(id);
  write_output_bytes("\n", 1);
}

void write_stream(Text id) {
  const char* bytes = text(id);
  // The length leaves out the terminating null.
  write_output_bytes(bytes, std::strlen(bytes));
}
