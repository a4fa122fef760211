// A read-only FUSE file system for the tests: it serves one small fixed
// tree, held here in memory, and tells at most one lie about it, chosen by
// --lie=NAME. It reads and writes nothing of the machine's.
//
//   kikan_lying_fs -f -s --lie=NAME MOUNTPOINT
//
// The tree (every entry last written, read and changed 2003-07-15 13:05
// Japan time):
//
//   f1 (100 bytes)   a/   a/fa (200)   a/c/   a/c/fc (300)   a/d/   a/d/fd (400)
//   b/   b/fb (500)   f2 (600)
//
// The lies (what the tests expect of each is theirs to say):
//   none                      the tree as it is;
//   every_directory_inode_1   every directory says it is inode 1, as the root is;
//   subdirectory_inode_0      every directory below the root says it is inode 0;
//   root_inode_0              the root says it is inode 0;
//   child_with_parents_inode  a/c says it is a;
//   file_name_twice           the root's listing gives f1 a second time, at its end;
//   directory_name_twice      the root's listing gives a a second time, at its end;
//   listing_starts_over       the root's listing ignores the offset it is asked
//                             from and starts at its first entry every time.
#define FUSE_USE_VERSION 31

#include <fuse.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

// 2003-07-15 04:05:00 UTC, 13:05 in Japan.
constexpr time_t kTreeTime = 1058241900;

struct Node {
  const char* path;
  int parent;  // index of the directory that lists it; -1 for the root
  bool directory;
  ino_t inode;  // the honest one
  off_t size;
};

// Each directory before what it holds, in the order its listing gives them.
constexpr Node kTree[] = {
    {"/", -1, true, 1, 0},           // 0
    {"/f1", 0, false, 10, 100},      // 1
    {"/a", 0, true, 2, 0},           // 2
    {"/a/fa", 2, false, 11, 200},    // 3
    {"/a/c", 2, true, 3, 0},         // 4
    {"/a/c/fc", 4, false, 12, 300},  // 5
    {"/a/d", 2, true, 4, 0},         // 6
    {"/a/d/fd", 6, false, 13, 400},  // 7
    {"/b", 0, true, 5, 0},           // 8
    {"/b/fb", 8, false, 14, 500},    // 9
    {"/f2", 0, false, 15, 600},      // 10
};
constexpr int kNodes = static_cast<int>(std::size(kTree));
constexpr int kRoot = 0;
constexpr int kA = 2;
constexpr int kAC = 4;
constexpr int kF1 = 1;

enum class Lie {
  none,
  every_directory_inode_1,
  subdirectory_inode_0,
  root_inode_0,
  child_with_parents_inode,
  file_name_twice,
  directory_name_twice,
  listing_starts_over,
};

constexpr struct {
  const char* name;
  Lie lie;
} kLies[] = {
    {"none", Lie::none},
    {"every_directory_inode_1", Lie::every_directory_inode_1},
    {"subdirectory_inode_0", Lie::subdirectory_inode_0},
    {"root_inode_0", Lie::root_inode_0},
    {"child_with_parents_inode", Lie::child_with_parents_inode},
    {"file_name_twice", Lie::file_name_twice},
    {"directory_name_twice", Lie::directory_name_twice},
    {"listing_starts_over", Lie::listing_starts_over},
};

Lie told = Lie::none;

int find(const char* path) {
  for (int i = 0; i < kNodes; ++i)
    if (std::strcmp(kTree[i].path, path) == 0) return i;
  return -1;
}

const char* name_of(int node) {
  const char* slash = std::strrchr(kTree[node].path, '/');
  return node == kRoot ? "." : slash + 1;
}

// The inode a status of `node` gives.
ino_t identity(int node) {
  const Node& n = kTree[node];
  switch (told) {
    case Lie::every_directory_inode_1:
      return n.directory ? 1 : n.inode;
    case Lie::subdirectory_inode_0:
      return n.directory && node != kRoot ? 0 : n.inode;
    case Lie::root_inode_0:
      return node == kRoot ? 0 : n.inode;
    case Lie::child_with_parents_inode:
      return node == kAC ? kTree[kA].inode : n.inode;
    default:
      return n.inode;
  }
}

// The inode a listing gives for `node`: its status's, but for 0, which
// the C library's readdir (glibc before 2.37) drops from the listing;
// those lies are told by the status alone.
ino_t listed_identity(int node) {
  const ino_t inode = identity(node);
  return inode != 0 ? inode : kTree[node].inode;
}

void fill_status(int node, ino_t inode, struct stat* status) {
  const Node& n = kTree[node];
  *status = {};
  status->st_ino = inode;
  status->st_mode = n.directory ? S_IFDIR | 0555 : S_IFREG | 0444;
  nlink_t links = n.directory ? 2 : 1;
  for (int i = 0; i < kNodes; ++i)
    if (kTree[i].parent == node && kTree[i].directory) ++links;
  status->st_nlink = links;
  status->st_size = n.size;
  status->st_blksize = 4096;
  status->st_atim.tv_sec = status->st_mtim.tv_sec = status->st_ctim.tv_sec = kTreeTime;
}

void* start(fuse_conn_info* connection, fuse_config* config) {
  // st_ino is ours to give, not the library's own numbering.
  config->use_ino = 1;
  // Listings come through readdir alone, as each lie is written for it.
  connection->want &= ~FUSE_CAP_READDIRPLUS;
  return nullptr;
}

int get_status(const char* path, struct stat* status, fuse_file_info*) {
  const int node = find(path);
  if (node < 0) return -ENOENT;
  fill_status(node, identity(node), status);
  return 0;
}

int list(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
         fuse_readdir_flags) {
  const int directory = find(path);
  if (directory < 0) return -ENOENT;
  if (!kTree[directory].directory) return -ENOTDIR;
  int entries[kNodes + 2];
  int count = 0;
  entries[count++] = directory;  // "."
  entries[count++] = kTree[directory].parent < 0 ? directory : kTree[directory].parent;
  for (int i = 0; i < kNodes; ++i)
    if (kTree[i].parent == directory) entries[count++] = i;
  if (directory == kRoot && told == Lie::file_name_twice) entries[count++] = kF1;
  if (directory == kRoot && told == Lie::directory_name_twice) entries[count++] = kA;

  // An offset of 0 for every entry lets the library hold the listing and
  // serve each read from its offset; entries numbered from 1 every time,
  // whatever offset was asked for, make a listing that starts over.
  const bool starts_over = directory == kRoot && told == Lie::listing_starts_over;
  for (int i = 0; i < count; ++i) {
    const char* name = i == 0 ? "." : i == 1 ? ".." : name_of(entries[i]);
    struct stat status;
    fill_status(entries[i], listed_identity(entries[i]), &status);
    if (fill(buffer, name, &status, starts_over ? i + 1 : 0, static_cast<fuse_fill_dir_flags>(0)))
      break;
  }
  return 0;
}

struct Options {
  const char* lie;
};

const fuse_opt kOptionSpec[] = {{"--lie=%s", offsetof(Options, lie), 0}, FUSE_OPT_END};

}  // namespace

int main(int argc, char* argv[]) {
  fuse_args args = FUSE_ARGS_INIT(argc, argv);
  Options options = {};
  if (fuse_opt_parse(&args, &options, kOptionSpec, nullptr) != 0) return 2;
  const std::string_view lie = options.lie != nullptr ? options.lie : "none";
  bool known = false;
  for (const auto& entry : kLies)
    if (lie == entry.name) {
      told = entry.lie;
      known = true;
    }
  if (!known) {
    std::fprintf(stderr, "kikan_lying_fs: no such lie: %.*s\n", static_cast<int>(lie.size()),
                 lie.data());
    return 2;
  }
  // Read only, whatever the command line asked for.
  if (fuse_opt_add_arg(&args, "-oro,fsname=kikan_lying_fs,subtype=kikan_lying_fs") != 0) return 2;

  fuse_operations operations = {};
  operations.init = start;
  operations.getattr = get_status;
  operations.readdir = list;
  const int status = fuse_main(args.argc, args.argv, &operations, nullptr);
  fuse_opt_free_args(&args);
  std::free(const_cast<char*>(options.lie));
  return status;
}
