// What the POSIX layer reports of entries that the walk meets only by
// chance: a name gone since it was listed, a dangling link, a link loop,
// the kernel's virtual file systems, mounts. It reports what the system
// said, and the walk's table decides what that means.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/listing.h"
#include "tests/exact_arguments.h"

namespace {

// Slots of a walk's level table: they keep their storage, as the walk's do.
Listing parent_slot = {};
Listing child_slot = {};

// Reads `listing` up to the entry named `name`.
bool find_entry(Listing* listing, const std::string& name, Entry* entry) {
  while (next_entry(listing, entry) == Answer::done && entry->name != nullptr)
    if (name == entry->name) return true;
  return false;
}

// Opens the start `path` as the command line does: written, then opened.
Reply open_start(Listing* listing, const std::string& path) {
  static char working_path[kPathSlotSize];
  if (write_start_directory(exact_copy(path).get(), working_path) == 0)
    return {Call::asked, Answer::name_too_long};
  return open_start_listing(listing, working_path);
}

bool done(Reply reply) { return reply.call == Call::asked && reply.answer == Answer::done; }

class PosixListingTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string name = KIKAN_TEST_FIXTURES "/kikan-platform-XXXXXX";
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    root = name;
    std::filesystem::create_directory(root + "/dir");
    std::filesystem::create_directory_symlink(root + "/dir", root + "/link_to_dir");
    {
      std::FILE* file = std::fopen((root + "/file").c_str(), "w");
      std::fclose(file);
    }
    std::filesystem::create_symlink(root + "/nowhere", root + "/dangling");
    std::filesystem::create_directory_symlink("/proc", root + "/proc");
    std::filesystem::create_directory_symlink("/sys", root + "/sys");
    std::filesystem::create_directory_symlink("/dev/shm", root + "/shm");
    std::filesystem::create_symlink("self", root + "/self");
    // A link whose target has a part longer than any name may be.
    std::filesystem::create_symlink(std::string(300, 'x') + "/y", root + "/too_long");
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  // Opens entry `name` of a fresh listing of the root, as the walk does
  // once the listing has handed it out; what the open found is kept in
  // `child` until the next case.
  Reply open_child(const std::string& name) {
    if (!done(open_start(&parent, "C:" + root))) return {Call::asked, Answer::fault};
    Entry entry;
    Reply reply = {Call::asked, Answer::gone};
    if (find_entry(&parent, name, &entry)) reply = open_entry_listing(&child, &parent, entry);
    if (done(reply)) close_listing(&child);
    close_listing(&parent);
    return reply;
  }

  // What a status read of entry `name` answers.
  Answer status_of(const std::string& name, FileStatus* status) {
    if (!done(open_start(&parent, "C:" + root))) return Answer::fault;
    Entry entry;
    Answer answer = Answer::gone;
    if (find_entry(&parent, name, &entry)) answer = read_entry_status(&parent, entry, status);
    close_listing(&parent);
    return answer;
  }

  std::string root;
  Listing& parent = parent_slot;
  Listing& child = child_slot;
};

TEST_F(PosixListingTest, EachEntryOpensAsWhatItIsAndSaysWhyNot) {
  const struct {
    const char* name;
    Answer open;
    Answer status;
    bool directory;
  } kCases[] = {
      {"dir", Answer::done, Answer::done, true},
      {"link_to_dir", Answer::done, Answer::done, true},
      {"file", Answer::not_a_directory, Answer::done, false},
      {"self", Answer::link_to_nothing, Answer::link_to_nothing, false},
      {"dangling", Answer::gone, Answer::gone, false},
      {"too_long", Answer::name_too_long, Answer::name_too_long, false},
  };
  for (const auto& c : kCases) {
    const Reply reply = open_child(c.name);
    EXPECT_EQ(reply.call, Call::asked) << c.name;
    EXPECT_EQ(reply.answer, c.open) << c.name;
    FileStatus status = {};
    EXPECT_EQ(status_of(c.name, &status), c.status) << c.name;
    if (c.status == Answer::done) {
      EXPECT_EQ(status.directory, c.directory) << c.name;
    }
  }
}

TEST_F(PosixListingTest, StartThatNamesNothingSaysWhy) {
  EXPECT_EQ(open_start(&parent, "C:" + root + "/nowhere").answer, Answer::gone);
  EXPECT_EQ(open_start(&parent, "C:" + root + "/file").answer, Answer::not_a_directory);
  EXPECT_EQ(open_start(&parent, "C:" + root + "/self").answer, Answer::link_to_nothing);
  EXPECT_EQ(open_start(&parent, "C:" + root + "/" + std::string(256, 'n')).answer,
            Answer::name_too_long);
}

TEST_F(PosixListingTest, IdentityIsTheDirectoryListedAndTheListingGivesSerials) {
  ASSERT_TRUE(done(open_start(&parent, "C:" + root)));
  const DirectoryId id = parent.id;
  Entry entry;
  ASSERT_TRUE(find_entry(&parent, "dir", &entry));
  const std::uint64_t serial = entry.serial;
  close_listing(&parent);
  struct stat status;
  ASSERT_EQ(stat(root.c_str(), &status), 0);
  EXPECT_EQ(id, (DirectoryId{static_cast<std::uint64_t>(status.st_dev),
                             static_cast<std::uint64_t>(status.st_ino)}));
  ASSERT_EQ(stat((root + "/dir").c_str(), &status), 0);
  EXPECT_EQ(serial, static_cast<std::uint64_t>(status.st_ino));
  // The link leads to the directory itself.
  ASSERT_TRUE(done(open_child("link_to_dir")));
  EXPECT_EQ(child.id.inode, serial);
}

TEST_F(PosixListingTest, NameIsALinkOrNotAsItIsNow) {
  for (const auto& [name, expected] : {std::pair{"dir", false}, std::pair{"link_to_dir", true},
                                       std::pair{"file", false}, std::pair{"dangling", true}}) {
    ASSERT_TRUE(done(open_start(&parent, "C:" + root)));
    Entry entry;
    ASSERT_TRUE(find_entry(&parent, name, &entry));
    bool link = !expected;
    EXPECT_EQ(read_entry_link(&parent, entry, &link), Answer::done) << name;
    EXPECT_EQ(link, expected) << name;
    close_listing(&parent);
  }
}

TEST_F(PosixListingTest, HeldDirectoryIsListedThroughWhatWasHeld) {
  ASSERT_TRUE(done(open_start(&parent, "C:" + root)));
  Entry entry;
  ASSERT_TRUE(find_entry(&parent, "link_to_dir", &entry));
  Held held = {};
  FileStatus status = {};
  ASSERT_EQ(hold_entry(&parent, entry, &held, &status), Answer::done);
  EXPECT_TRUE(status.directory);
  ASSERT_TRUE(done(open_held_listing(&child, &parent, &held)));
  struct stat plain;
  ASSERT_EQ(stat((root + "/dir").c_str(), &plain), 0);
  EXPECT_EQ(child.id.inode, static_cast<std::uint64_t>(plain.st_ino));
  close_listing(&child);
  close_listing(&parent);
}

// proc, sysfs and mount ids are Linux's.
#if defined(__linux__)
TEST_F(PosixListingTest, ListingSaysWhetherItIsOnAVirtualFileSystem) {
  for (const auto& [name, expected] : {std::pair{"proc", true}, std::pair{"sys", true},
                                       std::pair{"shm", false}, std::pair{"dir", false}}) {
    ASSERT_TRUE(done(open_start(&parent, "C:" + root)));
    Entry entry;
    ASSERT_TRUE(find_entry(&parent, name, &entry));
    ASSERT_TRUE(done(open_entry_listing(&child, &parent, entry))) << name;
    EXPECT_EQ(child.on_virtual_file_system, expected) << name;
    close_listing(&child);
    close_listing(&parent);
  }
  ASSERT_TRUE(done(open_start(&parent, "C:/proc/self")));
  EXPECT_TRUE(parent.on_virtual_file_system);
  close_listing(&parent);
}

#if !defined(KIKAN_PORTABLE_POSIX)
TEST_F(PosixListingTest, MountsTellOneFileSystemFromAnother) {
  std::uint64_t mounts[2] = {};
  int at = 0;
  for (const char* name : {"dir", "proc"}) {
    ASSERT_TRUE(done(open_start(&parent, "C:" + root)));
    Entry entry;
    ASSERT_TRUE(find_entry(&parent, name, &entry));
    ASSERT_TRUE(done(open_entry_listing(&child, &parent, entry)));
    ASSERT_EQ(read_listing_mount(&child, &mounts[at++]), Answer::done);
    std::uint64_t own = 0;
    ASSERT_EQ(read_listing_mount(&parent, &own), Answer::done);
    if (std::string(name) == "dir") {
      EXPECT_EQ(own, mounts[0]);
    }
    close_listing(&child);
    close_listing(&parent);
  }
  EXPECT_NE(mounts[0], mounts[1]);
}
#endif
#endif  // __linux__

}  // namespace
