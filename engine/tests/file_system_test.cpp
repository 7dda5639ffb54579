/*
 * Tests the fs functions for writing, reading, listing, creating and deleting against a real
 * directory tree. The std::filesystem calls and the test helpers set the tree up and inspect it
 * independently, so the functions under test are not checked by each other alone. Two concerns run
 * through the tests: a failure is an IoFault that names the path and leaves the old state in
 * place, and deletion treats a symbolic link as a link and never touches what it points to. Work
 * happens in root, one level below the TempDir, which leaves room beside it for things that must
 * survive.
 */
#include "tarn/engine/file_system.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "tarn/engine/fault.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::engine {
namespace {

namespace stdfs = std::filesystem;
using test_support::bytes_of;
using test_support::names_in;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using testing::HasSubstr;
using testing::UnorderedElementsAreArray;

Text text_of(const stdfs::path& path) {
  return from_utf8(path.string());
}

// Runs `action`, expecting an IoFault whose message names `path`.
void expect_io_fault_naming(const std::function<void()>& action, const stdfs::path& path) {
  // A missing fault is recorded without ending the test, so the checks after the call still run.
  // An exception of another type is not caught here and fails the test through gtest.
  try {
    action();
    ADD_FAILURE() << "no IoFault for " << path;
  } catch (const IoFault& fault) {
    EXPECT_THAT(fault.what(), HasSubstr(path.string()));
  }
}

class FileSystemTest : public testing::Test {
 protected:
  // Must stay declared before root, whose initializer uses it: members are initialized in the
  // order of declaration.
  TempDir temp;
  stdfs::path root = temp / "root";
  void SetUp() override { stdfs::create_directories(root); }
};

TEST_F(FileSystemTest, AtomicWriteCreatesAndReplacesLeavingNoTemporaryFile) {
  const auto file = root / "_files.txt";
  // The first content is longer than the second, so writing over the old file without truncating
  // it would leave a tail, as in "secondversion, longer" cut at 21 bytes.
  fs::write_all_bytes_atomic(text_of(file), bytes_of("first version, longer"));
  EXPECT_EQ(read_file(file), "first version, longer");
  fs::write_all_bytes_atomic(text_of(file), bytes_of("second"));
  EXPECT_EQ(read_file(file), "second");
  auto read_back = fs::read_all_bytes(text_of(file));
  EXPECT_EQ(read_back, bytes_of("second"));
  // Writing no bytes makes an empty file; it neither deletes the file nor skips the write.
  fs::write_all_bytes_atomic(text_of(file), {});
  EXPECT_EQ(read_file(file), "");
  // The listing shows the target alone, so none of the three writes left a temporary file beside
  // it.
  EXPECT_EQ(names_in(root), std::vector<std::string>{"_files.txt"});
}

TEST_F(FileSystemTest, ReplacedFileKeepsItsPermissions) {
  const auto file = root / "private";
  write_file(file, "old");
  // A file that replaces another by rename brings its own mode along, so the old mode has to be
  // carried over. Otherwise a private file could become readable to others after an update.
  stdfs::permissions(file, stdfs::perms::owner_read | stdfs::perms::owner_write);
  fs::write_all_bytes_atomic(text_of(file), bytes_of("new"));
  EXPECT_EQ(stdfs::status(file).permissions(),
            stdfs::perms::owner_read | stdfs::perms::owner_write);
}

TEST_F(FileSystemTest, NonAsciiPathsAreUtf8OnDisk) {
  // The second character lies outside the basic plane and is a surrogate pair in the UTF-16 text.
  // On disk it must be the four bytes F0 9D 84 9E, not two separately encoded halves.
  const Text dir = text_of(root) + u"/donn\u00E9es \U0001D11E";
  fs::create_directories(dir);
  fs::write_all_bytes_atomic(dir + u"/\u00E9.txt", bytes_of("x"));
  // The literal is split after \xA9 because a hex escape takes as many hex digits as follow, and
  // the "e" of "es" is one.
  EXPECT_EQ(read_file(root /
                      "donn\xC3\xA9"
                      "es \xF0\x9D\x84\x9E" /
                      "\xC3\xA9.txt"),
            "x");
  EXPECT_EQ(fs::list_files(dir), std::vector<Text>{dir + u"/\u00E9.txt"});
}

// One way for an atomic write to fail. The name becomes part of the test's name.
struct FailedWriteCase {
  const char* name;
  // Prepares the tree under `root`; returns the path to write to.
  std::function<stdfs::path(const stdfs::path& root)> prepare;
  // Set when the failure depends on permission bits, which the super-user bypasses; the case is
  // then skipped for that user.
  bool needs_permission_checks;
};

// gtest finds this by its name and the argument type, and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const FailedWriteCase& c, std::ostream* os) {
  *os << c.name;
}

class FailedWrite : public FileSystemTest, public testing::WithParamInterface<FailedWriteCase> {};

// Every case starts from root/keep/old.txt holding "old contents"; a failed write must leave
// that file, and the directories, exactly as they were.
TEST_P(FailedWrite, LeavesTheOldStateAndNoTemporaryFile) {
  if (GetParam().needs_permission_checks && ::geteuid() == 0) {
    GTEST_SKIP() << "permission bits do not bind the super-user";
  }
  const auto keep = root / "keep";
  write_file(keep / "old.txt", "old contents");
  // Runs after old.txt exists, because the cases build on it, and before the listings below, so
  // that what a case adds itself counts as the old state.
  const auto target = GetParam().prepare(root);
  const auto before_root = names_in(root);
  const auto before_keep = names_in(keep);

  expect_io_fault_naming([&] { fs::write_all_bytes_atomic(text_of(target), bytes_of("new")); },
                         target);

  // Gives the owner back the write permission that ReadOnlyDirectory took away, since entries
  // cannot be removed from a directory without it.
  stdfs::permissions(keep, stdfs::perms::owner_all, stdfs::perm_options::add);
  EXPECT_EQ(read_file(keep / "old.txt"), "old contents");
  EXPECT_EQ(names_in(root), before_root);
  EXPECT_EQ(names_in(keep), before_keep);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FailedWrite,
    testing::Values(
        FailedWriteCase{"ReadOnlyDirectory",
                        [](const stdfs::path& root) {
                          // old.txt itself stays writable. Only adding, removing or renaming
                          // entries in keep is barred, so a write that goes through a temporary
                          // file fails here while one made in place would succeed.
                          stdfs::permissions(root / "keep",
                                             stdfs::perms::owner_read | stdfs::perms::owner_exec);
                          return root / "keep" / "old.txt";
                        },
                        true},
        FailedWriteCase{"ParentIsAFile",
                        [](const stdfs::path& root) { return root / "keep" / "old.txt" / "x"; },
                        false},
        // The temporary file is written in full here; only the final rename fails.
        FailedWriteCase{"TargetIsADirectory",
                        [](const stdfs::path& root) {
                          stdfs::create_directories(root / "keep" / "taken");
                          // Keeps the target directory from being empty, so it could not be
                          // quietly removed to make way for the file.
                          write_file(root / "keep" / "taken" / "inner", "inner");
                          return root / "keep" / "taken";
                        },
                        false},
        FailedWriteCase{"MissingParent",
                        [](const stdfs::path& root) { return root / "keep" / "no" / "x.txt"; },
                        false}),
    [](const testing::TestParamInfo<FailedWriteCase>& param_info) {
      // gtest allows only letters, digits and underscores in these names and needs them to be
      // unique, so a new case must be named accordingly.
      return std::string(param_info.param.name);
    });

TEST_F(FileSystemTest, ReadFailuresNameThePath) {
  stdfs::create_directories(root / "dir");
  // The directory matters because opening one for reading can succeed on POSIX systems, with the
  // error coming only from the read itself.
  for (const auto& path : {root / "missing", root / "dir", root / "missing" / "x"}) {
    expect_io_fault_naming([&] { fs::read_all_bytes(text_of(path)); }, path);
  }
}

TEST_F(FileSystemTest, ExistenceTestsTellFilesFromDirectories) {
  write_file(root / "file", "x");
  stdfs::create_directories(root / "dir");
  stdfs::create_symlink(root / "file", root / "link_to_file");
  stdfs::create_directory_symlink(root / "dir", root / "link_to_dir");
  stdfs::create_symlink(root / "nowhere", root / "dangling");
  struct Case {
    const char* name;
    bool file;
    bool directory;
  };
  // Links are judged by their target, so a dangling one is neither a file nor a directory. A path
  // that goes through a regular file is answered with false as well, not with a fault.
  for (const auto& c :
       {Case{"file", true, false}, Case{"dir", false, true}, Case{"link_to_file", true, false},
        Case{"link_to_dir", false, true}, Case{"dangling", false, false},
        Case{"missing", false, false}, Case{"file/below", false, false}}) {
    EXPECT_EQ(fs::file_exists(text_of(root / c.name)), c.file) << c.name;
    EXPECT_EQ(fs::directory_exists(text_of(root / c.name)), c.directory) << c.name;
  }
}

TEST_F(FileSystemTest, DeleteFileRemovesFilesAndLinksOnly) {
  write_file(root / "file", "x");
  write_file(temp / "outside", "kept");
  stdfs::create_symlink(temp / "outside", root / "link");
  stdfs::create_directories(root / "dir");

  fs::delete_file(text_of(root / "file"));
  fs::delete_file(text_of(root / "link"));
  EXPECT_EQ(names_in(root), std::vector<std::string>{"dir"});
  EXPECT_EQ(read_file(temp / "outside"), "kept");

  // The directory is empty, so a plain remove would have taken it; delete_file has to refuse it
  // all the same.
  expect_io_fault_naming([&] { fs::delete_file(text_of(root / "dir")); }, root / "dir");
  // This file was deleted above. Deleting what is not there is a fault, not a silent success.
  expect_io_fault_naming([&] { fs::delete_file(text_of(root / "file")); }, root / "file");
  EXPECT_TRUE(stdfs::is_directory(root / "dir"));
}

TEST_F(FileSystemTest, RecursiveDeleteNeverFollowsLinksBelow) {
  const auto outside = temp / "outside";
  write_file(outside / "precious.txt", "precious");
  write_file(outside / "deeper" / "also.txt", "also");
  const auto tree = root / "AssetBundle";
  write_file(tree / "a.txt", "a");
  write_file(tree / ".hidden", "h");
  write_file(tree / "sub" / "b.txt", "b");
  // Links are placed at the top of the tree and again in a subfolder, so the rule is checked at
  // both depths.
  stdfs::create_directory_symlink(outside, tree / "link_to_outside");
  stdfs::create_directory_symlink(outside, tree / "sub" / "deep_link");
  stdfs::create_symlink(outside / "precious.txt", tree / "link_to_file");

  fs::delete_directory_recursive(text_of(tree));

  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(tree)));
  EXPECT_EQ(read_file(outside / "precious.txt"), "precious");
  EXPECT_EQ(read_file(outside / "deeper" / "also.txt"), "also");
}

TEST_F(FileSystemTest, RecursiveDeleteRemovesALinkAtTheTopAsALink) {
  const auto outside = temp / "outside";
  write_file(outside / "precious.txt", "precious");
  stdfs::create_directory_symlink(outside, root / "Logo");

  fs::delete_directory_recursive(text_of(root / "Logo"));

  // symlink_status looks at the link itself. A plain exists would follow it and also report false
  // for a link left behind with its target gone.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(root / "Logo")));
  EXPECT_EQ(names_in(outside), std::vector<std::string>{"precious.txt"});
}

TEST_F(FileSystemTest, RecursiveDeleteFailuresNameThePath) {
  write_file(root / "file", "x");
  // std::filesystem::remove_all would delete the file and accept the missing path without an
  // error, so it cannot stand in for this function by itself.
  for (const auto& path : {root / "file", root / "missing"}) {
    expect_io_fault_naming([&] { fs::delete_directory_recursive(text_of(path)); }, path);
  }
  EXPECT_EQ(read_file(root / "file"), "x");
}

TEST_F(FileSystemTest, ListingsAreDirectAndIncludeDotEntries) {
  write_file(root / "a", "a");
  write_file(root / ".hidden", "h");
  write_file(root / "sub" / "inner", "i");
  stdfs::create_directories(root / ".hiddendir");
  stdfs::create_directory_symlink(root / "sub", root / "link_to_dir");
  stdfs::create_symlink(root / "a", root / "link_to_file");
  stdfs::create_symlink(root / "nowhere", root / "dangling");
  const Text dir = text_of(root);

  // The order of a listing is not fixed, hence the unordered match. Each entry is the given
  // directory, a slash and the name, and a link counts as a file whatever it points to, even if
  // nothing.
  EXPECT_THAT(fs::list_files(dir),
              UnorderedElementsAreArray({dir + u"/a", dir + u"/.hidden", dir + u"/link_to_dir",
                                         dir + u"/link_to_file", dir + u"/dangling"}));
  // link_to_dir must not appear here: a caller that walks directories by these listings would
  // otherwise leave the tree through it.
  EXPECT_THAT(fs::list_directories(dir),
              UnorderedElementsAreArray({dir + u"/sub", dir + u"/.hiddendir"}));

  // A link to a directory is listed as a file, so deleting it as one removes only the link.
  fs::delete_file(dir + u"/link_to_dir");
  EXPECT_EQ(read_file(root / "sub" / "inner"), "i");
}

TEST_F(FileSystemTest, ListingFailuresNameThePath) {
  write_file(root / "file", "x");
  for (const auto& path : {root / "missing", root / "file"}) {
    expect_io_fault_naming([&] { fs::list_files(text_of(path)); }, path);
    expect_io_fault_naming([&] { fs::list_directories(text_of(path)); }, path);
  }
}

TEST_F(FileSystemTest, CreateDirectoriesMakesMissingParents) {
  fs::create_directories(text_of(root / "a" / "b" / "c"));
  EXPECT_TRUE(stdfs::is_directory(root / "a" / "b" / "c"));
  fs::create_directories(text_of(root / "a" / "b" / "c"));  // already there: nothing to do
  // The trailing slash must not lead to an empty last name or a fault.
  fs::create_directories(text_of(root / "a") + u"/d/");
  EXPECT_TRUE(stdfs::is_directory(root / "a" / "d"));

  write_file(root / "file", "x");
  // An existing path is acceptable only if it is a directory, so a file in the last place or in
  // the middle of the path is a fault.
  for (const auto& path : {root / "file", root / "file" / "below"}) {
    expect_io_fault_naming([&] { fs::create_directories(text_of(path)); }, path);
  }
  EXPECT_EQ(read_file(root / "file"), "x");
}

}  // namespace
}  // namespace tarn::engine
