/*
 * Builds a tree of FakeNode in memory and answers the walk's platform calls from it. An open turns
 * a node into a FakeListing kept in the slot's storage, next_entry steps through that listing, and
 * the calls on an entry accept only the one handed out last. The node's fields decide which
 * failure or lie each call reports. The tree, the counters, the output and its clock are shared by
 * the whole program, so reset_fake_platform must run before a test builds its tree. A call out of
 * order is recorded in `violations`.
 */
#include "tests/fake_platform.h"

#include <cstring>

#include "search/search_state.h"

namespace {

// What a level's slot holds here.
struct FakeListing {
  const FakeNode* directory;
  // The entries its listing gives, in order: ".", "..", the children.
  std::vector<const FakeNode*> order;
  std::size_t next;
  // Unlike `next`, this does not go back to 0 when a listing starts over, so `fails_after` counts
  // across rounds.
  int handed_out;
  const FakeNode* current;  // the entry last handed out
  // Storage outlives a close, so this flag, not a null pointer, tells an open slot from a closed
  // one.
  bool in_use;
};

std::unique_ptr<FakeNode> root_node;
FakeForm form = FakeForm::posix;
FakeCounters counters;
FakeOutput output;
// Owns what the slots' `storage` pointers point to. Each listing is allocated by itself, so its
// address holds while the vector grows.
std::vector<std::unique_ptr<FakeListing>> storage_made;
// A start may be opened once for each time it is written.
bool start_written = false;

void violation(const std::string& what) { counters.violations.push_back(what); }

FakeListing* listing_of(const Listing* listing) {
  return static_cast<FakeListing*>(listing->storage);
}

// The listing of a slot the seam says is open.
FakeListing* open_listing_of(const Listing* listing, const char* call) {
  FakeListing* fake = listing_of(listing);
  if (fake == nullptr || !fake->in_use) {
    violation(std::string(call) + " on a listing that is not open");
    return nullptr;
  }
  return fake;
}

const FakeNode* resolved(const FakeNode* node) {
  return node->link_to != nullptr ? node->link_to : node;
}

EntryKind listed_kind(const FakeNode* node) {
  if (node->listed_as) return *node->listed_as;
  if (node->link_to != nullptr) return EntryKind::link;
  return node->directory ? EntryKind::directory : EntryKind::other;
}

// What the name of `listed`, an entry handed out, names now.
const FakeNode* by_name(const FakeNode* listed) {
  // next_entry sets `opens_seen` back to 0, so each time the entry is met its name first names the
  // listed node again.
  return listed->swapped_for != nullptr && listed->opens_seen > 0 ? listed->swapped_for : listed;
}

// Every listing begins with the two entries a real one gives.
const FakeNode* dot_entry(const char* name) {
  // Never freed: these two nodes belong to no tree, serve all listings and outlive a reset.
  auto* node = new FakeNode;
  node->name = name;
  node->directory = true;
  return node;
}
const FakeNode* const kDot = dot_entry(".");
const FakeNode* const kDotDot = dot_entry("..");

// Every early return leaves the slot not open, so a failed open needs no close and does not count
// in `open_listings`. The order of the checks decides which answer wins when a node has several
// faults set.
Reply open_node(Listing* listing, const FakeNode* node) {
  if (listing_of(listing) != nullptr && listing_of(listing)->in_use) {
    violation("a slot opened while its listing is open");
    return {Call::asked, Answer::no_resources};
  }
  if (node == nullptr) return {Call::asked, Answer::gone};
  // The clock moves before the outcome is known, so a refused open costs as much time as one that
  // works.
  output.clock += output.clock_per_open;
  // With first_opens {gone, done}, the first open answers gone, the second uses up the done and
  // goes on to the checks below, and later ones skip this block.
  if (node->opens_tried < node->first_opens.size()) {
    const Answer answer = node->first_opens[node->opens_tried++];
    if (answer != Answer::done) return {Call::asked, answer};
  }
  const FakeNode* directory =
      node->opens_as_link_to != nullptr ? node->opens_as_link_to : resolved(node);
  if (!directory->directory) {
    ++counters.probes_of_files;
    return {Call::asked, Answer::not_a_directory};
  }
  if (directory->cannot_list) return {Call::asked, Answer::refused};
  // A slot gets storage once and keeps it for later opens. With a limit of 2, two slots get
  // storage and a third is told no_resources, while the first two can still be reopened.
  if (listing->storage == nullptr) {
    if (counters.storage_limit >= 0 && counters.storages_made >= counters.storage_limit)
      return {Call::asked, Answer::no_resources};
    storage_made.push_back(std::make_unique<FakeListing>());
    listing->storage = storage_made.back().get();
    ++counters.storages_made;
  }
  if (directory->identity_answer != Answer::done)
    return {Call::read_identity, directory->identity_answer};
  if (directory->file_system_answer != Answer::done)
    return {Call::read_file_system, directory->file_system_answer};
  FakeListing* fake = listing_of(listing);
  *fake = {directory, {kDot, kDotDot}, 0, 0, nullptr, true};
  for (const auto& child : directory->children) {
    fake->order.push_back(child.get());
    if (child->listed_twice) fake->order.push_back(child.get());
  }
  // The node's address serves as its identity, so a directory reached through a link has the same
  // one as when reached directly, which is how a loop shows.
  listing->id = directory->identity.value_or(
      DirectoryId{1, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(directory))});
  listing->on_virtual_file_system = directory->virtual_file_system;
  ++counters.opens;
  if (++counters.open_listings > counters.most_open) counters.most_open = counters.open_listings;
  return kDone;
}

const FakeNode* child_named(const FakeNode* directory, const std::string& name) {
  for (const auto& child : directory->children)
    if (child->name == name) return child.get();
  return nullptr;
}

// The entry of `parent` that `entry` must be: the one it handed out last.
const FakeNode* current_entry(const Listing* parent, const Entry& entry, const char* call) {
  const FakeListing* fake = open_listing_of(parent, call);
  if (fake == nullptr) return nullptr;
  // This compares pointers, not text: an entry whose name was copied elsewhere fails, and a node
  // must not be renamed while its entry is in use.
  if (fake->current == nullptr || entry.name != fake->current->name.c_str()) {
    violation(std::string(call) + " of an entry its listing did not hand out last");
    return nullptr;
  }
  return fake->current;
}

// The status of what `node` names now, or why there is none.
Answer status_of(const FakeNode* node, FileStatus* status) {
  // The answer comes from the node itself, but the status from what it links to. The directory
  // flag is taken from the node's kind, so a test need not set it in `status`.
  if (node->status_answer != Answer::done) return node->status_answer;
  *status = resolved(node)->status;
  status->directory = resolved(node)->directory;
  return Answer::done;
}

}  // namespace

// The returned pointer stays good as more children are added, since the vector moves only the
// owning pointers.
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

// `target` must not be null. Its status is copied now; a status read follows the link instead, so
// the copy is seen only when a Windows listing passes the link off as another kind.
FakeNode* FakeNode::add_link(const std::string& child_name, FakeNode* target) {
  children.push_back(std::make_unique<FakeNode>());
  FakeNode* link = children.back().get();
  link->name = child_name;
  link->link_to = target;
  link->status = target->status;
  return link;
}

// Frees the old tree, so node pointers from before are dead afterwards. References to the counters
// and the output stay good, as those are assigned in place.
void reset_fake_platform(FakeForm new_form) {
  root_node = std::make_unique<FakeNode>();
  root_node->directory = true;
  form = new_form;
  counters = {};
  output = {};
  // The slots' storage goes with the file system it was made for.
  for (Level* level : search_state.levels)
    if (level != nullptr) level->listing.storage = nullptr;
  // The slots' pointers must be cleared before this, or the next open would take freed storage for
  // its own.
  storage_made.clear();
  start_written = false;
}

FakeNode* fake_root() { return root_node.get(); }

FakeCounters& fake_counters() { return counters; }

FakeOutput& fake_output() { return output; }

void start_platform() {}

std::size_t stack_for_walk() { return counters.stack_for_walk; }

bool texts_in_utf8() { return true; }

OutputPace output_pace() { return output.pace; }

std::int64_t milliseconds_now() {
  ++output.clock_reads;
  return output.clock;
}

bool write_output(const char* bytes, std::size_t length) {
  // With writes_that_work at 2, two writes succeed and the third fails. A failed write is not
  // counted, so all later ones fail too.
  if (output.writes_that_work >= 0 && output.writes >= output.writes_that_work) return false;
  ++output.writes;
  output.text.append(bytes, length);
  output.write_times.push_back(output.clock);
  output.write_sizes.push_back(length);
  return true;
}

bool drive_exists(int drive_number) {
  return drive_number == 0 || drive_number == 3 || drive_number == 4;
}

std::size_t write_start_directory(const char* argument, char* working_path) {
  start_written = true;
  return write_start_as_given(argument, working_path);
}

Reply open_start_listing(Listing* listing, const char* working_path) {
  if (!start_written) violation("a start opened before it was written");
  start_written = false;
  // "C:/a/b" and "C:a/b" both name a/b below the root.
  const FakeNode* node = root_node.get();
  // Skips the drive letter and the colon; a shorter path names the root. For "C:/a/b" the loop
  // starts at "/a/b", skips the separator, finds "a", then does the same for "b". Repeated
  // separators are skipped, and a missing name ends the loop with null, which opens as gone.
  const char* at = working_path[0] != '\0' && working_path[1] != '\0' ? working_path + 2 : "";
  while (node != nullptr && *at != '\0') {
    if (*at == kSeparator) {
      ++at;
      continue;
    }
    const char* end = std::strchr(at, kSeparator);
    const std::string name = end != nullptr ? std::string(at, end) : std::string(at);
    // Links are followed in the middle of a path; one at its end is left for open_node to resolve.
    node = child_named(resolved(node), name);
    at += name.size();
  }
  // No listing hands out the start, so its count of tried opens is reset here instead of in
  // next_entry.
  if (node != nullptr) node->opens_tried = 0;
  return open_node(listing, node);
}

Reply open_entry_listing(Listing* listing, Listing* parent, const Entry& entry) {
  const FakeNode* listed = current_entry(parent, entry, "an open");
  if (listed == nullptr) return {Call::asked, Answer::gone};
  const FakeNode* node = by_name(listed);
  // Counted after the name was looked up, so the first open still reaches the listed node and only
  // later calls see the one swapped in.
  ++listed->opens_seen;
  return open_node(listing, node);
}

Answer next_entry(Listing* listing, Entry* entry) {
  FakeListing* fake = open_listing_of(listing, "next_entry");
  if (fake == nullptr) return Answer::fault;
  const FakeNode* directory = fake->directory;
  // The 2 stands for "." and "..": with fails_after at 0 both are given and the third call fails.
  if (directory->fails_after >= 0 && fake->handed_out >= directory->fails_after + 2)
    return directory->list_answer;
  // Going back to 0 always finds an entry, since `order` holds at least the two dot entries.
  if (fake->next == fake->order.size() && directory->starts_over) fake->next = 0;
  if (fake->next == fake->order.size()) {
    // The end is a null name with the answer done. Clearing `current` makes a later call on the
    // old entry a violation.
    fake->current = nullptr;
    entry->name = nullptr;
    return Answer::done;
  }
  const FakeNode* node = fake->order[fake->next++];
  ++fake->handed_out;
  // With entries_per_tick at 3, the clock moves on the 3rd, 6th and 9th entry, dot entries
  // included, counted across all listings.
  if (output.entries_per_tick > 0 && ++output.entries_handed_out % output.entries_per_tick == 0)
    ++output.clock;
  fake->current = node;
  node->opens_tried = 0;  // what befalls its opens befalls them each time it is met
  node->opens_seen = 0;
  entry->name = node->name.c_str();
  entry->name_length = node->name.size();
  entry->listed_name = entry->name;
  entry->listed_size = entry->name_length;
  entry->kind = listed_kind(node);
  entry->serial = 0;
  // Windows' directory information describes a link itself, and anything
  // else fully.
  entry->has_status = form == FakeForm::windows && entry->kind != EntryKind::link;
  if (entry->has_status) {
    entry->status = node->status;
    // The flag follows the kind the listing claims, so a listing that lies about the kind lies
    // here as well.
    entry->status.directory = entry->kind == EntryKind::directory;
  }
  return Answer::done;
}

void close_listing(Listing* listing) {
  FakeListing* fake = open_listing_of(listing, "close_listing");
  if (fake == nullptr) return;
  fake->in_use = false;
  --counters.open_listings;
}

Answer read_entry_status(Listing* parent, const Entry& entry, FileStatus* status) {
  ++counters.status_reads;
  const FakeNode* listed = current_entry(parent, entry, "a status read");
  if (listed == nullptr) return Answer::gone;
  return status_of(by_name(listed), status);
}

// A handle on what the name names now: its status, and one more open of
// that same object.
Answer hold_entry(Listing* parent, const Entry& entry, Held* held, FileStatus* status) {
  ++counters.status_reads;
  const FakeNode* listed = current_entry(parent, entry, "a hold");
  if (listed == nullptr) return Answer::gone;
  const FakeNode* node = by_name(listed);
  const Answer answer = status_of(node, status);
  if (answer != Answer::done) return answer;
  // The handle is the node's address, so it keeps naming that object after its name is swapped. It
  // is never 0, which marks nothing held. On a failure above, `held` is untouched and needs no
  // release.
  held->handle = reinterpret_cast<std::intptr_t>(node);
  ++counters.holds;
  return Answer::done;
}

Reply open_held_listing(Listing* listing, Listing* parent, Held* held) {
  // Called only for its check: the parent must still be open, though nothing is read from it.
  open_listing_of(parent, "an open of a held object");
  const auto* node = reinterpret_cast<const FakeNode*>(held->handle);
  // The hold ends whether or not the open works, so the caller must not release it again. The node
  // is read first because the release zeroes the handle.
  release_held(held);
  return open_node(listing, node);
}

void release_held(Held* held) {
  if (held->handle == 0) violation("a release of nothing held");
  held->handle = 0;
  --counters.holds;
}

Answer read_entry_link(Listing* parent, const Entry& entry, bool* link) {
  ++counters.link_reads;
  const FakeNode* listed = current_entry(parent, entry, "a link read");
  if (listed == nullptr) return Answer::gone;
  const FakeNode* node = by_name(listed);
  *link = node->link_to != nullptr || node->opens_as_link_to != nullptr ||
          listed_kind(node) == EntryKind::link;
  return Answer::done;
}

Answer read_listing_mount(const Listing* listing, std::uint64_t* mount) {
  ++counters.mount_reads;
  const FakeListing* fake = open_listing_of(listing, "a mount read");
  if (fake == nullptr) return Answer::fault;
  // A listing opened through a link holds the link's target, so this is the target's mount.
  if (fake->directory->mount_answer != Answer::done) return fake->directory->mount_answer;
  *mount = fake->directory->mount;
  return Answer::done;
}
