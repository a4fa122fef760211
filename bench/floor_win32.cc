// The least a single-threaded walk can do for the benchmark's query on
// Windows: one wide find per directory (basic information, large
// fetches), whose entries carry every file's size and times, and nothing
// printed. kikan.exe's distance from this is all it could still gain.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

wchar_t path[32768];
long files = 0;

void walk(std::size_t length) {
  if (length + 2 >= sizeof path / sizeof path[0]) return;
  std::wmemcpy(path + length, L"\\*", 3);
  WIN32_FIND_DATAW entry;
  const HANDLE find = FindFirstFileExW(path, FindExInfoBasic, &entry, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (entry.cFileName[0] == L'.') continue;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      const std::size_t name = std::wcslen(entry.cFileName);
      if (length + 1 + name >= sizeof path / sizeof path[0]) continue;
      path[length] = L'\\';
      std::wmemcpy(path + length + 1, entry.cFileName, name + 1);
      walk(length + 1 + name);
      continue;
    }
    ++files;
  } while (FindNextFileW(find, &entry) != 0);
  FindClose(find);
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
  walk(length);
  std::printf("%ld\n", files);
  return 0;
}
