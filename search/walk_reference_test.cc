// The walk against a reference: a few hundred seeded random trees on the
// in-memory platform, in both its forms, each walked by the tool and by a
// plain recursion written here from the rules the tool keeps. Every tree
// mixes directories, files, dot names, links up, down and sideways,
// self-links and dangling links, and entries whose fate is to be refused,
// to vanish, to change kind under the walk, to break off midway, to be
// listed twice, or to claim the identity of the directory above them. A
// failing seed prints its tree.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "output/texts.h"
#include "tests/expected_texts.h"
#include "tests/fake_platform.h"
#include "tests/walk_cases.h"

namespace {

// What befalls an entry while the walk meets it, and what the rules make
// of it. Directories and links to directories are opened; files are not.
enum class Fate {
  plain,                // as it is
  refused,              // a directory that refuses listing: dated like a file
  refused_and_gone,     // refuses, then is gone before it can be held
  flips_once,           // its first open fails (ELOOP, ENOTDIR): the status finds a directory
  gone_for_a_moment,    // its first open finds nothing, its status finds it
  gone,                 // its open and its status find nothing
  unsettled,            // both opens fail: the listing is incomplete
  second_open_refused,  // the first open fails, the second refuses for a moment
  listed_as_a_file,     // the listing calls the directory a file
  no_resources,         // no descriptor for it: the listing is incomplete
  breaks_off,           // its listing fails after its first entry
  status_fails,         // a file whose status cannot be read after the listing
  status_lost,          // a file whose status cannot be read for a fault
  listed_twice,         // its listing gives it twice: tested once, the listing incomplete
  claims_parent,        // a directory whose identity is its parent's: a file system that lies
};

struct Model {
  std::string name;
  enum Kind { directory, file, link } kind = file;
  Fate fate = Fate::plain;
  std::int64_t size = 0;
  bool in_period = true;
  std::vector<Model> children;
  // A link's target: a path of child indexes from the root; empty with
  // `dangling` for a link to nothing, `self` for a link to itself.
  std::vector<std::size_t> target;
  bool dangling = false;
};

// ---------------------------------------------------------------------------
// The random trees.

struct Builder {
  std::mt19937 random;
  std::int64_t next_size = 1;
  std::vector<std::vector<std::size_t>> directories;  // paths of every directory made

  int below(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }

  // One name in twelve begins with a dot.
  std::string name_for(int index) {
    std::string name(below(12) == 0 ? 2 : 1, '.');
    name.back() = static_cast<char>('a' + index);
    return name;
  }

  void fill(Model* directory, std::vector<std::size_t> path, int depth) {
    directories.push_back(path);
    const int count = depth == 0 ? 3 + below(6) : below(6);
    for (int i = 0; i < count; ++i) {
      Model child;
      child.name = name_for(i);
      child.size = next_size++;
      child.in_period = below(5) != 0;
      const int roll = below(10);
      if (roll < 4 && depth < 5) {
        child.kind = Model::directory;
        static const Fate kDirectoryFates[] = {Fate::refused,
                                               Fate::refused_and_gone,
                                               Fate::flips_once,
                                               Fate::gone_for_a_moment,
                                               Fate::gone,
                                               Fate::unsettled,
                                               Fate::second_open_refused,
                                               Fate::listed_as_a_file,
                                               Fate::no_resources,
                                               Fate::breaks_off,
                                               Fate::listed_twice,
                                               Fate::claims_parent};
        constexpr int kFates = sizeof kDirectoryFates / sizeof kDirectoryFates[0];
        if (below(5) == 0) child.fate = kDirectoryFates[below(kFates)];
      } else if (roll < 5) {
        child.kind = Model::link;  // its target is chosen once the tree is whole
      } else {
        child.kind = Model::file;
        static const Fate kFileFates[] = {Fate::status_lost, Fate::status_fails, Fate::status_fails,
                                          Fate::listed_twice};
        if (below(8) == 0) child.fate = kFileFates[below(4)];
      }
      directory->children.push_back(child);
    }
    for (std::size_t i = 0; i < directory->children.size(); ++i) {
      if (directory->children[i].kind != Model::directory) continue;
      std::vector<std::size_t> child_path = path;
      child_path.push_back(i);
      fill(&directory->children[i], child_path, depth + 1);
    }
  }

  // Links up, down and sideways to any directory, to files, to nothing,
  // or to themselves.
  void aim_links(Model* directory, const std::vector<std::size_t>& path) {
    for (std::size_t i = 0; i < directory->children.size(); ++i) {
      Model& child = directory->children[i];
      std::vector<std::size_t> child_path = path;
      child_path.push_back(i);
      if (child.kind == Model::directory) aim_links(&child, child_path);
      if (child.kind != Model::link) continue;
      const int roll = below(8);
      if (roll == 0) {
        child.dangling = true;
      } else if (roll == 1) {
        child.target = child_path;  // itself
      } else {
        child.target =
            directories[static_cast<std::size_t>(below(static_cast<int>(directories.size())))];
      }
    }
  }
};

Model random_tree(unsigned seed) {
  Builder builder;
  builder.random.seed(seed);
  Model root;
  root.kind = Model::directory;
  builder.fill(&root, {}, 0);
  builder.aim_links(&root, {});
  return root;
}

const Model* at(const Model& root, const std::vector<std::size_t>& path) {
  const Model* node = &root;
  for (std::size_t index : path) node = &node->children[index];
  return node;
}

void print_tree(const Model& node, const std::string& indent, std::ostringstream* out) {
  for (const Model& child : node.children) {
    *out << indent << child.name;
    if (child.kind == Model::directory) *out << "/";
    if (child.kind == Model::link) {
      *out << " ->";
      if (child.dangling) *out << " nowhere";
      for (std::size_t index : child.target) *out << " " << index;
    }
    *out << " size " << child.size << (child.in_period ? "" : " old");
    if (child.fate != Fate::plain) *out << " fate " << static_cast<int>(child.fate);
    *out << "\n";
    if (child.kind == Model::directory) print_tree(child, indent + "  ", out);
  }
}

// ---------------------------------------------------------------------------
// The tree on the in-memory platform.

FileStatus status_of(const Model& node, bool directory) {
  const std::int64_t when = node.in_period ? kInPeriod : kOutOfPeriod;
  return {node.size, when, when, when, directory};
}

DirectoryId identity_of(const FakeNode* node) {
  return {1, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(node))};
}

void make_nodes(const Model& model, FakeNode* node,
                std::vector<std::pair<FakeNode*, const Model*>>* links,
                std::vector<FakeNode*>* by_model_order) {
  for (const Model& child : model.children) {
    FakeNode* made = nullptr;
    switch (child.kind) {
      case Model::directory:
        made = node->add_directory(child.name);
        made->status = status_of(child, true);
        break;
      case Model::file:
        made = node->add_file(child.name, 0);
        made->status = status_of(child, false);
        if (child.fate == Fate::status_fails) made->status_answer = Answer::gone;
        if (child.fate == Fate::status_lost) made->status_answer = Answer::fault;
        break;
      case Model::link:
        made = node->add_file(child.name, 0);  // aimed below, once every node exists
        made->listed_as = EntryKind::link;
        links->push_back({made, &child});
        break;
    }
    switch (child.fate) {
      case Fate::refused:
        made->cannot_list = true;
        break;
      case Fate::refused_and_gone:
        made->cannot_list = true;
        made->status_answer = Answer::gone;
        break;
      case Fate::flips_once:
        made->first_opens = {Answer::link_to_nothing};
        break;
      case Fate::gone_for_a_moment:
        made->first_opens = {Answer::gone};
        break;
      case Fate::gone:
        made->first_opens = {Answer::gone};
        made->status_answer = Answer::gone;
        break;
      case Fate::unsettled:
        made->first_opens = {Answer::not_a_directory, Answer::not_a_directory};
        break;
      case Fate::second_open_refused:
        made->first_opens = {Answer::not_a_directory, Answer::refused};
        break;
      case Fate::listed_as_a_file:
        made->listed_as = EntryKind::other;
        break;
      case Fate::no_resources:
        made->first_opens = {Answer::no_resources};
        break;
      case Fate::breaks_off:
        made->fails_after = 1;
        break;
      case Fate::listed_twice:
        made->listed_twice = true;
        break;
      case Fate::claims_parent:
        made->identity = identity_of(node);
        break;
      case Fate::plain:
      case Fate::status_fails:
      case Fate::status_lost:
        break;
    }
    by_model_order->push_back(made);
    if (child.kind == Model::directory) make_nodes(child, made, links, by_model_order);
  }
}

FakeNode* fake_at(const std::vector<std::size_t>& path) {
  FakeNode* node = fake_root();
  for (std::size_t index : path) node = node->children[index].get();
  return node;
}

void make_fake_tree(const Model& root) {
  std::vector<std::pair<FakeNode*, const Model*>> links;
  std::vector<FakeNode*> order;
  make_nodes(root, fake_root(), &links, &order);
  for (auto& [link, model] : links) {
    if (model->dangling) {
      link->status_answer = Answer::gone;
      continue;
    }
    FakeNode* target = fake_at(model->target);
    if (target == link) {
      // A self-link: the open meets a loop of links, and so does the status.
      link->first_opens = {Answer::link_to_nothing};
      link->status_answer = Answer::link_to_nothing;
      continue;
    }
    link->link_to = target;
    link->status = target->status;
  }
}

// ---------------------------------------------------------------------------
// The reference: what the rules say the listing is.

struct Reference {
  const Model* root;
  bool windows;
  std::vector<std::string> lines;
  bool incomplete = false;
  // The directories being walked: the identity each showed (its own, or
  // its parent's where it lies), and whether a link led to it.
  struct Walked {
    const Model* identity;
    bool through_link;
  };
  std::vector<Walked> walked;
  std::vector<std::pair<const Model*, const Model*>> parents;  // (child, parent)

  void note_parents(const Model& directory) {
    for (const Model& child : directory.children) {
      parents.push_back({&child, &directory});
      if (child.kind == Model::directory) note_parents(child);
    }
  }

  const Model* identity_of(const Model& directory) const {
    if (directory.fate != Fate::claims_parent) return &directory;
    for (const auto& [child, parent] : parents)
      if (child == &directory) return parent;
    return nullptr;
  }

  void date(const Model& node, const std::string& path) {
    if (node.in_period) lines.push_back(std::to_string(node.size) + " " + path);
  }

  // A directory reached at `path`: walked unless it is one being walked,
  // met again through a link (a loop), or without one on the way (the
  // identities lie: the listing is incomplete).
  void walk(const Model& directory, const std::string& path, bool through_link) {
    const Model* identity = identity_of(directory);
    for (std::size_t above = 0; above < walked.size(); ++above) {
      if (walked[above].identity != identity) continue;
      bool link_on_the_way = through_link;
      for (std::size_t level = above + 1; level < walked.size(); ++level)
        link_on_the_way = link_on_the_way || walked[level].through_link;
      if (!link_on_the_way) incomplete = true;
      return;
    }
    walked.push_back({identity, through_link});
    for (const Model& child : directory.children) {
      if (child.name[0] != '.') entry(child, path + "/" + child.name);
      if (child.fate == Fate::listed_twice) incomplete = true;
      // A listing that breaks off gives its first entry only.
      if (directory.fate == Fate::breaks_off) {
        incomplete = true;
        break;
      }
    }
    walked.pop_back();
  }

  void entry(const Model& node, const std::string& path) {
    switch (node.kind) {
      case Model::file:
        // Windows' find data is a file's status; POSIX reads it afresh,
        // and a fault then loses it.
        if (node.fate == Fate::status_lost && !windows) incomplete = true;
        if ((node.fate != Fate::status_fails && node.fate != Fate::status_lost) || windows)
          date(node, path);
        return;
      case Model::link: {
        if (node.dangling || node.target.empty()) return;
        const Model* target = at(*root, node.target);
        if (target == &node) return;  // itself
        // A link to a directory is that directory, reached at this path:
        // what befalls the target's name does not befall the link, but a
        // directory that refuses listing refuses it through any name, and
        // the link's status, which is the target's, dates it.
        if (target->kind == Model::directory) {
          if (target->fate == Fate::refused || target->fate == Fate::refused_and_gone) {
            date(*target, path);
          } else {
            walk(*target, path, true);
          }
        } else {
          date(*target, path);
        }
        return;
      }
      case Model::directory:
        break;
    }
    switch (node.fate) {
      case Fate::plain:
      case Fate::flips_once:
      case Fate::gone_for_a_moment:
      case Fate::breaks_off:
      case Fate::status_fails:
      case Fate::status_lost:
      case Fate::listed_twice:
      case Fate::claims_parent:
      case Fate::second_open_refused:  // held, it lets itself be listed
        walk(node, path, false);
        return;
      case Fate::refused:
        date(node, path);  // a directory that refuses listing
        return;
      case Fate::refused_and_gone:  // nothing left to date it by
      case Fate::gone:
        return;
      case Fate::unsettled:
      case Fate::no_resources:
        incomplete = true;
        return;
      case Fate::listed_as_a_file:
        // POSIX reads the status and walks it; Windows dates every file
        // from its find data.
        if (windows) {
          date(node, path);
        } else {
          walk(node, path, false);
        }
        return;
    }
  }
};

// The tool's line for a reference line, "size path".
std::string tool_line(const std::string& reference_line) {
  const std::size_t space = reference_line.find(' ');
  return line(std::stoll(reference_line.substr(0, space)), reference_line.substr(space + 1));
}

class ReferenceWalkTest : public testing::TestWithParam<FakeForm> {};

TEST_P(ReferenceWalkTest, ListsWhatTheRulesSayOnRandomTrees) {
  const bool windows = GetParam() == FakeForm::windows;
  choose_text_encoding(true);
  for (unsigned seed = 1; seed <= 400; ++seed) {
    const Model tree = random_tree(seed);
    reset_fake_platform(GetParam());
    make_fake_tree(tree);

    Reference reference;
    reference.root = &tree;
    reference.windows = windows;
    reference.note_parents(tree);
    reference.walk(tree, "C:", false);
    std::string expected;
    for (const std::string& found : reference.lines) expected += tool_line(found);
    if (!expected.empty()) expected = kResultHeader + expected;
    int status = expected.empty() ? 1 : 0;
    if (expected.empty()) expected = kNoMatch;
    if (reference.incomplete) status = -1;

    const Outcome run = ::run("C:");
    if (run.out != expected || run.status != status || !fake_counters().violations.empty() ||
        fake_counters().open_listings != 0) {
      std::ostringstream shown;
      print_tree(tree, "  ", &shown);
      ADD_FAILURE() << "seed " << seed << "\ntree:\n"
                    << shown.str() << "expected status " << status << ":\n"
                    << expected << "\ngot status " << run.status << ":\n"
                    << run.out << "\nviolations: " << fake_counters().violations.size();
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Form, ReferenceWalkTest,
                         testing::Values(FakeForm::posix, FakeForm::windows), form_name);

}  // namespace
