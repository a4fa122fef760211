#include "tests/tree_cases.h"

const std::int64_t kTreeTime = japan(2003, 7, 15, 13, 5);

const std::vector<TreeCase>& tree_cases() {
  using E = TreeEntry;
  static const std::vector<TreeCase> cases = {
      // Names beginning with "." are passed over, but a start directory
      // whose own name begins with one is walked.
      {"dot_names",
       {{E::directory, ".start"},
        {E::directory, ".start/.hidden_dir"},
        {E::directory, ".start/visible"},
        {E::file, ".start/.hidden_file"},
        {E::file, ".start/.hidden_dir/inside"},
        {E::file, ".start/visible/a.b"},
        {E::file, ".start/visible/..x"},
        {E::file, ".start/file."}},
       ".start",
       {{".start/visible/a.b", 0}, {".start/file.", 0}}},
      // a and b are each walked below the root and once more through the
      // other's link; no link is followed into a directory walked above it,
      // and a link to nothing, or to itself, is passed over.
      {"links_and_loops",
       {{E::directory, "a"},
        {E::directory, "b"},
        {E::directory, "other"},
        {E::file, "a/fa", "", 1},
        {E::file, "b/fb", "", 2},
        {E::file, "other/fo", "", 3},
        {E::link, "a/self", "."},
        {E::link, "a/self_again", "."},
        {E::link, "a/up", ".."},
        {E::link, "a/to_b", "../b"},
        {E::link, "b/to_a", "../a"},
        {E::link, "to_other", "other"},
        {E::link, "a/file_link", "fa"},
        {E::link, "dangling", "nowhere"},
        {E::link, "link_loop", "link_loop"}},
       "",
       {{"a/fa", 1},
        {"a/to_b/fb", 2},
        {"a/file_link", 1},
        {"b/fb", 2},
        {"b/to_a/fa", 1},
        {"b/to_a/file_link", 1},
        {"other/fo", 3},
        {"to_other/fo", 3}}},
      // x/y/l leads back to x, above the start: x is walked through it,
      // but not the start again below it.
      {"link_above_the_start",
       {{E::directory, "x"},
        {E::directory, "x/y"},
        {E::file, "x/y/f", "", 1},
        {E::file, "x/g", "", 2},
        {E::link, "x/y/l", ".."}},
       "x/y",
       {{"x/y/f", 1}, {"x/y/l/g", 2}}},
      // A chain of links back to the root, through a directory below one.
      {"chain_of_links_to_the_root",
       {{E::directory, "a"},
        {E::directory, "b"},
        {E::directory, "b/c"},
        {E::file, "a/f", "", 1},
        {E::file, "b/c/g", "", 2},
        {E::link, "a/to_b", "../b"},
        {E::link, "b/c/to_root", "../.."}},
       "",
       {{"a/f", 1}, {"a/to_b/c/g", 2}, {"b/c/g", 2}}},
      // A directory that cannot be listed is dated like a file, from its
      // own status; one that can be listed but not searched gives entries
      // whose status is unreadable.
      {"unreadable_directories",
       {{E::directory, "locked"},
        {E::file, "locked/secret"},
        {E::directory, "no_search"},
        {E::file, "no_search/hidden_status"},
        {E::directory, "no_search/sub"},
        {E::file, "open", "", 4},
        {E::locked, "locked"},
        {E::unsearchable, "no_search"}},
       "",
       {{"locked", kDirectorySize, false}, {"open", 4}},
       true},
  };
  return cases;
}

void make_tree(const TreeCase& c, TempTree* tree) {
  for (const TreeEntry& entry : c.entries) {
    switch (entry.kind) {
      case TreeEntry::directory:
        tree->directory(entry.path);
        break;
      case TreeEntry::file:
        tree->file(entry.path, kTreeTime, entry.size);
        break;
      case TreeEntry::link:
        tree->link(entry.path, entry.target);
        break;
      case TreeEntry::locked:
        tree->times(entry.path, kTreeTime, kTreeTime);
        tree->mode(entry.path, 0);
        break;
      case TreeEntry::unsearchable:
        tree->mode(entry.path, 0644);
        break;
    }
  }
}
