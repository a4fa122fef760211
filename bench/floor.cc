// The least a single-threaded walk can do for the benchmark's query on
// Linux: read every directory once and every file's status once, relative
// to the open directory, and print nothing but the count. kikan's
// distance from this is all it could still gain.
//
//     kikan_floor [--identity] DIRECTORY
//
// With --identity it also reads each directory's identity (one fstat of
// the open directory), as kikan's walk must to know a loop: on a tree of
// small directories that call is a good part of the work, and the fair
// floor to hold kikan against.
//
// Like kikan's walk, it keeps one open directory per level and a listing
// buffer per depth, made the first time the walk gets there and kept for
// every later directory at that depth, so no depth costs stack.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Level {
  int fd;
  long end;   // bytes of records read
  long next;  // offset of the next record
  alignas(dirent64) char records[16384];
};

// levels[d] is the buffer of depth d, made when the walk first gets
// there and kept. malloc rather than the C++ library, which would cost
// the start-up a library that kikan does not load.
Level** levels = nullptr;
long made = 0;
long room = 0;

// The buffer of `depth`; nullptr when out of memory.
Level* level_at(long depth) {
  if (depth < made) return levels[depth];
  if (made == room) {
    room = room == 0 ? 64 : 2 * room;
    auto* grown = static_cast<Level**>(std::realloc(levels, room * sizeof(Level*)));
    if (grown == nullptr) return nullptr;
    levels = grown;
  }
  auto* level = static_cast<Level*>(std::malloc(sizeof(Level)));
  if (level != nullptr) levels[made++] = level;
  return level;
}

// Each level holds a directory open; a deep tree needs more than the
// usual soft limit of 1024.
void raise_descriptor_limit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  const bool identity = argc == 3 && std::strcmp(argv[1], "--identity") == 0;
  if (argc != 2 && !identity) {
    std::fprintf(stderr, "usage: %s [--identity] DIRECTORY\n", argv[0]);
    return 2;
  }
  raise_descriptor_limit();
  const int root = open(argv[argc - 1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    std::perror(argv[argc - 1]);
    return 1;
  }
  long files = 0;
  long directories = 0;
  long unopened = 0;
  long deepest = 0;
  long depth = 0;
  Level* start = level_at(0);
  if (start == nullptr) return 1;
  start->fd = root;
  start->end = start->next = 0;
  struct stat own;
  if (identity) fstat(root, &own);
  while (depth >= 0) {
    Level* level = levels[depth];
    if (level->next >= level->end) {
      level->end = syscall(SYS_getdents64, level->fd, level->records, sizeof level->records);
      level->next = 0;
      if (level->end <= 0) {
        close(level->fd);
        --depth;
        continue;
      }
    }
    const auto* entry = reinterpret_cast<const dirent64*>(level->records + level->next);
    level->next += entry->d_reclen;
    if (entry->d_name[0] == '.') continue;
    if (entry->d_type == DT_DIR) {
      const int child = openat(level->fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (child < 0) {
        ++unopened;
        continue;
      }
      if (identity) fstat(child, &own);
      Level* below = level_at(depth + 1);
      if (below == nullptr) {
        std::fputs("out of memory\n", stderr);
        return 1;
      }
      below->fd = child;
      below->end = below->next = 0;
      ++directories;
      if (++depth > deepest) deepest = depth;
      continue;
    }
    struct statx status;
    if (statx(level->fd, entry->d_name, AT_NO_AUTOMOUNT, STATX_SIZE | STATX_MTIME, &status) == 0)
      ++files;
  }
  std::printf("%ld files, %ld directories below the start, %ld levels deep\n", files, directories,
              deepest);
  // A directory left out (out of descriptors, most likely) makes the
  // count wrong for a benchmark: say so.
  if (unopened != 0) {
    std::fprintf(stderr, "directories left out, as they would not open: %ld\n", unopened);
    return 1;
  }
  return 0;
}
