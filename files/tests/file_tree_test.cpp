/*
 * Exercises FileTree on real temporary folders, chiefly to show that work below a root never
 * reaches through a symbolic link. Most tests set up a root beside an outside folder, plant links,
 * pipes or files inside the root, run an operation, and then compare the outside folder with its
 * starting contents. Two tests use a second thread to change the tree in the middle of a deletion.
 * Atomic writes are driven by a table whose rows carry their own planting step, expected error
 * text and follow-up check.
 */
#include "tarn/files/file_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tarn/files/file_error.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::files {
namespace {

namespace stdfs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

using test_support::tree;

// Makes folders d0, d1 and so on with `files` one-byte files in each: fill(target, 10, 50) gives
// 500 files in d0 to d9. The folders come from write_file, so with `files` at 0 none appear.
void fill(const stdfs::path& dir, int dirs, int files) {
  for (int d = 0; d < dirs; ++d) {
    for (int f = 0; f < files; ++f) {
      write_file(dir / (std::string("d").append(std::to_string(d))) / std::to_string(f), "x");
    }
  }
}

// Two deletions of one tree at once: entries the other one took first count as deleted.
TEST(FileTree, TwoDeletionsOfOneTreeBothSucceed) {
  // How far the two deletions overlap depends on scheduling, so one round could miss the race.
  for (int round = 0; round < 5; ++round) {
    TempDir temp;
    fill(temp / "data" / "AssetBundle", 20, 50);
    const FileTree data(temp / "data");
    std::atomic<int> faults{0};
    auto remove = [&] {
      // Faults are counted, not let out: an exception leaving a thread function would terminate
      // the whole test program.
      try {
        data.delete_directory("AssetBundle");
      } catch (const FileError&) {
        ++faults;
      }
    };
    // Both threads use the same FileTree, so its one root descriptor serves two walks at once.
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
    // Taken before the swapper starts, so the last comparison has an undisturbed listing to go by.
    const std::vector<std::string> canary = tree(temp / "canary");
    const stdfs::path target = temp / "data" / "Logo";
    fill(target, 10, 50);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      int n = 0;
      while (!stop.load()) {
        std::error_code ignored;
        // A new number each turn keeps a link left over from one turn from blocking the next.
        const stdfs::path link = temp / "data" / ("link" + std::to_string(n++));
        stdfs::create_directory_symlink(temp / "canary", link, ignored);
        // Into the folder being deleted, reached without a link (so that this test itself
        // never writes through one), then in the folder's own place.
        const int dir = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A link cannot be renamed over a directory, so this takes effect only once the deletion
        // has removed d3. Until then the link stays where it is for the rename below.
        if (dir >= 0) {
          ::renameat(AT_FDCWD, link.c_str(), dir, "d3");
          ::close(dir);
        }
        // Likewise succeeds only when Logo is gone or is already a link. If the link went to d3
        // above, there is nothing to move and the error is ignored.
        stdfs::rename(link, target, ignored);
        // Clears a link that neither rename used up; this removes the link itself, not the canary.
        stdfs::remove(link, ignored);
      }
    });
    const FileTree data(temp / "data");
    try {
      data.delete_directory("Logo");
    } catch (const FileError&) {
      // A rename into a folder being emptied may win; what matters is the canary.
    }
    // The swapper must be joined before the comparison, and before `stop` and `temp`, which it
    // uses by reference, go out of scope.
    stop.store(true);
    swapper.join();
    EXPECT_EQ(tree(temp / "canary"), canary) << "round " << round;
  }
}

TEST(FileTree, NamesThatWouldLeaveTheRootAreRefused) {
  TempDir temp;
  write_file(temp / "outside.txt", "x");
  stdfs::create_directories(temp / "data");
  const FileTree data(temp / "data");
  EXPECT_THROW(data.delete_file("../outside.txt"), FileError);
  // Refused while the name is split into components, before the disk is looked at, so it does not
  // matter that `a` does not exist.
  EXPECT_THROW(data.delete_directory("a/../.."), FileError);
  // An empty name has no components and so means the root, which delete_directory refuses to
  // delete.
  EXPECT_THROW(data.delete_directory(""), FileError);
  int error = 0;
  // Here the refusal comes back as an error value, since open_file catches the exception that the
  // calls above let through.
  EXPECT_FALSE(data.open_file("../outside.txt", error));
  EXPECT_EQ(error, EINVAL);
  EXPECT_TRUE(stdfs::exists(temp / "outside.txt"));
}

// A folder with a tree root "data" and, beside it, an "outside" folder whose files must never
// change whatever is planted inside the root.
struct Planted {
  TempDir temp;
  stdfs::path data() const { return temp / "data"; }
  stdfs::path outside() const { return temp / "outside"; }
  // The victim's mode 0750 differs from the 0644 that the write tests expect of a new file, so a
  // mode taken from it through a link would show.
  Planted() {
    stdfs::create_directories(data() / "sub");
    write_file(outside() / "victim", "old");
    ::chmod((outside() / "victim").c_str(), 0750);
  }
};

// One row of the write table. `plant` runs before the tree is opened and `check` after the write;
// null skips either. `error` is a fragment looked for in the message, not the whole text. `name`
// becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct TreeWriteCase {
  const char* name;
  const char* relative;
  std::function<void(const Planted&)> plant;
  const char* error;  // empty: the write succeeds and `relative` holds "new" as a plain file
  std::function<void(const Planted&)> check;
};

// Lets the test library print a row by its name in failure messages instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const TreeWriteCase& c) {
  return out << c.name;
}

// What stands at the target decides one way and what stands on the way to it another: a link or
// pipe at the target is replaced and a directory there fails, while a link or file in a folder's
// place stops the write.
const TreeWriteCase kTreeWrites[] = {
    {"NewFile", "sub/file", nullptr, "", nullptr},
    {"LinkAtTheTargetIsReplacedNotWrittenThrough", "sub/file",
     [](const Planted& p) { stdfs::create_symlink(p.outside() / "victim", p.data() / "sub/file"); },
     "",
     [](const Planted& p) {
       struct stat info {};
       // lstat looks at the entry itself; stat would judge a link that was still there by its
       // target.
       ASSERT_EQ(::lstat((p.data() / "sub/file").c_str(), &info), 0);
       // The link lent the new file neither its bytes nor its target's mode.
       EXPECT_EQ(info.st_mode & 07777, 0644u);
     }},
    {"DanglingLinkAtTheTargetCreatesNothingWhereItPoints", "sub/file",
     [](const Planted& p) { stdfs::create_symlink(p.outside() / "made", p.data() / "sub/file"); },
     "", [](const Planted& p) { EXPECT_FALSE(stdfs::exists(p.outside() / "made")); }},
    {"LinkInAParentFolderIsRefused", "sub/in/file",
     [](const Planted& p) { stdfs::create_directory_symlink(p.outside(), p.data() / "sub/in"); },
     "a symbolic link is in the way of \"in\"", nullptr},
    {"LinkAsTheFirstFolderIsRefused", "sub/file",
     [](const Planted& p) {
       // `sub` is still empty at this point, so a plain remove can clear the name for the link.
       stdfs::remove(p.data() / "sub");
       stdfs::create_directory_symlink(p.outside(), p.data() / "sub");
     },
     "a symbolic link is in the way of \"sub\"", nullptr},
    {"FifoAtTheTargetIsReplacedWithoutBeingOpened", "sub/file",
     [](const Planted& p) { ASSERT_EQ(::mkfifo((p.data() / "sub/file").c_str(), 0644), 0); }, "",
     nullptr},
    {"DirectoryInTheWayFailsAndStays", "sub/file",
     [](const Planted& p) { write_file(p.data() / "sub/file/kept", "k"); }, "cannot write",
     [](const Planted& p) { EXPECT_EQ(read_file(p.data() / "sub/file/kept"), "k"); }},
    {"FileInThePlaceOfAFolderFails", "sub/plain/file",
     [](const Planted& p) { write_file(p.data() / "sub/plain", "p"); }, "Not a directory", nullptr},
    {"MissingFolderFailsAndIsNotMade", "sub/missing/file", nullptr, "No such file or directory",
     [](const Planted& p) { EXPECT_FALSE(stdfs::exists(p.data() / "sub/missing")); }},
    {"DotDotIsRefused", "sub/../../outside/victim", nullptr, "would leave its folder", nullptr},
    {"TheRootItselfIsNoFile", "", nullptr, "it names the root itself", nullptr},
};

class TreeWrite : public ::testing::TestWithParam<TreeWriteCase> {};

TEST_P(TreeWrite, WritesBelowTheRootOrRefusesAndNeverTouchesWhatIsOutside) {
  const TreeWriteCase& c = GetParam();
  const Planted planted;
  if (c.plant) c.plant(planted);
  // The umask belongs to the whole process and varies between machines. Fixing it at 022 turns the
  // requested 0666 into the 0644 that the link row expects.
  const mode_t old_umask = ::umask(022);
  const FileTree data(planted.data());
  const std::string bytes = "new";
  const WriteOptions options{.mode = 0666, .mode_rule = ModeRule::keep};
  if (std::string(c.error).empty()) {
    data.write_atomic(c.relative, std::as_bytes(std::span(bytes)), options);
    struct stat info {};
    // Looked at with lstat before the bytes are read, because reading alone would also succeed
    // through a link.
    ASSERT_EQ(::lstat((planted.data() / c.relative).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(read_file(planted.data() / c.relative), "new");
  } else {
    try {
      data.write_atomic(c.relative, std::as_bytes(std::span(bytes)), options);
      ADD_FAILURE() << "the write succeeded";
    } catch (const FileError& error) {
      // The message must hold both the reason and the full path below the root, so that a user can
      // tell which file was refused.
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(planted.data().string()), std::string::npos)
          << error.what();
    }
  }
  ::umask(old_umask);
  if (c.check) c.check(planted);
  // Checked for every row, whether the write succeeded or not: the victim keeps its bytes and
  // nothing is added beside it.
  EXPECT_EQ(read_file(planted.outside() / "victim"), "old");
  EXPECT_EQ(tree(planted.outside()), std::vector<std::string>{"victim"});
  // Neither a finished nor a refused write may leave an entry with a temporary name behind.
  for (const std::string& name : tree(planted.data())) {
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  }
}

// Names each test after its row, so a failure report says which case broke rather than giving an
// index.
INSTANTIATE_TEST_SUITE_P(FileTree, TreeWrite, ::testing::ValuesIn(kTreeWrites),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(FileTree, OpenDirectoryNamesWhatIsInTheWay) {
  const Planted planted;
  stdfs::create_directory_symlink(planted.outside(), planted.data() / "link");
  write_file(planted.data() / "plain", "p");
  const FileTree data(planted.data());
  EXPECT_TRUE(data.open_directory("sub"));
  EXPECT_TRUE(data.open_directory(""));  // the root itself
  // "link/x" is refused at `link`, so x is never looked for. A link must report ELOOP even where
  // the system answers ENOTDIR for it; walk_down asks is_link to tell it from a plain file.
  const std::pair<const char*, int> refused[] = {
      {"link", ELOOP}, {"link/x", ELOOP}, {"plain", ENOTDIR}, {"missing", ENOENT}};
  for (const auto& [relative, error] : refused) {
    try {
      (void)data.open_directory(relative);
      ADD_FAILURE() << relative << " opened";
    } catch (const FileError& e) {
      EXPECT_EQ(e.error(), error) << relative << ": " << e.what();
    }
  }
}

TEST(FileTree, CreateDirectoriesNeverFollowsALinkOnTheWay) {
  const Planted planted;
  stdfs::create_directory_symlink(planted.outside(), planted.data() / "link");
  const FileTree data(planted.data());
  // Makes a, a/b and a/b/c in one call, opening each folder before making the next inside it.
  data.create_directories("a/b/c");
  EXPECT_TRUE(stdfs::is_directory(planted.data() / "a/b/c"));
  // mkdirat finds `link` taken and that alone is accepted, as for an existing folder; the refusal
  // comes from opening it without following links.
  EXPECT_THROW(data.create_directories("link/made"), FileError);
  EXPECT_THROW(data.create_directories("sub/../../outside/made"), FileError);
  EXPECT_EQ(tree(planted.outside()), std::vector<std::string>{"victim"});
}

TEST(FileTree, RenameMovesEntriesAsTheyAreAndNeverThroughALink) {
  const Planted planted;
  write_file(planted.data() / "sub/file", "f");
  stdfs::create_symlink(planted.outside() / "victim", planted.data() / "sub/link");
  stdfs::create_directory_symlink(planted.outside(), planted.data() / "way");
  stdfs::create_directories(planted.data() / "aside");
  const FileTree data(planted.data());

  // The plain case first: both folders are real, and Replace is left at its default.
  data.rename("sub/file", "aside/file");
  EXPECT_EQ(read_file(planted.data() / "aside/file"), "f");
  // A link moves as a link.
  data.rename("sub/link", "aside/link");
  EXPECT_TRUE(stdfs::is_symlink(planted.data() / "aside/link"));
  // Neither end is reached through a link.
  EXPECT_THROW(data.rename("aside/file", "way/file"), FileError);
  // The source side is refused as well, although victim does exist behind the link.
  EXPECT_THROW(data.rename("way/victim", "aside/victim"), FileError);
  // No replacing when told so; replacing a link replaces the link only.
  write_file(planted.data() / "sub/other", "o");
  try {
    // The system checks for the target and moves in one step, so nothing can slip in between. The
    // refused move leaves sub/other in place for the next call.
    data.rename("sub/other", "aside/file", Replace::no);
    ADD_FAILURE() << "replaced";
  } catch (const FileError& e) {
    EXPECT_EQ(e.error(), EEXIST) << e.what();
  }
  data.rename("sub/other", "aside/link");
  EXPECT_EQ(read_file(planted.data() / "aside/link"), "o");
  EXPECT_FALSE(stdfs::is_symlink(planted.data() / "aside/link"));
  // Replacing the link changed the entry in `aside`; the file it pointed to keeps its bytes.
  EXPECT_EQ(read_file(planted.outside() / "victim"), "old");
  EXPECT_EQ(tree(planted.outside()), std::vector<std::string>{"victim"});
}

TEST(FileTree, MakeDirectoryClaimsANameOnceAndFollowsNothing) {
  const Planted planted;
  stdfs::create_directory_symlink(planted.outside(), planted.data() / "link");
  const FileTree data(planted.data());
  EXPECT_TRUE(data.make_directory("sub/1", 0700));
  struct stat info {};
  ASSERT_EQ(::lstat((planted.data() / "sub/1").c_str(), &info), 0);
  // A umask that clears only group and other bits leaves 0700 whole, so the exact mode can be
  // compared.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_FALSE(data.make_directory("sub/1", 0700));  // the second claim loses
  // False says only that the name is taken, not that a directory is there.
  EXPECT_FALSE(data.make_directory("link", 0700));   // a link there is taken, not followed
  EXPECT_THROW(data.make_directory("link/made", 0700), FileError);
  // Unlike create_directories, make_directory makes the last name only; a missing parent is an
  // error.
  EXPECT_THROW(data.make_directory("missing/made", 0700), FileError);
  data.create_directories("deep/er", 0700);
  ASSERT_EQ(::lstat((planted.data() / "deep/er").c_str(), &info), 0);
  // Only the group and other bits are tested: 0700 masked with 0077 gives 0.
  EXPECT_EQ(info.st_mode & 0077, 0u);
  EXPECT_EQ(tree(planted.outside()), std::vector<std::string>{"victim"});
}

TEST(FileTree, ListingAndOpeningNeverGoThroughALink) {
  const Planted planted;
  write_file(planted.data() / "sub/file", "f");
  stdfs::create_directory_symlink(planted.outside(), planted.data() / "way");
  stdfs::create_symlink(planted.outside() / "victim", planted.data() / "sub/link");
  ASSERT_EQ(::mkfifo((planted.data() / "sub/fifo").c_str(), 0644), 0);
  const FileTree data(planted.data());

  // list treats its whole name as folders to walk through, so a link is refused even as the last
  // component.
  EXPECT_THROW(data.list("way"), FileError);
  const FileTree::Listing listing = data.list("");
  EXPECT_NE(std::find(listing.files.begin(), listing.files.end(), "way"), listing.files.end())
      << "a link to a folder is listed among the files";

  int error = 0;
  // A link on the way ends the walk without a parent, which open_file reports as ENOENT. A link as
  // the last name gets as far as the open itself and gives ELOOP.
  EXPECT_FALSE(data.open_file("way/victim", error));
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(data.open_file("sub/link", error));
  EXPECT_EQ(error, ELOOP);
  // A pipe opens without waiting; the caller judges its kind on the descriptor.
  EXPECT_TRUE(data.open_file("sub/fifo", error));
  const std::optional<Descriptor> file = data.open_file("sub/file", error);
  ASSERT_TRUE(file);
  // Success resets `error`, so the ELOOP from the earlier call does not linger.
  EXPECT_EQ(error, 0);
}

TEST(FileTree, EntryStatusSaysWhatIsThereAndNeverLooksThroughALink) {
  const Planted planted;
  write_file(planted.data() / "sub/file", "four");
  stdfs::create_directory_symlink(planted.outside(), planted.data() / "way");
  stdfs::create_symlink(planted.outside() / "victim", planted.data() / "sub/link");
  ASSERT_EQ(::mkfifo((planted.data() / "sub/fifo").c_str(), 0644), 0);
  const FileTree data(planted.data());

  const std::optional<struct stat> file = data.entry_status("sub/file");
  ASSERT_TRUE(file);
  EXPECT_TRUE(S_ISREG(file->st_mode));
  EXPECT_EQ(file->st_size, 4);
  const std::optional<struct stat> link = data.entry_status("sub/link");
  ASSERT_TRUE(link);
  EXPECT_TRUE(S_ISLNK(link->st_mode)) << "the link itself, not its target";
  const std::optional<struct stat> fifo = data.entry_status("sub/fifo");
  ASSERT_TRUE(fifo);
  EXPECT_TRUE(S_ISFIFO(fifo->st_mode));
  // An empty name is looked up as ".", which gives the status of the root itself.
  EXPECT_TRUE(data.entry_status("")->st_mode & S_IFDIR);
  EXPECT_FALSE(data.entry_status("way/victim")) << "a link on the way is no way";
  // `file` cannot be opened as a directory, and that counts as nothing there rather than as a
  // fault.
  EXPECT_FALSE(data.entry_status("sub/file/under")) << "a file on the way is no way";
  EXPECT_FALSE(data.entry_status("sub/missing"));
  // A name that climbs out is a misuse and throws, unlike a name that is merely absent.
  EXPECT_THROW((void)data.entry_status("sub/../../outside/victim"), FileError);
}

TEST(FileTree, ATreeOverAnOpenFolderKeepsThatFolderWhenItsPathIsSwapped) {
  const Planted planted;
  write_file(planted.data() / "sub/file", "f");
  const FileTree data(planted.data());
  // The new tree starts its walks from this descriptor, not from the path given beside it.
  const FileTree sub = FileTree::over(data.open_directory("sub"), planted.data() / "sub");
  // The folder is swapped for a link to the outside after it was opened.
  stdfs::rename(planted.data() / "sub", planted.data() / "moved");
  // From here the path data/sub leads outside, while the descriptor still refers to the folder now
  // called `moved`.
  stdfs::create_directory_symlink(planted.outside(), planted.data() / "sub");
  // The count of 1 leaves out the literal's closing NUL, so the file holds exactly "n".
  sub.write_atomic("new", std::as_bytes(std::span("n", 1)), {});
  sub.delete_file("file");
  EXPECT_EQ(read_file(planted.data() / "moved/new"), "n");
  EXPECT_FALSE(stdfs::exists(planted.data() / "moved/file"));
  EXPECT_EQ(tree(planted.outside()), std::vector<std::string>{"victim"});
  // A tree needs an open folder to start from, so an empty descriptor is refused at once instead
  // of failing at the first use.
  EXPECT_THROW(FileTree::over(Descriptor(), "none"), FileError);
}

}  // namespace
}  // namespace tarn::files
