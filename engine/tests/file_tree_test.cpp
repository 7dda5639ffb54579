#include "tarn/engine/file_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tarn/engine/fault.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::engine::fs {
namespace {

namespace stdfs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

std::vector<std::string> tree(const stdfs::path& root) {
  std::vector<std::string> entries;
  for (auto it = stdfs::recursive_directory_iterator(root);
       it != stdfs::recursive_directory_iterator(); ++it) {
    entries.push_back(it->path().lexically_relative(root).generic_string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

void fill(const stdfs::path& dir, int dirs, int files) {
  for (int d = 0; d < dirs; ++d) {
    for (int f = 0; f < files; ++f) {
      write_file(dir / (std::string("d").append(std::to_string(d))) / std::to_string(f), "x");
    }
  }
}

// Two deletions of one tree at once: entries the other one took first count as deleted.
TEST(FileTree, TwoDeletionsOfOneTreeBothSucceed) {
  for (int round = 0; round < 5; ++round) {
    TempDir temp;
    fill(temp / "data" / "AssetBundle", 20, 50);
    const FileTree data(from_utf8((temp / "data").string()));
    std::atomic<int> faults{0};
    auto remove = [&] {
      try {
        data.delete_directory(u"AssetBundle");
      } catch (const IoFault&) {
        ++faults;
      }
    };
    std::thread other(remove);
    remove();
    other.join();
    EXPECT_EQ(faults.load(), 0) << "round " << round;
    EXPECT_FALSE(stdfs::exists(temp / "data" / "AssetBundle")) << "round " << round;
  }
}

// While a tree is deleted, a folder in it is swapped again and again for a link to a canary
// outside: the link goes as a link, and the canary keeps every file.
TEST(FileTree, FolderSwappedForALinkDuringTheDeletionIsNeverFollowed) {
  for (int round = 0; round < 5; ++round) {
    TempDir temp;
    fill(temp / "canary", 3, 20);
    const std::vector<std::string> canary = tree(temp / "canary");
    const stdfs::path target = temp / "data" / "Logo";
    fill(target, 10, 50);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      int n = 0;
      while (!stop.load()) {
        std::error_code ignored;
        const stdfs::path link = temp / "data" / ("link" + std::to_string(n++));
        stdfs::create_directory_symlink(temp / "canary", link, ignored);
        // Into the folder being deleted, reached without a link (so that this test itself
        // never writes through one), then in the folder's own place.
        const int dir = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir >= 0) {
          ::renameat(AT_FDCWD, link.c_str(), dir, "d3");
          ::close(dir);
        }
        stdfs::rename(link, target, ignored);
        stdfs::remove(link, ignored);
      }
    });
    const FileTree data(from_utf8((temp / "data").string()));
    try {
      data.delete_directory(u"Logo");
    } catch (const IoFault&) {
      // A rename into a folder being emptied may win; what matters is the canary.
    }
    stop.store(true);
    swapper.join();
    EXPECT_EQ(tree(temp / "canary"), canary) << "round " << round;
  }
}

TEST(FileTree, NamesThatWouldLeaveTheRootAreRefused) {
  TempDir temp;
  write_file(temp / "outside.txt", "x");
  stdfs::create_directories(temp / "data");
  const FileTree data(from_utf8((temp / "data").string()));
  EXPECT_THROW(data.delete_file(u"../outside.txt"), IoFault);
  EXPECT_THROW(data.delete_directory(u"a/../.."), IoFault);
  EXPECT_THROW(data.delete_directory(u""), IoFault);
  int error = 0;
  EXPECT_FALSE(data.open_file(u"../outside.txt", error));
  EXPECT_EQ(error, EINVAL);
  EXPECT_TRUE(stdfs::exists(temp / "outside.txt"));
}

}  // namespace
}  // namespace tarn::engine::fs
