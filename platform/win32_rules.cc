#include "platform/win32_rules.h"

namespace {

constexpr std::uint32_t kNameSurrogate = 0x20000000;  // IsReparseTagNameSurrogate

bool is_blank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

}  // namespace

bool is_link_tag(std::uint32_t tag) { return tag == 0 || (tag & kNameSurrogate) != 0; }

namespace {

// Where the arguments begin: past the program's name, which runs up to
// the next quote when it begins with one, otherwise up to the first
// blank; backslashes are plain there.
const char16_t* past_program_name(const char16_t* at) {
  if (*at == u'"') {
    ++at;
    while (*at != u'\0' && *at != u'"') ++at;
    if (*at == u'"') ++at;
  } else {
    while (*at != u'\0' && !is_blank(*at)) ++at;
  }
  return at;
}

// The argument being read: kept in `out` when it is the one wanted.
struct Argument {
  char16_t* out;  // nullptr: read past it
  std::size_t capacity;
  std::size_t length;
  bool room;

  void put(char16_t unit) {
    if (out == nullptr) return;
    if (length + 1 >= capacity) {
      room = false;
      return;
    }
    out[length++] = unit;
  }
};

// Reads a run of backslashes at `at` into `argument` by the rule the C
// runtime keeps: before a quote, 2n of them are n backslashes and the
// quote opens or closes; 2n + 1 are n and a quote; anywhere else each is
// itself. Returns where the run ends, past an escaped quote.
const char16_t* read_backslashes(const char16_t* at, Argument* argument) {
  std::size_t backslashes = 0;
  while (*at == u'\\') ++backslashes, ++at;
  const bool before_quote = *at == u'"';
  const std::size_t kept = before_quote ? backslashes / 2 : backslashes;
  for (std::size_t i = 0; i < kept; ++i) argument->put(u'\\');
  if (before_quote && backslashes % 2 == 1) {
    argument->put(u'"');
    ++at;
  }
  return at;
}

// Reads one argument from `at`, a unit that is no blank, into `argument`
// by the backslash and quote rules; returns where it ends.
const char16_t* read_argument(const char16_t* at, Argument* argument) {
  bool quoted = false;
  while (*at != u'\0' && (quoted || !is_blank(*at))) {
    if (*at == u'\\') {
      at = read_backslashes(at, argument);
    } else if (*at == u'"' && quoted && at[1] == u'"') {
      argument->put(u'"');  // "" inside quotes is a quote
      at += 2;
    } else if (*at == u'"') {
      quoted = !quoted;
      ++at;
    } else {
      argument->put(*at++);
    }
  }
  return at;
}

}  // namespace

bool command_line_argument(const char16_t* line, int index, char16_t* out, std::size_t capacity) {
  const char16_t* at = past_program_name(line);
  for (int number = 1;; ++number) {
    while (is_blank(*at)) ++at;
    if (*at == u'\0') return false;
    Argument argument = {number == index ? out : nullptr, capacity, 0, true};
    at = read_argument(at, &argument);
    if (number == index) {
      if (!argument.room) return false;
      out[argument.length] = u'\0';
      return true;
    }
  }
}

namespace {

// The offset to 1970 is whole seconds, so dividing first floors toward
// the past and cannot overflow.
std::int64_t seconds_since_1970(std::uint64_t ticks) {
  constexpr std::uint64_t kTicksPerSecond = 10000000;
  constexpr std::int64_t kSeconds1601To1970 = 11644473600LL;
  return static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSeconds1601To1970;
}

}  // namespace

void set_file_times(const FileTimes& times, FileStatus* status) {
  status->modify_time = seconds_since_1970(times.write);
  status->access_time = times.access != 0 ? seconds_since_1970(times.access) : status->modify_time;
  status->creation_time =
      times.creation != 0 ? seconds_since_1970(times.creation) : status->modify_time;
}
