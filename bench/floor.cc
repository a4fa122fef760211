// The least a single-threaded walk can do for the benchmark's query on
// Linux: read every directory once and every file's status once, relative
// to the open directory, and print nothing. kikan's distance from this
// is all it could still gain.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace {

long files = 0;

void walk(int directory) {
  alignas(dirent64) char records[16384];
  for (;;) {
    const long got = syscall(SYS_getdents64, directory, records, sizeof records);
    if (got <= 0) return;
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(records + at);
      at += entry->d_reclen;
      if (entry->d_name[0] == '.') continue;
      if (entry->d_type == DT_DIR) {
        const int child = openat(directory, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (child >= 0) {
          walk(child);
          close(child);
        }
        continue;
      }
      struct statx status;
      if (statx(directory, entry->d_name, AT_NO_AUTOMOUNT, STATX_SIZE | STATX_MTIME, &status) == 0)
        ++files;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return 1;
  walk(root);
  std::printf("%ld\n", files);
  return 0;
}
