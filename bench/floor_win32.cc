// The least a single-threaded walk can do for the benchmark's query on
// Windows: one wide find per directory (basic information, large
// fetches), whose entries carry every file's size and times, and nothing
// printed but the count. kikan.exe's distance from this is all it could
// still gain. kikan.exe reads no directory's identity unless it came
// through a link, so this floor reads none either.
//
// Like kikan.exe's walk, it keeps one find open per level in a table on
// the heap, so no depth costs stack: the native path's 32,767 units are
// the only limit.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

constexpr std::size_t kPathUnits = 32768;
wchar_t path[kPathUnits];

struct Level {
  HANDLE find;
  std::size_t length;  // of the directory's path in `path`
};

Level* levels = nullptr;
long room = 0;

// Starts the find of the directory whose path is the first `length`
// units of `path` into level `depth`, its first entry in `entry`.
bool open_level(long depth, std::size_t length, WIN32_FIND_DATAW* entry) {
  if (length + 3 > kPathUnits) return false;
  if (depth == room) {
    room = room == 0 ? 64 : 2 * room;
    auto* grown = static_cast<Level*>(std::realloc(levels, room * sizeof(Level)));
    if (grown == nullptr) return false;
    levels = grown;
  }
  std::wmemcpy(path + length, L"\\*", 3);
  const HANDLE find = FindFirstFileExW(path, FindExInfoBasic, entry, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return false;
  levels[depth] = {find, length};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  // "\\?\" and the full path, as kikan.exe walks it.
  wchar_t given[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, argv[1], -1, given, MAX_PATH) <= 0) return 1;
  std::wmemcpy(path, L"\\\\?\\", 4);
  const DWORD full = GetFullPathNameW(given, 32000, path + 4, nullptr);
  if (full == 0 || full >= 32000) return 1;
  std::size_t length = 4 + full;
  if (path[length - 1] == L'\\') --length;

  long files = 0;
  long directories = 0;
  long unopened = 0;
  long deepest = 0;
  WIN32_FIND_DATAW entry;
  if (!open_level(0, length, &entry)) return 1;
  long depth = 0;
  bool have_entry = true;  // the first entry of a find just started
  while (depth >= 0) {
    if (!have_entry && FindNextFileW(levels[depth].find, &entry) == 0) {
      FindClose(levels[depth].find);
      --depth;
      continue;
    }
    have_entry = false;
    if (entry.cFileName[0] == L'.') continue;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ++files;
      continue;
    }
    const std::size_t at = levels[depth].length;
    const std::size_t name = std::wcslen(entry.cFileName);
    if (at + 1 + name >= kPathUnits) {
      ++unopened;
      continue;
    }
    path[at] = L'\\';
    std::wmemcpy(path + at + 1, entry.cFileName, name + 1);
    if (!open_level(depth + 1, at + 1 + name, &entry)) {
      ++unopened;
      continue;
    }
    ++directories;
    if (++depth > deepest) deepest = depth;
    have_entry = true;
  }
  std::printf("%ld files, %ld directories below the start, %ld levels deep\n", files, directories,
              deepest);
  // A directory left out makes the count wrong for a benchmark: say so.
  if (unopened != 0) {
    std::fprintf(stderr, "directories left out, as they would not open: %ld\n", unopened);
    return 1;
  }
  return 0;
}
