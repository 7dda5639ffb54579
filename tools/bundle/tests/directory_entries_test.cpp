/*
 * Checks how entries_from_directory turns a directory tree into bundle entries, what it does with
 * an empty tree, and that it throws a Fault for a path that is no directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tarn/test_support/temp_dir.h"
#include "tarn/tools/bundle_writer.h"

namespace tarn::tools {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

TEST(EntriesFromDirectory, NamesEveryFileByItsRelativePathInNameOrder) {
  TempDir dir;
  write_file(dir / "tree" / "z.txt", "z");
  write_file(dir / "tree" / "a" / "b" / "deep.bin", "deep");
  write_file(dir / "tree" / "a" / "empty", "");
  write_file(dir / "tree" / "B.txt", "upper");
  // A directory without files must add no entry, so empty_dir is absent from the names expected
  // below.
  fs::create_directories(dir / "tree" / "empty_dir");

  const std::vector<BundleEntry> entries = entries_from_directory(dir / "tree");
  std::vector<std::string> names;
  for (const BundleEntry& entry : entries) names.push_back(entry.name);
  // Order is by byte value, so B (0x42) comes before a (0x61).
  EXPECT_EQ(names, (std::vector<std::string>{"B.txt", "a/b/deep.bin", "a/empty", "z.txt"}));
  // The indexes follow that order: 1 is a/b/deep.bin with its four bytes, 2 is a/empty.
  EXPECT_EQ(entries[1].data.size(), 4u);
  EXPECT_TRUE(entries[2].data.empty());
}

TEST(EntriesFromDirectory, AnythingButADirectoryIsAFaultNamingIt) {
  TempDir dir;
  write_file(dir / "plain_file", "x");
  for (const fs::path& path : {dir / "missing", dir / "plain_file"}) {
    SCOPED_TRACE(path.string());
    try {
      entries_from_directory(path);
      // Reached only when nothing was thrown.
      ADD_FAILURE() << "no fault";
    } catch (const Fault& fault) {
      EXPECT_NE(std::string(fault.what()).find(path.string()), std::string::npos) << fault.what();
    }
  }
}

TEST(EntriesFromDirectory, AnEmptyDirectoryHasNoEntries) {
  TempDir dir;
  fs::create_directories(dir / "nothing");
  EXPECT_TRUE(entries_from_directory(dir / "nothing").empty());
}

}  // namespace
}  // namespace tarn::tools
