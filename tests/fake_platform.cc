#include "tests/fake_platform.h"

#include <cstring>

namespace {

struct FakeListing {
  const FakeNode* directory;
  std::size_t next;
  int handed_out;
  const FakeNode* current;  // the entry last handed out
  bool in_use;
  bool through_link;  // opened through a link
};

std::unique_ptr<FakeNode> root_node;
FakeCounters counters;
FakeOutput output;
bool loops_only_through_links = false;
FakeListing listings[kMaxOpenListings];

FakeListing* listing_of(const Listing* listing) {
  return static_cast<FakeListing*>(listing->handle);
}

const FakeNode* resolved(const FakeNode* node) {
  return node->link_to != nullptr ? node->link_to : node;
}

OpenResult open_node(Listing* listing, const FakeNode* node) {
  if (node == nullptr) return OpenResult::not_listable;
  if (node->out_of_resources) return OpenResult::no_resources;
  if (node->gone_at_open || resolved(node)->passed_over) return OpenResult::passed_over;
  const FakeNode* directory = resolved(node);
  if (!directory->directory) {
    ++counters.probes_of_files;
    return OpenResult::not_a_directory;
  }
  if (directory->opens_as_no_directory > 0) {
    --directory->opens_as_no_directory;
    return OpenResult::not_a_directory;
  }
  if (directory->cannot_list) return OpenResult::not_listable;
  for (FakeListing& slot : listings) {
    if (slot.in_use) continue;
    slot = {directory, 0, 0, nullptr, true, node->link_to != nullptr};
    listing->handle = &slot;
    ++counters.opens;
    if (++counters.open_listings > counters.most_open) counters.most_open = counters.open_listings;
    return OpenResult::opened;
  }
  return OpenResult::no_resources;
}

const FakeNode* child_named(const FakeNode* directory, const char* name) {
  for (const auto& child : directory->children)
    if (child->name == name) return child.get();
  return nullptr;
}

}  // namespace

FakeNode* FakeNode::add_directory(const std::string& child_name) {
  children.push_back(std::make_unique<FakeNode>());
  children.back()->name = child_name;
  children.back()->directory = true;
  return children.back().get();
}

FakeNode* FakeNode::add_file(const std::string& child_name, std::int64_t modified,
                             std::int64_t size) {
  children.push_back(std::make_unique<FakeNode>());
  FakeNode* file = children.back().get();
  file->name = child_name;
  file->status = {size, modified, modified, modified, false};
  return file;
}

FakeNode* FakeNode::add_link(const std::string& child_name, FakeNode* target) {
  children.push_back(std::make_unique<FakeNode>());
  FakeNode* link = children.back().get();
  link->name = child_name;
  link->link_to = target;
  link->listed_as = EntryKind::link;
  link->status = target->status;
  return link;
}

void reset_fake_platform() {
  root_node = std::make_unique<FakeNode>();
  root_node->directory = true;
  counters = {};
  output = {};
  loops_only_through_links = false;
  for (FakeListing& slot : listings) slot.in_use = false;
}

FakeNode* fake_root() { return root_node.get(); }

FakeCounters& fake_counters() { return counters; }

FakeOutput& fake_output() { return output; }

void start_platform() {}

bool texts_in_utf8() { return true; }

bool lines_go_out_now() { return output.interactive; }

bool write_output(const char* bytes, std::size_t length) {
  if (output.writes_that_work >= 0 && output.writes >= output.writes_that_work) return false;
  ++output.writes;
  output.text.append(bytes, length);
  return true;
}

bool drive_exists(int drive_number) {
  return drive_number == 0 || drive_number == 3 || drive_number == 4;
}

bool is_lead_byte(unsigned char) { return false; }

std::size_t write_start_directory(const char* argument, char* working_path) {
  return write_start_as_given(argument, working_path);
}

OpenResult open_start_listing(Listing* listing, const char* working_path) {
  // "C:/a/b" and "C:a/b" both name a/b below the root.
  const FakeNode* node = root_node.get();
  const char* at = working_path[0] != '\0' && working_path[1] != '\0' ? working_path + 2 : "";
  while (node != nullptr && *at != '\0') {
    if (*at == kSeparator) {
      ++at;
      continue;
    }
    const char* end = std::strchr(at, kSeparator);
    const std::string name = end != nullptr ? std::string(at, end) : std::string(at);
    node = child_named(resolved(node), name.c_str());
    at += name.size();
  }
  return open_node(listing, node);
}

OpenResult open_child_listing(Listing* listing, Listing* parent, const char* name) {
  return open_node(listing, child_named(listing_of(parent)->directory, name));
}

const char* next_entry(Listing* listing, EntryKind* kind) {
  FakeListing* fake = listing_of(listing);
  // Every listing begins with the two entries a real one gives.
  static const FakeNode dot = [] {
    FakeNode node;
    node.name = ".";
    node.directory = true;
    return node;
  }();
  static const FakeNode dot_dot = [] {
    FakeNode node;
    node.name = "..";
    node.directory = true;
    return node;
  }();
  const FakeNode* directory = fake->directory;
  if (directory->fails_after >= 0 && fake->handed_out >= directory->fails_after + 2) return nullptr;
  const std::size_t index = fake->next++;
  const FakeNode* entry = nullptr;
  if (index == 0) {
    entry = &dot;
  } else if (index == 1) {
    entry = &dot_dot;
  } else if (index - 2 < directory->children.size()) {
    entry = directory->children[index - 2].get();
  } else {
    return nullptr;
  }
  ++fake->handed_out;
  fake->current = entry;
  if (entry->listed_as != EntryKind::unknown) {
    *kind = entry->listed_as;
  } else {
    *kind = entry->directory ? EntryKind::directory : EntryKind::other;
  }
  return entry->name.c_str();
}

void close_listing(Listing* listing) {
  listing_of(listing)->in_use = false;
  listing->handle = nullptr;
  --counters.open_listings;
}

void fake_loops_only_through_links(bool on) { loops_only_through_links = on; }

bool listing_may_loop(Listing* listing) {
  return !loops_only_through_links || listing_of(listing)->through_link;
}

bool listing_identity(Listing* listing, DirectoryId* id) {
  ++counters.identity_reads;
  const FakeNode* directory = listing_of(listing)->directory;
  if (directory->identity_unknown) return false;
  const auto address = reinterpret_cast<std::uintptr_t>(directory);
  *id = {1, static_cast<std::uint64_t>(address)};
  return true;
}

bool read_entry_status(Listing* parent, const char* name, FileStatus* status) {
  ++counters.status_reads;
  const FakeNode* entry = listing_of(parent)->current;
  if (entry == nullptr || entry->name != name || entry->status_fails) return false;
  *status = resolved(entry)->status;
  status->directory = resolved(entry)->directory;
  return true;
}
