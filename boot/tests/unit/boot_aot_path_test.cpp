/*
 * Checks how BootAotPath turns the "WritePath" resource into a write root, joins names to the
 * write and read roots, and deletes below the write root. Each test builds a temporary engine
 * environment, plants resources, files or links in it, calls the static functions, and then
 * compares the returned text or a listing of the tree. The resource has to be in place before the
 * first call, because that call fixes the root for what follows. Tests that involve links also
 * fill a folder outside the data directory and check that its listing does not change.
 */
#include "boot_aot_path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine_on_temp_dir.h"
#include "tarn/engine/fault.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::boot {

// Reaches the class's private accessors.
class BootAotPathTestPeer {
 public:
  // The first call does the work: it reads the resource, joins the root and makes the folder, and
  // it can throw. Later calls return the kept text.
  static engine::Text WritePath() { return BootAotPath::WritePath(); }
  static engine::Text ReadPath() { return BootAotPath::ReadPath(); }
};

namespace {

namespace stdfs = std::filesystem;
using test_support::write_file;
using testing::EngineOnTempDir;
using testing::text;
using testing::tree;

// The root's text and the folders on disk are expected separately because they can differ: "a//b"
// keeps its doubled separator in the text, while the disk holds only "a" and "a/b".
struct WritePathCase {
  const char* label;
  // Missing and empty are different inputs: with no resource the root is the data directory as it
  // is, with an empty one it gains a trailing "/".
  std::optional<std::string> resource;  // the "WritePath" resource's bytes, none: missing
  // Starts with the joining "/" when the text is accepted, and is empty when the text is missing
  // or ignored.
  std::string root_suffix;              // what follows the data directory in the write root
  std::vector<std::string> created;     // what the data directory holds afterwards
};

// Test names show the label, not the bytes.
void PrintTo(const WritePathCase& c, std::ostream* os) {
  *os << c.label;
}

class WritePathTable : public ::testing::TestWithParam<WritePathCase> {};

TEST_P(WritePathTable, RootAndCreatedDirectory) {
  const WritePathCase& c = GetParam();
  EngineOnTempDir env;
  // A missing resource is left unwritten; writing an empty one instead would test the "empty" row.
  if (c.resource) env.write_resource("WritePath", *c.resource);

  const engine::Text data = env.engine().persistent_data_path();
  // Joined as text, not as a file system path, so that odd spellings such as "/a/./b" are compared
  // unit for unit.
  const engine::Text root = data + text(c.root_suffix);
  // This call also creates the folder, which the listing at the end of the test relies on.
  EXPECT_EQ(BootAotPathTestPeer::WritePath(), root);
  EXPECT_EQ(BootAotPath::GetWritePath(u"a/b.txt"), root + u"/a/b.txt");
  // The listing also shows that asking for "a/b.txt" made no folder "a" for the name.
  EXPECT_EQ(tree(env.data_dir()), c.created);
}

// The limit lies between 19 and 20 UTF-16 units. A line end uses one: 18 letters plus "\n" make 19
// and fit, 19 plus "\n" make 20 and are ignored. Each emoji is a surrogate pair, so ten of them
// make 20. The "nul" row gives its length, 3, because a plain literal would end at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    BootAotPath, WritePathTable,
    ::testing::Values(
        WritePathCase{"missing", std::nullopt, "", {}},
        WritePathCase{
            "units19", "abcdefghijklmnopqrs", "/abcdefghijklmnopqrs", {"abcdefghijklmnopqrs"}},
        WritePathCase{"units20", "abcdefghijklmnopqrst", "", {}},
        // The data directory exists, so nothing is created; names then get two separators.
        WritePathCase{"empty", "", "/", {}},
        // A line end is part of the name and counts toward the limit.
        WritePathCase{"lineEnd", "saves\n", "/saves\n", {"saves\n"}},
        WritePathCase{"units18PlusLineEnd",
                      "abcdefghijklmnopqr\n",
                      "/abcdefghijklmnopqr\n",
                      {"abcdefghijklmnopqr\n"}},
        WritePathCase{"units19PlusLineEnd", "abcdefghijklmnopqrs\n", "", {}},
        WritePathCase{"blanksKept", " s ", "/ s ", {" s "}},
        WritePathCase{"nestedCreatedWithParents", "a/b", "/a/b", {"a", "a/b"}},
        // A text that would leave the data directory, or could, is ignored like an
        // over-long one: the data directory is the write root and nothing is created.
        WritePathCase{"dotDot", "..", "", {}}, WritePathCase{"dotDotUp", "../../x", "", {}},
        WritePathCase{"dotDotInside", "a/../../x", "", {}},
        // Joined as it is, these stay inside: the root is the text after "/", the folder made
        // is the one the joined path names.
        WritePathCase{"leadingSeparator", "/tmp", "//tmp", {"tmp"}},
        WritePathCase{"emptyComponent", "a//b", "/a//b", {"a", "a/b"}},
        WritePathCase{"trailingSeparator", "a/", "/a/", {"a"}},
        WritePathCase{"dot", "a/./b", "/a/./b", {"a", "a/b"}},
        WritePathCase{"onlyDot", ".", "/.", {}}, WritePathCase{"onlySeparator", "/", "//", {}},
        WritePathCase{"nul", std::string("a\0b", 3), "", {}},
        // Lengths count UTF-16 units, not bytes: 19 two-byte letters fit, 10 emoji do not.
        WritePathCase{"units19NonAscii",
                      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
                      "/\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                      "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9",
                      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}},
        WritePathCase{"units20Surrogates",
                      "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600"
                      "\U0001F600\U0001F600\U0001F600",
                      "",
                      {}}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(BootAotPath, WritePathIsComputedOnce) {
  EngineOnTempDir env;
  env.write_resource("WritePath", "sub");
  const engine::Text first = BootAotPathTestPeer::WritePath();
  EXPECT_EQ(first, env.engine().persistent_data_path() + u"/sub");

  // Neither the resource nor the directory is looked at again.
  stdfs::remove(env.data_dir() / "sub");
  // From here a second reading would give "/other", and a second creation would bring "sub" back;
  // the empty listing at the end rules out both.
  env.write_resource("WritePath", "other");
  EXPECT_EQ(BootAotPathTestPeer::WritePath(), first);
  EXPECT_EQ(BootAotPath::GetWritePath(u"x"), first + u"/x");
  EXPECT_EQ(tree(env.data_dir()), std::vector<std::string>{});
}

TEST(BootAotPath, FailedCreationKeepsTheJoinedRootAndIsNotRetried) {
  EngineOnTempDir env;
  env.write_resource("WritePath", "sub");
  // A plain file under the folder's name makes the creation fail.
  write_file(env.data_dir() / "sub", "a plain file in the way");

  // Only the first call reports the failure. The joined root is kept all the same, so the next
  // call returns it without throwing.
  EXPECT_THROW(BootAotPathTestPeer::WritePath(), engine::IoFault);
  const engine::Text joined = env.engine().persistent_data_path() + u"/sub";
  EXPECT_EQ(BootAotPathTestPeer::WritePath(), joined);
  EXPECT_EQ(BootAotPath::GetWritePath(u"n"), joined + u"/n");
  // The file in the way is neither removed nor replaced by a folder.
  EXPECT_TRUE(stdfs::is_regular_file(env.data_dir() / "sub"));
}

TEST(BootAotPath, JoinedNamesAndTheReadRoot) {
  EngineOnTempDir env;
  const engine::Text data = env.engine().persistent_data_path();
  const engine::Text read = env.engine().streaming_assets_path();

  // No name and an empty name give the same result: the root with its separator.
  EXPECT_EQ(BootAotPath::GetWritePath(std::nullopt), data + u"/");
  EXPECT_EQ(BootAotPath::GetWritePath(u""), data + u"/");
  // The name is appended as it stands; no component is resolved or collapsed.
  EXPECT_EQ(BootAotPath::GetWritePath(u"../x//y"), data + u"/../x//y");

  EXPECT_EQ(BootAotPathTestPeer::ReadPath(), read);
  EXPECT_EQ(BootAotPath::GetReadPath(std::nullopt), read + u"/");
  EXPECT_EQ(BootAotPath::GetReadPath(u""), read + u"/");
  EXPECT_EQ(BootAotPath::GetReadPath(u"code/a.bundle"), read + u"/code/a.bundle");
  // Neither looks whether anything is there, nor makes anything.
  EXPECT_EQ(tree(env.streaming()), std::vector<std::string>{});
}

// One entry under the write root, one delete call, and what remains.
struct DeleteCase {
  const char* label;
  const char* entry;  // how "target" is made: file, dir, missing, link-to-outside-dir,
                      // link-to-outside-file, dir-with-link-out
  bool delete_dir;    // DeleteDir, else DeleteFile
  // Speaks of the entry "target" itself, not of what a link leads to. It is false for "missing"
  // too, where there was nothing to begin with.
  bool target_stays;
};

// Test names show the label, not the bytes.
void PrintTo(const DeleteCase& c, std::ostream* os) {
  *os << c.label;
}

class DeleteTable : public ::testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteTable, DeletesOnlyItsOwnKindAndNeverFollowsLinks) {
  const DeleteCase& c = GetParam();
  EngineOnTempDir env;
  const stdfs::path target = env.data_dir() / "target";
  // These two outside files are what the links lead to; a deletion that followed a link would
  // change the listing compared at the end.
  write_file(env.outside() / "dir" / "keep.txt", "outside");
  write_file(env.outside() / "file.txt", "outside");
  // Held as a std::string so that == compares the text and not pointers. The kind "missing"
  // matches none of the branches, so nothing is made for it.
  const std::string entry = c.entry;
  if (entry == "file") write_file(target, "x");
  // The folder is not empty and has a level below it, so deleting it has to be recursive.
  if (entry == "dir") write_file(target / "inner" / "f.txt", "x");
  if (entry == "link-to-outside-dir")
    stdfs::create_directory_symlink(env.outside() / "dir", target);
  if (entry == "link-to-outside-file") stdfs::create_symlink(env.outside() / "file.txt", target);
  if (entry == "dir-with-link-out") {
    stdfs::create_directories(target);
    stdfs::create_directory_symlink(env.outside() / "dir", target / "link");
  }

  if (c.delete_dir) {
    BootAotPath::DeleteDir(u"target");
  } else {
    BootAotPath::DeleteFile(u"target");
  }

  // symlink_status looks at the link itself; plain exists would follow it and answer for the
  // outside entry.
  EXPECT_EQ(stdfs::exists(stdfs::symlink_status(target)), c.target_stays);
  EXPECT_EQ(tree(env.outside()), (std::vector<std::string>{"dir", "dir/keep.txt", "file.txt"}));
}

// A call on the wrong kind leaves the entry and does not throw, and neither does a call on a
// missing one. A link goes with the call that matches its target's kind, and only the link is
// removed.
INSTANTIATE_TEST_SUITE_P(
    BootAotPath, DeleteTable,
    ::testing::Values(DeleteCase{"fileByDeleteFile", "file", false, false},
                      DeleteCase{"dirByDeleteFile", "dir", false, true},
                      DeleteCase{"missingByDeleteFile", "missing", false, false},
                      DeleteCase{"dirByDeleteDir", "dir", true, false},
                      DeleteCase{"fileByDeleteDir", "file", true, true},
                      DeleteCase{"missingByDeleteDir", "missing", true, false},
                      DeleteCase{"linkToDirByDeleteDir", "link-to-outside-dir", true, false},
                      DeleteCase{"linkToFileByDeleteFile", "link-to-outside-file", false, false},
                      DeleteCase{"linkBelowByDeleteDir", "dir-with-link-out", true, false}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// The write root of the storage-roots example: two files, four directories (each with a file).
void make_example_root(const stdfs::path& root) {
  write_file(root / "a", "a");
  // A plain file with the ending that saves a directory: the name alone must not keep it.
  write_file(root / "x_persistent_data", "x");
  write_file(root / ".hidden", "h");
  // Two of these end in "persistent_data" exactly; "Persistent_Data" differs only in case and has
  // to go.
  for (const char* dir : {"Logo", "persistent_data", "old_persistent_data", "Persistent_Data"}) {
    // A file in each directory shows that a kept one keeps its contents and that a removed one
    // need not be empty.
    write_file(root / dir / "inside.txt", dir);
  }
}

TEST(BootAotPathDelData, KeepsOnlyDirectoriesEndingInPersistentData) {
  EngineOnTempDir env;
  make_example_root(env.data_dir());
  BootAotPath::DelData();
  EXPECT_EQ(tree(env.data_dir()),
            (std::vector<std::string>{"old_persistent_data", "old_persistent_data/inside.txt",
                                      "persistent_data", "persistent_data/inside.txt"}));
  // The root is emptied, not removed.
  EXPECT_TRUE(stdfs::is_directory(env.data_dir()));
}

TEST(BootAotPathDelData, TouchesOnlyTheNamedSubFolder) {
  EngineOnTempDir env;
  env.write_resource("WritePath", "game");
  write_file(env.data_dir() / "beside.txt", "b");
  // "Logo" exists both here and in the write root; only the one below "game" may go.
  write_file(env.data_dir() / "Logo" / "beside.txt", "b");
  make_example_root(env.data_dir() / "game");

  // Nothing has asked for the write root yet, so DelData has to work it out from the resource
  // itself.
  BootAotPath::DelData();
  EXPECT_EQ(
      tree(env.data_dir()),
      (std::vector<std::string>{"Logo", "Logo/beside.txt", "beside.txt", "game",
                                "game/old_persistent_data", "game/old_persistent_data/inside.txt",
                                "game/persistent_data", "game/persistent_data/inside.txt"}));
}

// Two separate conditions stop the wipe: running in the editor, or a write root named
// "PersistentDataSim", directly or below another folder.
struct NoWipeCase {
  const char* label;
  bool editor;
  std::optional<std::string> write_path;
};

// Test names show the label, not the bytes.
void PrintTo(const NoWipeCase& c, std::ostream* os) {
  *os << c.label;
}

class DelDataNoWipe : public ::testing::TestWithParam<NoWipeCase> {};

TEST_P(DelDataNoWipe, DeletesNothing) {
  const NoWipeCase& c = GetParam();
  EngineOnTempDir env(c.editor);
  if (c.write_path) env.write_resource("WritePath", *c.write_path);
  stdfs::path root = env.data_dir();
  if (c.write_path) root /= *c.write_path;
  // Fills the root with entries that DelData would otherwise remove, so an unchanged listing means
  // something. It also makes the root folder beforehand, so computing the root adds nothing to the
  // listing.
  make_example_root(root);
  const auto before = tree(env.data_dir());

  BootAotPath::DelData();
  EXPECT_EQ(tree(env.data_dir()), before);
}

// "x/PersistentDataSim" is exactly 19 units long. With a longer parent name the text would be
// ignored, the data directory would become the root, and the row would no longer test the nested
// case.
INSTANTIATE_TEST_SUITE_P(
    BootAotPath, DelDataNoWipe,
    ::testing::Values(NoWipeCase{"editor", true, std::nullopt},
                      NoWipeCase{"editorSimulatedRoot", false, "PersistentDataSim"},
                      NoWipeCase{"editorSimulatedRootNested", false, "x/PersistentDataSim"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(BootAotPathDelData, SimulatedRootTestIsCaseSensitive) {
  EngineOnTempDir env;
  env.write_resource("WritePath", "persistentdatasim");
  write_file(env.data_dir() / "persistentdatasim" / "f", "f");
  BootAotPath::DelData();
  // The lower-case name gives no protection: the file "f" is gone and only the emptied root is
  // left.
  EXPECT_EQ(tree(env.data_dir()), std::vector<std::string>{"persistentdatasim"});
}

TEST(BootAotPathDelData, RemovesLinksAsLinksAndNothingOutside) {
  EngineOnTempDir env;
  const stdfs::path root = env.data_dir();
  write_file(env.outside() / "dir" / "keep.txt", "outside");
  write_file(env.outside() / "file.txt", "outside");
  stdfs::create_directory_symlink(env.outside() / "dir", root / "to_dir");
  // A link to a directory is a file of the listing, whatever its name says.
  stdfs::create_directory_symlink(env.outside() / "dir", root / "link_persistent_data");
  stdfs::create_symlink(env.outside() / "file.txt", root / "to_file");
  // A dangling link has to be removed as an entry; a check that followed it would report nothing
  // there.
  stdfs::create_symlink(root / "missing", root / "dangling");
  stdfs::create_directories(root / "Logo");
  // Lies inside a directory that is deleted whole, so the recursive removal must drop the link
  // without entering it.
  stdfs::create_directory_symlink(env.outside() / "dir", root / "Logo" / "deep");
  stdfs::create_directories(root / "persistent_data");
  // Lies inside a kept directory, whose contents are left alone, links included.
  stdfs::create_directory_symlink(env.outside() / "dir", root / "persistent_data" / "kept");

  BootAotPath::DelData();
  EXPECT_EQ(tree(root), (std::vector<std::string>{"persistent_data", "persistent_data/kept"}));
  EXPECT_EQ(tree(env.outside()), (std::vector<std::string>{"dir", "dir/keep.txt", "file.txt"}));
}

// The write root is known, then swapped for a link to a folder outside: every operation
// walks from the data directory again, meets the link, and never goes through it.
TEST(BootAotPath, WriteRootSwappedForALinkIsNeverTheWay) {
  struct Step {
    const char* label;
    std::function<void()> run;
    // Whether the step must throw IoFault: the two deletions treat an unreachable target as
    // absent, while DelData needs the root itself and throws.
    bool faults;
  };
  const std::vector<Step> steps = {
      {"DeleteDir", [] { BootAotPath::DeleteDir(u"AssetBundle"); }, false},
      {"DeleteFile", [] { BootAotPath::DeleteFile(u"_files.txt"); }, false},
      {"DelData", [] { BootAotPath::DelData(); }, true},
  };
  EngineOnTempDir env;
  env.write_resource("WritePath", "game/saves");
  // Fixes the root's text and creates "game/saves" before the swap.
  EXPECT_EQ(BootAotPathTestPeer::WritePath(), env.engine().persistent_data_path() + u"/game/saves");
  stdfs::remove_all(env.data_dir() / "game");
  write_file(env.outside() / "saves" / "_files.txt", "outside");
  write_file(env.outside() / "saves" / "AssetBundle" / "a.bundle", "outside");
  // The link replaces "game", a parent of the root and not its last component. The outside folder
  // has a "saves" with the same entry names, so following the link would find real files to
  // delete.
  stdfs::create_directory_symlink(env.outside(), env.data_dir() / "game");
  const std::vector<std::string> outside = tree(env.outside());

  for (const Step& step : steps) {
    if (step.faults) {
      EXPECT_THROW(step.run(), engine::IoFault) << step.label;
    } else {
      EXPECT_NO_THROW(step.run()) << step.label;
    }
    EXPECT_EQ(tree(env.outside()), outside) << step.label;
  }
  int error = 0;
  // The file does exist through the link, yet the call reports ENOENT, as for a missing one.
  EXPECT_FALSE(BootAotPath::OpenWriteFile(u"_files.txt", error));
  EXPECT_EQ(error, ENOENT);
}

// The data directory is opened once per start: moved away and replaced by a link to a folder
// outside after its first use, it is still the one walked, and the outside stays untouched.
TEST(BootAotPath, DataDirectorySwappedAfterItsFirstUseIsNeverTheWay) {
  EngineOnTempDir env;
  env.write_resource("WritePath", "game");
  write_file(env.data_dir() / "game" / "old.txt", "mine");
  int error = 0;
  // This is the first use that opens the data directory; it must come before the rename.
  EXPECT_TRUE(BootAotPath::OpenWriteFile(u"old.txt", error));
  stdfs::rename(env.data_dir(), env.home() / "moved");
  write_file(env.outside() / "game" / "old.txt", "outside");
  write_file(env.outside() / "game" / "AssetBundle" / "a.bundle", "outside");
  // The old path now leads to a folder with the same layout, so walking by path again would hit
  // the outside copies.
  stdfs::create_directory_symlink(env.outside(), env.data_dir());
  const std::vector<std::string> outside = tree(env.outside());

  BootAotPath::DeleteFile(u"old.txt");
  BootAotPath::DeleteDir(u"AssetBundle");
  BootAotPath::DelData();
  // The file is absent because DeleteFile has just removed it from the moved folder; the outside
  // "old.txt" is still there and must not be opened.
  EXPECT_FALSE(BootAotPath::OpenWriteFile(u"old.txt", error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(tree(env.outside()), outside);
  // The deletions took effect in the moved directory: "old.txt" is gone and the root folder "game"
  // stays, empty.
  EXPECT_EQ(tree(env.home() / "moved"), std::vector<std::string>{"game"});
}

TEST(BootAotPath, DeletionsWithoutADataDirectoryDoNothing) {
  EngineOnTempDir env;
  // Asks for the root while the data directory still exists, so only the calls below meet its
  // absence.
  BootAotPath::GetWritePath(u"");
  stdfs::remove_all(env.data_dir());
  EXPECT_NO_THROW(BootAotPath::DeleteDir(u"AssetBundle"));
  EXPECT_NO_THROW(BootAotPath::DeleteFile(u"_files.txt"));
  int error = 0;
  EXPECT_FALSE(BootAotPath::OpenWriteFile(u"scenes.bundle", error));
  EXPECT_EQ(error, ENOENT);
  // None of the calls makes the directory again.
  EXPECT_FALSE(stdfs::exists(env.data_dir()));
}

TEST(BootAotPathDelData, MissingRootIsAFault) {
  EngineOnTempDir env;
  env.write_resource("WritePath", "sub");
  (void)BootAotPath::GetWritePath(u"");
  // The root is already known and its folder is not made a second time, so DelData finds it
  // missing and throws, unlike DeleteDir and DeleteFile, which do nothing in that case.
  stdfs::remove(env.data_dir() / "sub");
  EXPECT_THROW(BootAotPath::DelData(), engine::IoFault);
}

}  // namespace
}  // namespace tarn::boot
