// The least a single-threaded walk can do for the benchmark's query on
// Windows, in either of the two ways to list a directory, printing
// nothing but the count:
//
//   kikan_floor DIRECTORY           one wide find per directory (basic
//                                   information, large fetches)
//   kikan_floor --handle DIRECTORY  one open per directory, its entries
//                                   listed through that handle (full
//                                   directory information, 16 KiB at a
//                                   time) and its file index read from it
//
// Both give every file's size and times with its name. The handle form is
// what kikan.exe does, its identity read included (the volume serial once,
// for the start); the find form is the least any walk can do. kikan.exe's
// distance from them is all it could still gain.
//
// Like kikan.exe's walk, it keeps one listing open per level in a table on
// the heap, so no depth costs stack: the native path's 32,767 units are
// the only limit.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

constexpr std::size_t kPathUnits = 32768;
wchar_t path[kPathUnits];

constexpr DWORD kRecordBytes = 16384;  // as kikan.exe fetches

struct Level {
  HANDLE find;         // the find form's
  HANDLE directory;    // the handle form's
  std::size_t length;  // of the directory's path in `path`
  // The handle form's records, and the offset of the next one; the
  // buffer is made when the walk first reaches the level.
  unsigned char* records;
  DWORD next;
  bool records_left;
};

Level* levels = nullptr;
long room = 0;
bool handle_form = false;
DWORD volume_serial = 0;
unsigned long long index_sum = 0;  // so that no read of an index is left out

bool grow(long depth) {
  if (depth < room) return true;
  const long grown_room = room == 0 ? 64 : 2 * room;
  auto* grown = static_cast<Level*>(std::realloc(levels, grown_room * sizeof(Level)));
  if (grown == nullptr) return false;
  for (long at = room; at < grown_room; ++at) grown[at].records = nullptr;
  levels = grown;
  room = grown_room;
  return true;
}

// One entry, as either form hands it out.
struct Found {
  const wchar_t* name;
  std::size_t name_length;
  DWORD attributes;
};

WIN32_FIND_DATAW find_data;

bool fetch(Level* level) {
  if (GetFileInformationByHandleEx(level->directory, FileFullDirectoryInfo, level->records,
                                   kRecordBytes) == 0)
    return false;
  level->next = 0;
  level->records_left = true;
  return true;
}

// Starts the listing of the directory whose path is the first `length`
// units of `path` into level `depth`.
bool open_level(long depth, std::size_t length) {
  if (length + 3 > kPathUnits || !grow(depth)) return false;
  Level* level = &levels[depth];
  level->length = length;
  if (!handle_form) {
    // A drive's root ends in "\" already.
    std::wcscpy(path + length, path[length - 1] == L'\\' ? L"*" : L"\\*");
    level->find = FindFirstFileExW(path, FindExInfoBasic, &find_data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
    path[length] = L'\0';
    level->records_left = level->find != INVALID_HANDLE_VALUE;  // the first entry, pending
    return level->records_left;
  }
  if (level->records == nullptr) {
    level->records = static_cast<unsigned char*>(std::malloc(kRecordBytes));
    if (level->records == nullptr) return false;
  }
  path[length] = L'\0';
  level->directory = CreateFileW(path, FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (level->directory == INVALID_HANDLE_VALUE) return false;
  // The volume's serial once, for the start, as kikan.exe reads it (a
  // drive Wine's mount manager does not know has none to give).
  if (depth == 0)
    GetVolumeInformationByHandleW(level->directory, nullptr, 0, &volume_serial, nullptr, nullptr,
                                  nullptr, 0);
  IO_STATUS_BLOCK io;
  LARGE_INTEGER index;
  if (NtQueryInformationFile(level->directory, &io, &index, sizeof index, FileInternalInformation) <
          0 ||
      !fetch(level)) {
    CloseHandle(level->directory);
    return false;
  }
  index_sum += static_cast<unsigned long long>(index.QuadPart);
  return true;
}

// The next entry of level `depth`; false at its end.
bool next_found(Level* level, Found* found) {
  if (!handle_form) {
    if (!level->records_left && FindNextFileW(level->find, &find_data) == 0) return false;
    level->records_left = false;
    *found = {find_data.cFileName, std::wcslen(find_data.cFileName), find_data.dwFileAttributes};
    return true;
  }
  if (!level->records_left && !fetch(level)) return false;
  const auto* record = reinterpret_cast<const FILE_FULL_DIR_INFO*>(level->records + level->next);
  if (record->NextEntryOffset == 0)
    level->records_left = false;
  else
    level->next += record->NextEntryOffset;
  *found = {record->FileName, record->FileNameLength / sizeof(wchar_t), record->FileAttributes};
  return true;
}

void close_level(Level* level) {
  if (handle_form)
    CloseHandle(level->directory);
  else
    FindClose(level->find);
}

}  // namespace

int main(int argc, char** argv) {
  handle_form = argc == 3 && std::strcmp(argv[1], "--handle") == 0;
  if (argc != (handle_form ? 3 : 2)) return 2;
  // "\\?\" and the full path, as kikan.exe walks it.
  wchar_t given[MAX_PATH];
  if (MultiByteToWideChar(CP_ACP, 0, argv[argc - 1], -1, given, MAX_PATH) <= 0) return 1;
  std::wmemcpy(path, L"\\\\?\\", 4);
  const DWORD full = GetFullPathNameW(given, 32000, path + 4, nullptr);
  if (full == 0 || full >= 32000) return 1;
  std::size_t length = 4 + full;
  if (path[length - 1] == L'\\' && path[length - 2] != L':') --length;

  long files = 0;
  long directories = 0;
  long unopened = 0;
  long deepest = 0;
  if (!open_level(0, length)) return 1;
  long depth = 0;
  Found found;
  while (depth >= 0) {
    if (!next_found(&levels[depth], &found)) {
      close_level(&levels[depth]);
      --depth;
      continue;
    }
    if (found.name[0] == L'.') continue;
    if ((found.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      ++files;
      continue;
    }
    std::size_t at = levels[depth].length;
    if (at + 1 + found.name_length >= kPathUnits) {
      ++unopened;
      continue;
    }
    if (path[at - 1] != L'\\') path[at++] = L'\\';
    std::wmemcpy(path + at, found.name, found.name_length);
    if (!open_level(depth + 1, at + found.name_length)) {
      ++unopened;
      continue;
    }
    ++directories;
    if (++depth > deepest) deepest = depth;
  }
  std::printf("%ld files, %ld directories below the start, %ld levels deep\n", files, directories,
              deepest);
  // A directory left out makes the count wrong for a benchmark: say so.
  if (unopened != 0) {
    std::fprintf(stderr, "directories left out, as they would not open: %ld\n", unopened);
    return 1;
  }
  return index_sum == 0 && handle_form ? 1 : 0;
}
