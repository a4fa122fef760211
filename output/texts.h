// The tool's fixed texts and the two writers that put them on standard
// output.
#pragma once

enum class Text {
  usage_title,
  usage_command,
  usage_directory,
  usage_period,
  usage_mode,
  usage_mode_names,
  usage_list,
  about,
  period_missing,
  path_not_drive,
  no_drive,
  start_month,
  start_day,
  end_month,
  end_day,
  start_after_end,
  no_match,
  result_header,
};

// The usage screen, in the order it is written.
inline constexpr Text kUsageScreen[] = {
    Text::usage_title, Text::usage_command,    Text::usage_directory, Text::usage_period,
    Text::usage_mode,  Text::usage_mode_names, Text::usage_list,
};

// The texts are written in UTF-8, or as their Shift-JIS bytes otherwise.
void choose_text_encoding(bool texts_in_utf8);

// The line writer: a text and a line end.
void write_line(Text id);
// The stream writer: a text and nothing after it.
void write_stream(Text id);
