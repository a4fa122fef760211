// What the POSIX layer makes of entries that the walk meets only by
// chance: a name gone since it was listed, a dangling link, links into the
// kernel's virtual file systems and links on them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/platform.h"

namespace {

class PosixListingTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/kikan-platform-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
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
    ASSERT_EQ(open_start_listing(&parent, ("C:" + root).c_str()), OpenResult::opened);
  }
  void TearDown() override {
    close_listing(&parent);
    std::filesystem::remove_all(root);
  }

  OpenResult open_child(const char* name) {
    const OpenResult result = open_child_listing(&child, &parent, name);
    if (result == OpenResult::opened) close_listing(&child);
    return result;
  }

  std::string root;
  Listing parent = {};
  Listing child = {};
};

TEST_F(PosixListingTest, EachEntryOpensAsWhatItIs) {
  EXPECT_EQ(open_child("dir"), OpenResult::opened);
  EXPECT_EQ(open_child("link_to_dir"), OpenResult::opened);
  EXPECT_EQ(open_child("file"), OpenResult::not_a_directory);
  // Gone since the listing, or never there: it has vanished.
  EXPECT_EQ(open_child("missing"), OpenResult::passed_over);
  EXPECT_EQ(open_child("dangling"), OpenResult::passed_over);
}

// proc and sysfs are Linux's.
#if defined(__linux__)
TEST_F(PosixListingTest, VirtualFileSystemsBelowAnOrdinaryStartArePassedOver) {
  EXPECT_EQ(open_child("proc"), OpenResult::passed_over);
  EXPECT_EQ(open_child("sys"), OpenResult::passed_over);
  // tmpfs is an ordinary file system.
  EXPECT_EQ(open_child("shm"), OpenResult::opened);
}

#endif  // __linux__

TEST_F(PosixListingTest, IdentityIsTheDirectoryReached) {
  DirectoryId id;
  ASSERT_TRUE(listing_identity(&parent, &id));
  struct stat status;
  ASSERT_EQ(stat(root.c_str(), &status), 0);
  EXPECT_EQ(id.device, static_cast<std::uint64_t>(status.st_dev));
  EXPECT_EQ(id.inode, static_cast<std::uint64_t>(status.st_ino));
}

#if defined(__linux__)
TEST(PosixVirtualStartTest, IsWalkedWithoutItsLinksToDirectories) {
  Listing self = {};
  ASSERT_EQ(open_start_listing(&self, "C:/proc/self"), OpenResult::opened);
  Listing child = {};
  EXPECT_EQ(open_child_listing(&child, &self, "cwd"), OpenResult::passed_over);
  EXPECT_EQ(open_child_listing(&child, &self, "root"), OpenResult::passed_over);
  // A link to a file is dated like any file.
  EXPECT_EQ(open_child_listing(&child, &self, "exe"), OpenResult::not_a_directory);
  // Its own directories are walked.
  ASSERT_EQ(open_child_listing(&child, &self, "fd"), OpenResult::opened);
  close_listing(&child);
  close_listing(&self);
}
#endif  // __linux__

}  // namespace
