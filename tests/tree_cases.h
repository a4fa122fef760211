// Trees both end-to-end suites walk, the POSIX build directly and the
// Windows build under Wine, each rendering the expected listing with its
// own drive, separator, line ends and listing order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/fixture.h"

struct TreeEntry {
  // `locked` takes every permission from a directory made before;
  // `unsearchable` leaves it readable but not searchable.
  enum Kind { directory, file, link, locked, unsearchable } kind;
  std::string path;         // below the tree's root, "/"-separated
  std::string target = {};  // of a link, as the link holds it
  std::int64_t size = 0;
};

struct TreeMatch {
  std::string path;  // below the tree's root
  // Its size; kDirectorySize for a directory dated like a file, whose
  // size is what the platform reports for one.
  std::int64_t size;
  // Whether the Windows build lists it under Wine too: Wine cannot open a
  // directory without permissions even for its attributes, so there it is
  // passed over, never dated from its parent's listing.
  bool under_wine = true;
};

inline constexpr std::int64_t kDirectorySize = -1;

struct TreeCase {
  const char* name;
  std::vector<TreeEntry> entries;  // made in this order, all dated kTreeTime
  std::string start;               // below the tree's root; empty for the root
  std::vector<TreeMatch> matches;  // in any order
  bool unprivileged = false;       // permissions must bind the tool
};

// Every entry's time, and the period and the text that name it.
extern const std::int64_t kTreeTime;
inline const std::string kTreePeriod = "030715";
inline const std::string kTreeWhen = "2003-07-15 13:05";

const std::vector<TreeCase>& tree_cases();

// Makes `c`'s entries in `tree`.
void make_tree(const TreeCase& c, TempTree* tree);
