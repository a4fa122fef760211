// The command-line cases both builds must pass: every message in the order
// the checks run, with its exit status. Only the paths differ by platform.
#pragma once

#include <string>
#include <vector>

struct MessageCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string out;  // UTF-8, "\n" line ends
  int status;       // as the parent sees it: -1 is 255
  // Wine turns arguments from UTF-8 into code page 932 and cannot hand
  // over a lone byte above 0x7F as it is.
  bool wine_can_pass = true;
  // One of the few rows run again under every locale that is not installed.
  bool locale_sample = false;
};

// `separator` is the platform's; `a_file` is a start that names a file;
// `below_current_drive` follows "@:" or "`:" in a start that names no
// listable directory.
std::vector<MessageCase> message_cases(char separator, const std::string& a_file,
                                       const std::string& below_current_drive);
