// What the POSIX layer makes of entries that the walk meets only by
// chance: a name gone since it was listed, a dangling link, links into the
// kernel's virtual file systems and links on them.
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
  while (next_entry(listing, entry) == ListingStep::entry)
    if (name == entry->name) return true;
  return false;
}

// Opens the start `path` as the command line does: written, then opened.
OpenResult open_start(Listing* listing, const std::string& path) {
  static char working_path[kPathSlotSize];
  if (write_start_directory(exact_copy(path).get(), working_path) == 0) return OpenResult::failed;
  return open_start_listing(listing, working_path);
}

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
  }
  // Each case reads the listing afresh.
  OpenResult reopened_child(const std::string& name) {
    if (open_start(&parent, "C:" + root) != OpenResult::opened) return OpenResult::no_resources;
    const OpenResult result = open_child(name);
    close_listing(&parent);
    return result;
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  // Opens entry `name` of the listing, as the walk does once the listing
  // has handed it out.
  OpenResult open_child(const std::string& name) {
    Entry entry;
    if (!find_entry(&parent, name, &entry)) return OpenResult::gone;
    const OpenResult result = open_entry_listing(&child, &parent, entry);
    if (result == OpenResult::opened) close_listing(&child);
    return result;
  }

  std::string root;
  Listing& parent = parent_slot;
  Listing& child = child_slot;
};

TEST_F(PosixListingTest, EachEntryOpensAsWhatItIs) {
  EXPECT_EQ(reopened_child("dir"), OpenResult::opened);
  EXPECT_EQ(reopened_child("link_to_dir"), OpenResult::opened);
  // No directory, or a link loop: the walk settles them by their status.
  EXPECT_EQ(reopened_child("file"), OpenResult::failed);
  EXPECT_EQ(reopened_child("self"), OpenResult::failed);
  // A dangling link names nothing.
  EXPECT_EQ(reopened_child("dangling"), OpenResult::gone);
}

TEST_F(PosixListingTest, StatusFollowsLinksAndSaysWhatTheEntryIsNow) {
  ASSERT_EQ(open_start(&parent, "C:" + root), OpenResult::opened);
  Entry entry;
  FileStatus status;
  ASSERT_TRUE(find_entry(&parent, "link_to_dir", &entry));
  ASSERT_EQ(read_entry_status(&parent, entry, &status), StatusRead::read);
  EXPECT_TRUE(status.directory);
  close_listing(&parent);
  ASSERT_EQ(open_start(&parent, "C:" + root), OpenResult::opened);
  ASSERT_TRUE(find_entry(&parent, "dangling", &entry));
  // A dangling link names nothing to list.
  EXPECT_EQ(read_entry_status(&parent, entry, &status), StatusRead::passed_over);
  close_listing(&parent);
}

// proc and sysfs are Linux's.
#if defined(__linux__)
TEST_F(PosixListingTest, VirtualFileSystemsBelowAnOrdinaryStartArePassedOver) {
  EXPECT_EQ(reopened_child("proc"), OpenResult::passed_over);
  EXPECT_EQ(reopened_child("sys"), OpenResult::passed_over);
  // tmpfs is an ordinary file system.
  EXPECT_EQ(reopened_child("shm"), OpenResult::opened);
}

#endif  // __linux__

TEST_F(PosixListingTest, IdentityIsTheDirectoryReached) {
  ASSERT_EQ(open_start(&parent, "C:" + root), OpenResult::opened);
  // Every open reads it.
  ASSERT_TRUE(parent.identity_read);
  ASSERT_TRUE(parent.identity_known);
  const DirectoryId id = parent.id;
  close_listing(&parent);
  struct stat status;
  ASSERT_EQ(stat(root.c_str(), &status), 0);
  EXPECT_EQ(id, (DirectoryId{static_cast<std::uint64_t>(status.st_dev),
                             static_cast<std::uint64_t>(status.st_ino)}));
}

#if defined(__linux__)
TEST(PosixVirtualStartTest, IsWalkedWithoutItsLinksToDirectories) {
  Listing& self = parent_slot;
  Listing& child = child_slot;
  // Each entry of /proc/self, from a fresh listing.
  auto open_entry_of_self = [&](const std::string& name) {
    if (open_start(&self, "C:/proc/self") != OpenResult::opened) return OpenResult::no_resources;
    Entry entry;
    OpenResult result = OpenResult::gone;
    if (find_entry(&self, name, &entry)) result = open_entry_listing(&child, &self, entry);
    if (result == OpenResult::opened) close_listing(&child);
    close_listing(&self);
    return result;
  };
  EXPECT_EQ(open_entry_of_self("cwd"), OpenResult::passed_over);
  EXPECT_EQ(open_entry_of_self("root"), OpenResult::passed_over);
  // A link to a file is dated like any file.
  EXPECT_EQ(open_entry_of_self("exe"), OpenResult::failed);
  // Its own directories are walked.
  EXPECT_EQ(open_entry_of_self("fd"), OpenResult::opened);
}
#endif  // __linux__

}  // namespace
