#include "platform/win32_rules.h"

namespace {

constexpr std::uint32_t kNameSurrogate = 0x20000000;  // IsReparseTagNameSurrogate

bool is_blank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

}  // namespace

bool is_link_tag(std::uint32_t tag) { return tag == 0 || (tag & kNameSurrogate) != 0; }

bool command_line_argument(const char16_t* line, int index, char16_t* out, std::size_t capacity) {
  const char16_t* at = line;
  // The program's name: up to the next quote when it begins with one,
  // otherwise up to the first blank; backslashes are plain there.
  if (*at == u'"') {
    ++at;
    while (*at != u'\0' && *at != u'"') ++at;
    if (*at == u'"') ++at;
  } else {
    while (*at != u'\0' && !is_blank(*at)) ++at;
  }
  for (int argument = 1;; ++argument) {
    while (is_blank(*at)) ++at;
    if (*at == u'\0') return false;
    const bool wanted = argument == index;
    std::size_t length = 0;
    bool room = true;
    auto put = [&](char16_t unit) {
      if (!wanted) return;
      if (length + 1 >= capacity) {
        room = false;
        return;
      }
      out[length++] = unit;
    };
    bool quoted = false;
    while (*at != u'\0' && (quoted || !is_blank(*at))) {
      if (*at == u'\\') {
        std::size_t backslashes = 0;
        while (*at == u'\\') ++backslashes, ++at;
        if (*at == u'"') {
          // 2n backslashes and a quote: n backslashes, and the quote
          // opens or closes; 2n + 1: n backslashes and a quote.
          for (std::size_t i = 0; i < backslashes / 2; ++i) put(u'\\');
          if (backslashes % 2 == 1) {
            put(u'"');
            ++at;
          }
        } else {
          for (std::size_t i = 0; i < backslashes; ++i) put(u'\\');
        }
        continue;
      }
      if (*at == u'"') {
        if (quoted && at[1] == u'"') {
          put(u'"');  // "" inside quotes is a quote
          at += 2;
          continue;
        }
        quoted = !quoted;
        ++at;
        continue;
      }
      put(*at++);
    }
    if (wanted) {
      if (!room) return false;
      out[length] = u'\0';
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
