/*
 * Starts the platform and chooses the text encoding first, because the command line's checks may
 * print at once.
 */
#include "app/command_line.h"
#include "output/texts.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  start_platform();
  choose_text_encoding(texts_in_utf8());
  return run_command_line(argc, argv);
}
