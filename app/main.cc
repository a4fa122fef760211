#include <cstdio>

#include "app/command_line.h"
#include "app/texts.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  start_platform();
  choose_text_encoding(texts_in_utf8());
  int status = run_command_line(argc, argv);
  // Output that never arrived must not pass for a result.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) status = -1;
  return status;
}
