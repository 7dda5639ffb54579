// The file module against a real file system in a temporary folder: what an atomic write leaves
// in every situation a target can be in, what the reads accept and refuse, and the owner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tarn/files/atomic_file.h"
#include "tarn/files/descriptor.h"
#include "tarn/files/entry.h"
#include "tarn/files/file_error.h"
#include "tarn/files/read.h"
#include "tarn/files/read_write.h"
#include "tarn/files/signal_safe_write.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::files {
namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// lstat looks at the entry itself, so a link would report its own mode and not that of the file it
// names. The mask drops the file type and keeps the permission, setuid, setgid and sticky bits. If
// lstat fails, the test is marked failed and the zeroed struct gives mode 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Names in the folder that an atomic write may have left behind.
std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& name : names_in(dir)) {
    // Only the start of the name counts: the planted ".f.sig.tmp-1" is not listed, while
    // ".tmp-fifo0000000" is.
    if (name.starts_with(".tmp-")) found.push_back(name);
  }
  return found;
}

// The rows fill these fields by position, so a new field in the middle shifts every row. A row is
// used twice, once per Form, each time in a fresh folder.
struct WriteCase {
  const char* name;
  std::string target;                          // relative to the temporary folder
  // May be null when the folder should start empty. It runs before the row's umask is set, so the
  // files it makes get the process's usual one.
  std::function<void(const fs::path&)> setup;  // gets the folder
  WriteOptions options;
  mode_t umask = 022;
  // Success: the target holds "new" with `mode`. Failure: the message holds `error`, and
  // `check` (if any) sees the folder as the failed write left it.
  std::string error;
  // Compared only when `error` is empty, which is why failing rows give 0. Under ModeRule::umask,
  // 0666 with umask 027 gives 0666 & ~027 = 0640. Under ModeRule::exact, 0640 with umask 077 must
  // stay 0640, where masking would give 0600.
  mode_t mode = 0644;
  // Also runs after a successful write, as in the link row, which looks at the file the link
  // named.
  std::function<void(const fs::path&)> check;
};

// googletest finds this by argument-dependent lookup and prints the row's name in failures;
// without it, it would dump the struct's raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

const std::string kLongName(240, 'n');  // a temporary name made from it would pass 255 bytes

// Rows cover success first and then refusals, with `{}` standing for the default WriteOptions.
// Expected texts such as "File exists" are the C library's wording for the errno, and they are
// searched for inside the message, not compared with the whole of it.
std::vector<WriteCase> write_cases() {
  const auto keep_old = [](const fs::path& dir) { EXPECT_EQ(read_file(dir / "f"), "old"); };
  return {
      {"NewFile", "f", nullptr, {}, 022, "", 0644, nullptr},
      {"ReplacesAFile",
       "f",
       [](const fs::path& d) { write_file(d / "f", "old"); },
       {},
       022,
       "",
       0644,
       nullptr},
      {"NameOf240Bytes", kLongName, nullptr, {}, 022, "", 0644, nullptr},
      {"NameOf255Bytes", std::string(255, 'm'), nullptr, {}, 022, "", 0644, nullptr},
      {"NameTooLongForAPlainWriteToo",
       std::string(256, 'x'),
       nullptr,
       {},
       022,
       "File name too long",
       0,
       nullptr},
      {"LeftoverTemporariesOfEarlierWriters",
       "f.sig",
       [](const fs::path& d) {
         // Carries this very process's id, so a temporary name built from the target and the pid
         // would collide with it.
         write_file(d / ("f.sig.tmp-" + std::to_string(::getpid())), "leftover");
         write_file(d / ".f.sig.tmp-1", "leftover");
         write_file(d / ".tmp-000000000000", "leftover");
         // Opening a pipe for writing blocks until a reader comes, so a writer that opened this
         // leftover could hang. A failed ASSERT here returns from the lambda only; the case itself
         // goes on.
         ASSERT_EQ(::mkfifo((d / ".tmp-fifo0000000").c_str(), 0600), 0);
       },
       {},
       022,
       "",
       0644,
       [](const fs::path& d) {
         EXPECT_EQ(read_file(d / ("f.sig.tmp-" + std::to_string(::getpid()))), "leftover");
       }},
      {"LinkAtTheTargetIsReplacedNotFollowed",
       "f",
       [](const fs::path& d) {
         // The link leads to a real file holding "old", so a write that followed it would turn
         // that content into "new" and fail the check below.
         write_file(d / "elsewhere", "old");
         fs::create_symlink(d / "elsewhere", d / "f");
       },
       {},
       022,
       "",
       0644,
       [](const fs::path& d) { EXPECT_EQ(read_file(d / "elsewhere"), "old"); }},
      {"PipeAtTheTargetIsReplacedWithoutWaiting",
       "f",
       [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "f").c_str(), 0600), 0); },
       {},
       022,
       "",
       0644,
       nullptr},
      {"ExactModeIgnoresTheUmask",
       "f",
       nullptr,
       {0640, ModeRule::exact, Replace::yes},
       077,
       "",
       0640,
       nullptr},
      {"PrivateExactMode",
       "key",
       nullptr,
       {0600, ModeRule::exact, Replace::no},
       0,
       "",
       0600,
       nullptr},
      {"UmaskNarrowsTheMode",
       "f",
       nullptr,
       {0666, ModeRule::umask, Replace::yes},
       027,
       "",
       0640,
       nullptr},
      {"KeepTakesTheReplacedFilesMode",
       "f",
       [](const fs::path& d) {
         write_file(d / "f", "old");
         // 0604 is a mode that 0666 under umask 022 cannot give (that is 0644), so finding it
         // afterwards shows it was taken from the replaced file. chmod sets it outright, as the
         // umask does not apply to it.
         ASSERT_EQ(::chmod((d / "f").c_str(), 0604), 0);
       },
       {0666, ModeRule::keep, Replace::yes},
       022,
       "",
       0604,
       nullptr},
      {"KeepOnANewFileIsTheUmasksMode",
       "f",
       nullptr,
       {0666, ModeRule::keep, Replace::yes},
       022,
       "",
       0644,
       nullptr},
      {"NoReplaceLeavesAnExistingFile",
       "f",
       [](const fs::path& d) { write_file(d / "f", "old"); },
       {0600, ModeRule::exact, Replace::no},
       022,
       "File exists",
       0,
       keep_old},
      {"NoReplaceLeavesALinkAndWhatItNames",
       "f",
       [](const fs::path& d) { fs::create_symlink(d / "nowhere", d / "f"); },
       {0600, ModeRule::exact, Replace::no},
       022,
       "File exists",
       0,
       [](const fs::path& d) {
         // The link dangles, so fs::exists on "f" would say false even with the link in place;
         // is_symlink looks at the link itself. "nowhere" must still be missing, or the write
         // created a file through the link.
         EXPECT_TRUE(fs::is_symlink(d / "f"));
         EXPECT_FALSE(fs::exists(d / "nowhere"));
       }},
      {"DirectoryAtTheTarget",
       "f",
       [](const fs::path& d) { fs::create_directory(d / "f"); },
       {},
       022,
       "Is a directory",
       0,
       [](const fs::path& d) { EXPECT_TRUE(fs::is_directory(d / "f")); }},
      {"MissingFolder",
       "missing/f",
       nullptr,
       {},
       022,
       "No such file or directory",
       0,
       [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "missing")); }},
      {"PathNamingNoFile",
       "sub/",
       [](const fs::path& d) { fs::create_directory(d / "sub"); },
       {},
       022,
       "the path names no file",
       0,
       nullptr},
  };
}

// Instantiated with the prefix Table, these cases run as the suite Table/AtomicWrite, apart from
// the plain TEST(AtomicWrite, ...) cases below.
class AtomicWrite : public testing::TestWithParam<WriteCase> {};

// `path` goes through write_atomic with the full path, `open_folder` through write_atomic_at with
// a folder descriptor and a bare name. Both must meet the same expectations.
enum class Form { path, open_folder };

// One case in one form; false when the form does not apply (no folder to open).
bool run_write_case(const WriteCase& c, Form form) {
  TempDir dir;
  if (c.setup) c.setup(dir.path());
  const fs::path target = dir / c.target;
  // For "sub/" the filename is empty and parent_path would be "sub" itself, so the temporary
  // folder is used instead. The open-folder form then passes an empty name, which must be refused
  // with the same message as the path form.
  const fs::path folder = target.has_filename() ? target.parent_path() : dir.path();
  std::optional<Descriptor> open_folder;
  if (form == Form::open_folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Reached by the MissingFolder row. It returns before the umask is changed, so there is
    // nothing to restore.
    if (fd < 0) return false;
    open_folder.emplace(fd);
  }
  // Taken after setup and before the write, so that leftovers planted by the row belong to the
  // baseline and are not blamed on this write.
  const auto leftovers_before =
      fs::is_directory(folder) ? temporaries_in(folder) : std::vector<std::string>{};
  // The umask belongs to the whole process, so it is changed only around the write and put back
  // before the results are examined. A FileError is caught in between, so an expected failure
  // still reaches the restore.
  const mode_t old_umask = ::umask(c.umask);
  std::string error;
  try {
    if (form == Form::path) {
      write_atomic(target, std::string_view("new"), c.options);
    } else {
      const std::string text = "new";
      // The descriptor and the bare name say where to write; the full path goes along too, and the
      // handler below expects to find it in the message in this form as well.
      write_atomic_at(*open_folder, target.filename().string(), target,
                      std::as_bytes(std::span(text.data(), text.size())), c.options);
    }
  } catch (const FileError& e) {
    error = e.what();
    EXPECT_NE(error.find(target.string()), std::string::npos) << error;
  }
  ::umask(old_umask);
  if (c.error.empty()) {
    EXPECT_EQ(error, "");
    // Checked on its own because reading through a link that was left in place could still show
    // "new".
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(mode_of(target), c.mode);
  } else {
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  if (c.check) c.check(dir.path());
  if (fs::is_directory(folder)) {
    // Equality works both ways: a temporary left by this write fails, and so does the removal of a
    // leftover that was there before.
    EXPECT_EQ(temporaries_in(folder), leftovers_before);
  }
  return true;
}

TEST_P(AtomicWrite, LeavesTheNewFileOrTheOldStateAndNoTemporary) {
  {
    // The inner braces end this trace before the second run, so a failure there is labelled only
    // with its own form.
    SCOPED_TRACE("by path");
    EXPECT_TRUE(run_write_case(GetParam(), Form::path));
  }
  SCOPED_TRACE("in an open folder");
  // The result is ignored on purpose: with a missing folder there is nothing to open, and the form
  // does not apply. By path, every row must run.
  run_write_case(GetParam(), Form::open_folder);
}

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, AtomicWrite, testing::ValuesIn(write_cases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(AtomicWrite, AnUncommittedWriteLeavesNothing) {
  TempDir dir;
  write_file(dir / "f", "old");
  {
    AtomicFile file(dir / "f", {});
    file.write(std::string_view("half"));
    // Shows that a temporary really existed while the object lived; without this, the check after
    // the block would also pass if nothing had ever been written.
    EXPECT_TRUE(fs::exists(file.temporary_path()));
  }
  EXPECT_EQ(read_file(dir / "f"), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f"});
}

// The writer for a dying process: the parts replace the file whole. A leftover at the
// temporary name, even a link to a file elsewhere, is removed and never written through; a
// target it cannot replace is left as it was, with nothing beside it.
TEST(SignalHandlerWrite, ReplacesTheFileWholeOrLeavesItAsItWas) {
  TempDir dir;
  // A second folder, so that the planted link leads outside the one whose names are listed.
  TempDir elsewhere;
  write_file(elsewhere / "outside", "outside");
  const Descriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  const std::vector<std::string_view> parts = {"file: a\n", "native crash: ", "SIGSEGV", "\n"};

  write_file(dir / "trial", "old");
  // The link sits at exactly the temporary name passed to the next call. Opening it for writing
  // without removing it first would overwrite "outside".
  ASSERT_EQ(::symlink((elsewhere / "outside").c_str(), (dir / ".tmp-crash").c_str()), 0);
  EXPECT_TRUE(replace_from_signal_handler(folder.get(), "trial", ".tmp-crash", parts));
  EXPECT_EQ(read_file(dir / "trial"), "file: a\nnative crash: SIGSEGV\n");
  EXPECT_EQ(read_file(elsewhere / "outside"), "outside");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"trial"});
  struct stat info {};
  ASSERT_EQ(::stat((dir / "trial").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A folder at the target's name.
  fs::create_directory(dir / "taken");
  // A file inside shows that the folder survived with its content. The list of names after it
  // shows that the temporary was cleaned up although the replacement failed.
  write_file(dir / "taken" / "inside", "kept");
  EXPECT_FALSE(replace_from_signal_handler(folder.get(), "taken", ".tmp-crash", parts));
  EXPECT_EQ(read_file(dir / "taken" / "inside"), "kept");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"taken", "trial"}));

  // No folder at all; errno is the interrupted code's still.
  errno = EAGAIN;
  // Descriptor -1 makes a relative open fail with EBADF, which differs from the EAGAIN set above,
  // so an errno that was not put back would show.
  EXPECT_FALSE(replace_from_signal_handler(-1, "trial", ".tmp-crash", parts));
  EXPECT_EQ(errno, EAGAIN);
}

// Two writers replacing one file: every reader sees one writer's whole content, never a mix,
// and no temporary file is left.
TEST(AtomicWrite, TwoWritersAndAReaderSeeOnlyWholeFiles) {
  TempDir dir;
  const fs::path target = dir / "shared";
  const std::string a(100000, 'a');
  // Same length as the other text, so a mix of the two could have the right size; only comparing
  // the content tells them apart.
  const std::string b(100000, 'b');
  // Written before the threads start, so the reader finds a whole file from its first pass.
  write_atomic(target, a, {});
  const auto writer = [&](const std::string& content) {
    for (int i = 0; i < 50; ++i) write_atomic(target, content, {});
  };
  std::thread first(writer, a);
  std::thread second(writer, b);
  for (int i = 0; i < 200; ++i) {
    // Qualified because the plain name would pick the test helper brought in by the
    // using-declaration, not the module's own reader under test.
    const std::vector<std::byte> seen = files::read_file(target);
    const std::string text(reinterpret_cast<const char*>(seen.data()), seen.size());
    ASSERT_TRUE(text == a || text == b) << "a torn read of " << text.size() << " bytes";
  }
  first.join();
  second.join();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared"});
}

// An empty `error` means the read must succeed. "absent" is no message text: the test sets it
// itself when the read returns an empty optional.
struct ReadCase {
  const char* name;
  // Returning the path lets a row point outside the temporary folder, as the one for /dev/zero
  // does.
  std::function<fs::path(const fs::path&)> setup;  // makes the entry, returns its path
  Links links;
  std::uint64_t limit;
  std::string content;  // when readable
  std::string error;    // else: in the message; "absent" for nothing there
};
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

// The limit is inclusive: "content" has 7 bytes, so a limit of 7 reads it and 6 refuses it. The
// pipe and the device guard against reads that would never finish: a plain open of a pipe with no
// writer blocks, and /dev/zero has no end.
std::vector<ReadCase> read_cases() {
  const auto plain = [](const fs::path& d) {
    write_file(d / "f", "content");
    return d / "f";
  };
  const auto link = [](const fs::path& d) {
    write_file(d / "f", "content");
    fs::create_symlink(d / "f", d / "link");
    return d / "link";
  };
  return {
      {"PlainFile", plain, Links::follow, kNoLimit, "content", ""},
      {"EmptyFile",
       [](const fs::path& d) {
         write_file(d / "e", "");
         return d / "e";
       },
       Links::follow, kNoLimit, "", ""},
      {"FileAtItsLimit", plain, Links::follow, 7, "content", ""},
      {"FileOverItsLimit", plain, Links::follow, 6, "", "it is larger than the 6 bytes allowed"},
      {"FollowedLink", link, Links::follow, kNoLimit, "content", ""},
      {"RefusedLink", link, Links::refuse, kNoLimit, "", "Too many levels of symbolic links"},
      {"Missing", [](const fs::path& d) { return d / "missing"; }, Links::follow, kNoLimit, "",
       "absent"},
      {"FileUsedAsAFolder",
       [](const fs::path& d) {
         write_file(d / "f", "x");
         // Going below a regular file fails with ENOTDIR, not ENOENT, and must count as absent
         // just the same.
         return d / "f" / "g";
       },
       Links::follow, kNoLimit, "", "absent"},
      {"Directory",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         return d / "sub";
       },
       Links::follow, kNoLimit, "", "it is a directory"},
      {"PipeWithNoWriter",
       [](const fs::path& d) {
         // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
         // return a path.
         EXPECT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
         return d / "fifo";
       },
       Links::follow, kNoLimit, "", "it is not a regular file"},
      {"Device", [](const fs::path&) { return fs::path("/dev/zero"); }, Links::follow, kNoLimit, "",
       "it is not a regular file"},
  };
}

class WholeRead : public testing::TestWithParam<ReadCase> {};

TEST_P(WholeRead, ReadsRegularFilesOnly) {
  const ReadCase& c = GetParam();
  TempDir dir;
  const fs::path path = c.setup(dir.path());
  std::string error;
  // The optional keeps two outcomes apart: nothing there leaves it empty, while an empty file
  // gives a vector of size 0, as the EmptyFile row needs.
  std::optional<std::vector<std::byte>> bytes;
  try {
    bytes = read_file_if_present(path, c.links, c.limit);
    if (!bytes) error = "absent";
  } catch (const FileError& e) {
    error = e.what();
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
  }
  if (c.error.empty()) {
    // Must stop the test here, since the next line dereferences the optional.
    ASSERT_TRUE(bytes) << error;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size()), c.content);
  } else {
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
  // read_file has no "absent": it names the missing file instead.
  if (c.error == "absent") {
    try {
      (void)files::read_file(path, c.links, c.limit);
      ADD_FAILURE() << "read_file of nothing succeeded";
    } catch (const FileError& e) {
      EXPECT_NE(std::string(e.what()).find("cannot open \"" + path.string()), std::string::npos);
      // ENOENT comes from the Missing row, ENOTDIR from the one that uses a file as a folder.
      EXPECT_TRUE(e.error() == ENOENT || e.error() == ENOTDIR) << e.error();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, WholeRead, testing::ValuesIn(read_cases()),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ReadAt, AFileInAnOpenFolderIsOpenedWithoutFollowingALink) {
  TempDir dir;
  write_file(dir / "f", "content");
  fs::create_symlink(dir / "f", dir / "link");
  const Descriptor folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  const std::optional<Descriptor> file = open_for_reading_at(folder, "f", dir / "f");
  ASSERT_TRUE(file);
  EXPECT_EQ(read_whole(*file, dir / "f").size(), 7u);
  // A missing file is an empty result and not an exception, unlike the refused names that follow.
  EXPECT_FALSE(open_for_reading_at(folder, "missing", dir / "missing"));
  // No folder "a" exists, so merely trying to open "a/f" would end in ENOENT and look absent. The
  // throw shows that a name with a slash is refused as such. The link is refused by default and
  // opens only with Links::follow, as the last line shows.
  for (const char* refused : {"link", "a/f", ""}) {
    EXPECT_THROW((void)open_for_reading_at(folder, refused, dir / refused), FileError) << refused;
  }
  EXPECT_TRUE(open_for_reading_at(folder, "link", dir / "link", Links::follow));
}

TEST(ReadAt, ReadsWhereAskedAndStopsAtTheEnd) {
  TempDir dir;
  write_file(dir / "f", "0123456789");
  const Descriptor file = open_for_reading(dir / "f");
  struct Case {
    std::uint64_t offset;
    std::size_t size;
    std::string expected;
  };
  // At offset 6 only 4 of the 10 bytes asked for are left, and 10 is exactly the end. UINT64_MAX -
  // 1 plus 4 wraps round to 2, so a bound computed by plain addition would seem to lie inside the
  // file.
  for (const Case& c : {Case{0, 4, "0123"}, Case{6, 10, "6789"}, Case{10, 4, ""}, Case{1000, 4, ""},
                        Case{UINT64_MAX - 1, 4, ""}}) {
    std::vector<std::byte> out(c.size);
    const std::size_t n = read_at(file, c.offset, out, dir / "f");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), n), c.expected)
        << "at " << c.offset;
  }
  // Moving by 0 from the current place only reports the offset, which must still be 0 after all
  // the reads.
  EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), 0) << "read_at moved the file's offset";
}

// F_GETFD fails on a closed descriptor. The answer holds only until the number is used again, so
// callers must ask before opening anything else.
bool is_open(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(Descriptor, ClosesOnceWhoeverEndsUpOwningIt) {
  TempDir dir;
  write_file(dir / "f", "x");
  int raw = -1;
  {
    Descriptor first = open_for_reading(dir / "f");
    // The bare number is kept so that the descriptor's state can still be asked after every owner
    // is gone.
    raw = first.get();
    Descriptor second = std::move(first);
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): moved-from owns nothing
    EXPECT_EQ(second.get(), raw);
    Descriptor third;
    third = std::move(second);
    EXPECT_TRUE(is_open(raw));
    Descriptor copy = third.duplicate();
    ASSERT_TRUE(copy);
    // A duplicate has a number of its own, so closing it must leave `raw` open, as checked at the
    // end of the block.
    EXPECT_NE(copy.get(), raw);
    EXPECT_EQ(copy.close(), 0);
    EXPECT_EQ(copy.close(), 0);  // a second close closes nothing
    EXPECT_TRUE(is_open(raw));
  }
  // `third` was the last owner, and leaving the block closed the file; the moved-from objects had
  // nothing to close.
  EXPECT_FALSE(is_open(raw));

  Descriptor owner = open_for_reading(dir / "f");
  const int released = owner.release();
  EXPECT_FALSE(owner);
  EXPECT_TRUE(is_open(released));
  // release gave the number up without closing it, so the owner has to take it back before the
  // empty reset can close it.
  owner.reset(released);
  owner.reset();
  EXPECT_FALSE(is_open(released));
}

TEST(EntryPresent, AnyEntryCountsAndOnlyNothingIsAbsent) {
  TempDir temp;
  write_file(temp / "file", "x");
  fs::create_directories(temp / "folder");
  // The link's target does not exist, yet the link itself is an entry, so it must count as
  // present.
  fs::create_symlink(temp / "nowhere", temp / "dangling");
  ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0644), 0);
  for (const char* name : {"file", "folder", "dangling", "fifo"}) {
    EXPECT_TRUE(entry_present(temp / name)) << name;
  }
  EXPECT_FALSE(entry_present(temp / "missing"));
  EXPECT_FALSE(entry_present(temp / "file" / "below"));  // a file as a folder
  // Root passes permission checks, so a folder with mode 0 would hide nothing and no error would
  // come.
  if (::geteuid() != 0) {
    // A folder that cannot be searched hides what is in it: that is no "nothing there".
    ::chmod((temp / "folder").c_str(), 0);
    EXPECT_THROW(entry_present(temp / "folder" / "x"), FileError);
    ::chmod((temp / "folder").c_str(), 0755);
  }
}

TEST(Entry, ARegularFileIsPresentThroughALinkAndNothingElseIs) {
  TempDir temp;
  write_file(temp / "file", "f");
  fs::create_symlink(temp / "file", temp / "link");
  // Unlike entry_present, this question is about what the link leads to, so a dangling link counts
  // as no file.
  fs::create_symlink(temp / "made", temp / "dangling");
  fs::create_directories(temp / "folder");
  fs::create_directory_symlink(temp / "folder", temp / "folder-link");
  ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0644), 0);
  EXPECT_TRUE(regular_file_present(temp / "file"));
  EXPECT_TRUE(regular_file_present(temp / "link"));
  EXPECT_TRUE(regular_file_present(temp / "file", Links::refuse));
  EXPECT_FALSE(regular_file_present(temp / "link", Links::refuse));
  // Asked with the default, which follows links: "folder-link" is refused for leading to a folder,
  // not for being a link.
  for (const char* name : {"dangling", "folder-link", "fifo", "folder", "missing", "file/below"}) {
    EXPECT_FALSE(regular_file_present(temp / name)) << name;
  }
}

TEST(OpenReadWrite, OpensOrCreatesARegularFileAndNothingElse) {
  TempDir temp;
  write_file(temp / "victim", "old");
  fs::create_symlink(temp / "victim", temp / "link");
  fs::create_symlink(temp / "made", temp / "dangling");
  ASSERT_EQ(::mkfifo((temp / "fifo").c_str(), 0644), 0);
  fs::create_directories(temp / "folder");
  {
    // The block closes the descriptor before the file is read back by path.
    const Descriptor created = open_read_write(temp / "new", 0600);
    ASSERT_EQ(::pwrite(created.get(), "pid", 3, 0), 3);
  }
  EXPECT_EQ(read_file(temp / "new"), "pid");
  // No bits for group or others, as the 0600 asked for demands.
  EXPECT_EQ(mode_of(temp / "new") & 0077, 0u);
  EXPECT_TRUE(open_read_write(temp / "new", 0600));  // an existing file keeps its bytes
  EXPECT_EQ(read_file(temp / "new"), "pid");
  // The dangling link matters because creating a file through it would make "made". The checks
  // after the loop confirm that neither link was written through.
  const std::pair<const char*, const char*> refused[] = {{"link", "symbolic links"},
                                                         {"dangling", "symbolic links"},
                                                         {"fifo", "it is not a regular file"},
                                                         {"folder", "Is a directory"}};
  for (const auto& [name, reason] : refused) {
    try {
      (void)open_read_write(temp / name, 0600);
      ADD_FAILURE() << name << " opened";
    } catch (const FileError& error) {
      EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
  }
  EXPECT_EQ(read_file(temp / "victim"), "old");
  EXPECT_FALSE(fs::exists(temp / "made"));
}

}  // namespace
}  // namespace tarn::files
