/*
 * Checks a key-value store kept in one SQLite file by working on it through Settings and then
 * looking at the same file through a separate raw connection, so that cached values can't pass for
 * stored ones. The fixture gives each test its own directory and log, and a test that expects a
 * quiet run asserts that no error line was recorded. Two parameterized suites feed in damaged
 * files and foreign schemas, and check whether the file is kept or renamed beside a new empty
 * store. The crash test spawns a child that saves in a loop, kills it, and compares the numbers it
 * printed with what the file holds.
 */
#include "tarn/engine/settings.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <random>
#include <string>

#include "tarn/engine/fault.h"
#include "tarn/engine/log.h"
#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"

// Passed to posix_spawn so that the child runs with the test's own environment. POSIX leaves it to
// the program to declare this variable.
extern char** environ;

namespace tarn::engine {
namespace {

namespace stdfs = std::filesystem;
using test_support::names_in;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using testing::HasSubstr;

// A connection of its own, to see what is really in the file.
class RawDatabase {
 public:
  // Creates the database when the path doesn't exist yet, so tests use it both to build a file
  // before the store opens it and to inspect one afterwards.
  explicit RawDatabase(const stdfs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      throw std::runtime_error("cannot open " + file.string());
    }
  }
  ~RawDatabase() { sqlite3_close_v2(db_); }
  // A copy would share the handle, and both destructors would then close it.
  RawDatabase(const RawDatabase&) = delete;
  RawDatabase& operator=(const RawDatabase&) = delete;

  // Runs one or more statements separated by semicolons and discards their rows. SQLite allocates
  // the error message, so it is copied into a string and released with sqlite3_free before the
  // throw.
  void execute(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error(text);
    }
  }

  // Every row of a two-column query, as UTF-8.
  std::map<std::string, std::string> rows(const char* sql) {
    // Keyed by the first column: the result is sorted by that text whatever order the query gives,
    // and a later row with the same key replaces an earlier one.
    std::map<std::string, std::string> out;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(db_));
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
      auto text = [&](int column) {
        const auto* data = sqlite3_column_text(statement, column);
        // SQL NULL arrives as a null pointer, from which a std::string must not be built. The
        // marker also keeps NULL apart from an empty string in comparisons.
        return data ? std::string(reinterpret_cast<const char*>(data)) : std::string("<null>");
      };
      // A one-column query has its values as keys, each mapped to an empty string. quick_check
      // relies on this.
      out[text(0)] = sqlite3_column_count(statement) > 1 ? text(1) : "";
    }
    sqlite3_finalize(statement);
    return out;
  }

  std::map<std::string, std::string> settings() { return rows("SELECT key, value FROM settings"); }

  std::string quick_check() {
    auto result = rows("PRAGMA quick_check");
    return result.size() == 1 ? result.begin()->first : "several problems";
  }

 private:
  sqlite3* db_ = nullptr;
};

// Googletest builds a new fixture object for each test, so nothing carries over between tests or
// parameters. `file` is computed from `home` and must stay declared after it; it is only a path,
// and no file exists there until a test or a store makes one.
class SettingsTest : public testing::Test {
 protected:
  TempDir home;
  stdfs::path file = home / "settings.sqlite3";
  Log log;
  // Shared with `log`, so a test can read the recorded lines while the log goes on writing to the
  // sink.
  std::shared_ptr<RecordingLogSink> recorded = std::make_shared<RecordingLogSink>();

  void SetUp() override { log.add_sink(recorded); }

  // Returns copies of the error lines in the order they were recorded. Other levels are left out,
  // so a test that expects this to be empty still allows them.
  std::vector<RecordingLogSink::Line> errors() const {
    std::vector<RecordingLogSink::Line> out;
    for (const auto& line : recorded->lines()) {
      if (line.level == LogLevel::error) out.push_back(line);
    }
    return out;
  }
};

// Nothing is saved here: a set or remove must show at once in the same object. Keys are
// case-sensitive, and removing an unknown key is quietly accepted.
TEST_F(SettingsTest, HasGetSetRemoveInMemory) {
  Settings settings(file, log);
  EXPECT_FALSE(settings.has_key(u"originVersion"));
  EXPECT_EQ(settings.get(u"originVersion"), std::nullopt);

  settings.set(u"originVersion", u"1.0");
  settings.set(u"originVersion", u"1.1");
  settings.set(u"empty", u"");
  EXPECT_TRUE(settings.has_key(u"originVersion"));
  EXPECT_EQ(settings.get(u"originVersion"), Text(u"1.1"));
  // An empty value is still a value: get returns an optional holding empty text, not nullopt as
  // for a missing key.
  EXPECT_EQ(settings.get(u"empty"), Text());
  EXPECT_FALSE(settings.has_key(u"OriginVersion"));

  settings.remove(u"originVersion");
  settings.remove(u"never there");
  EXPECT_FALSE(settings.has_key(u"originVersion"));
  EXPECT_EQ(settings.get(u"originVersion"), std::nullopt);
  EXPECT_TRUE(settings.has_key(u"empty"));
  EXPECT_TRUE(errors().empty());
}

// The second save mixes a removal, an overwrite and new rows. The key with a quote and DROP TABLE,
// and the value "?1", come back unchanged only if both are stored as data rather than read as SQL
// or as a parameter.
TEST_F(SettingsTest, SavedValuesSurviveReopening) {
  const Text tricky_key = u"'; DROP TABLE settings; --";
  const Text text_value = u"caf\u00E9 \U0001D11E\n";
  {
    Settings settings(file, log);
    settings.set(u"appVersion", u"1.0");
    settings.set(u"resVersion", u"7");
    settings.save();
    settings.remove(u"appVersion");
    settings.set(u"resVersion", u"8");
    settings.set(tricky_key, u"?1");
    settings.set(u"originVersion", text_value);
    settings.set(u"empty", u"");
    settings.save();
  }
  // The first store has gone out of scope, so these values can only come from the file.
  Settings reopened(file, log);
  EXPECT_FALSE(reopened.has_key(u"appVersion"));
  EXPECT_EQ(reopened.get(u"resVersion"), Text(u"8"));
  EXPECT_EQ(reopened.get(tricky_key), Text(u"?1"));
  EXPECT_EQ(reopened.get(u"originVersion"), text_value);
  EXPECT_EQ(reopened.get(u"empty"), Text());
  // Checks the stored encoding, which a round trip through Settings alone would not reveal. U+00E9
  // becomes the two bytes C3 A9, and U+1D11E, a surrogate pair in UTF-16, becomes the four bytes
  // F0 9D 84 9E rather than two encoded halves.
  EXPECT_EQ(RawDatabase(file).settings().at("originVersion"), "caf\xC3\xA9 \xF0\x9D\x84\x9E\n");
  EXPECT_TRUE(errors().empty());
}

TEST_F(SettingsTest, NewStoreIsReadableByItsOwnerOnly) {
  {
    Settings settings(file, log);
    settings.set(u"k", u"v");
    settings.save();
  }
  // Compared for equality, so a single group or other bit fails the test. SQLite by itself would
  // create the file as 0644 under the common umask 022.
  EXPECT_EQ(stdfs::status(file).permissions(),
            stdfs::perms::owner_read | stdfs::perms::owner_write);
}

TEST_F(SettingsTest, OnlySavedChangesReachTheFile) {
  Settings settings(file, log);
  settings.set(u"saved", u"1");
  settings.save();
  settings.set(u"unsaved", u"2");
  settings.remove(u"saved");

  using Rows = std::map<std::string, std::string>;
  // Both kinds of pending change, an added key and a removed one, must be invisible to another
  // connection until the next save applies them together.
  EXPECT_EQ(RawDatabase(file).settings(), (Rows{{"saved", "1"}}));
  settings.save();
  EXPECT_EQ(RawDatabase(file).settings(), (Rows{{"unsaved", "2"}}));

  settings.set(u"dropped", u"3");
  {
    Settings other(file, log);  // as the next run would see it, the last change never saved
    EXPECT_FALSE(other.has_key(u"dropped"));
    EXPECT_EQ(other.get(u"unsaved"), Text(u"2"));
  }
}

// A save is all or nothing. The trigger stops the batch at 'z', so the rows for 'a' and 'kept'
// written before it must be rolled back, while the object keeps all three changes for a later try.
TEST_F(SettingsTest, FailedSaveCommitsNothingAndKeepsChangesPending) {
  {
    RawDatabase raw(file);
    raw.execute("CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT)");
    raw.execute("INSERT INTO settings VALUES('kept', 'old')");
  }
  Settings settings(file, log);
  // Refuses one row of the batch, after the rows sorted before it were written. Made after the
  // store opened: a store that has such a trigger when it opens is not ours, and moved aside.
  RawDatabase(file).execute(
      "CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.key = 'z' "
      "BEGIN SELECT RAISE(ABORT, 'row refused'); END");
  settings.set(u"a", u"1");
  settings.set(u"kept", u"new");
  settings.set(u"z", u"26");

  // The fault has to name the file and carry SQLite's own message, here the text raised by the
  // trigger. An exception of another type would escape the handler and fail the test.
  try {
    settings.save();
    FAIL() << "save did not raise";
  } catch (const Fault& fault) {
    EXPECT_THAT(fault.what(), HasSubstr(file.string()));
    EXPECT_THAT(fault.what(), HasSubstr("row refused"));
  }
  using Rows = std::map<std::string, std::string>;
  EXPECT_EQ(RawDatabase(file).settings(), (Rows{{"kept", "old"}}));
  // Memory and file differ after the failure: get still answers "new" while the row holds "old".
  EXPECT_EQ(settings.get(u"kept"), Text(u"new"));

  // No value is set again before this save. All three rows arriving shows that the failed save did
  // not clear the list of pending changes.
  RawDatabase(file).execute("DROP TRIGGER refuse");
  settings.save();
  EXPECT_EQ(RawDatabase(file).settings(), (Rows{{"a", "1"}, {"kept", "new"}, {"z", "26"}}));
}

// `name` becomes part of the test's name, so it must be unique in the suite and hold only
// characters googletest accepts there.
struct DamageCase {
  const char* name;
  // Writes the damaged file at `file`.
  std::function<void(const stdfs::path& file)> make;
};

// Googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DamageCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

class DamagedFile : public SettingsTest, public testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFile, IsMovedAsideKeptAndReplacedByAnEmptyStore) {
  GetParam().make(file);
  // Read before the store opens, to prove later that the file set aside is the same byte for byte.
  const std::string original = read_file(file);
  {
    Settings settings(file, log);
    EXPECT_FALSE(settings.has_key(u"originVersion"));
    settings.set(u"originVersion", u"2.0");
    settings.save();
  }

  std::vector<std::string> aside;
  for (const auto& name : names_in(home.path())) {
    if (name.starts_with("settings.sqlite3.damaged-")) aside.push_back(name);
  }
  // An assertion that ends the test, because aside[0] is used below; the same goes for the count
  // of error lines.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(home / aside[0]), original);

  const auto lines = errors();
  ASSERT_EQ(lines.size(), 1u);
  const std::string line = to_utf8(lines[0].text);
  // The quotes matter: the new name begins with the old path, so an unquoted search for the old
  // path would succeed on a line that mentions only the new one.
  EXPECT_THAT(line, HasSubstr(std::string("\"").append(file.string()) + "\""));
  EXPECT_THAT(line, HasSubstr((home / aside[0]).string()));

  Settings reopened(file, log);
  EXPECT_EQ(reopened.get(u"originVersion"), Text(u"2.0"));
  // Still the one error from the first open: the replacement store must be accepted as it is when
  // opened again.
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_EQ(RawDatabase(file).quick_check(), "ok");
}

// A real store, large enough to span many pages.
void make_real_store(const stdfs::path& file) {
  // A log of its own, so that building the file adds no lines to those the test counts. The values
  // alone take 400 * 200 = 80,000 bytes, so cutting or overwriting part of the file hits real
  // content.
  Log quiet;
  Settings settings(file, quiet);
  for (int i = 0; i < 400; ++i) {
    settings.set(from_utf8("key" + std::to_string(i)), Text(200, u'v'));
  }
  settings.save();
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedFile,
    testing::Values(DamageCase{"RandomBytes",
                               [](const stdfs::path& file) {
                                 // A fixed seed gives the same bytes on every run, so a failure
                                 // can be repeated.
                                 std::mt19937 random(20240611);
                                 std::string bytes(8192, '\0');
                                 for (auto& byte : bytes) byte = static_cast<char>(random());
                                 write_file(file, bytes);
                               }},
                    DamageCase{"TextFile",
                               [](const stdfs::path& file) {
                                 write_file(file, "originVersion=1.0\nresVersion=3\n");
                               }},
                    DamageCase{"TruncatedDatabase",
                               [](const stdfs::path& file) {
                                 make_real_store(file);
                                 const std::string whole = read_file(file);
                                 // The first half keeps the valid header, but the file is now
                                 // shorter than the size recorded there.
                                 write_file(file, whole.substr(0, whole.size() / 2));
                               }},
                    DamageCase{"OverwrittenPages",
                               [](const stdfs::path& file) {
                                 make_real_store(file);
                                 std::string whole = read_file(file);
                                 // Overwrites bytes 4096 to 16383 and leaves the first 4096 alone,
                                 // so the file still starts like a good database and the damage
                                 // lies further in.
                                 for (std::size_t i = 4096; i < whole.size() && i < 4096 * 4; ++i) {
                                   whole[i] = static_cast<char>(0xA5);
                                 }
                                 write_file(file, whole);
                               }},
                    DamageCase{"ForeignSettingsTable",
                               [](const stdfs::path& file) {
                                 // A sound SQLite file whose table has the wrong shape. The
                                 // connection closes at the end of the lambda, before the test
                                 // reads the file's bytes.
                                 RawDatabase raw(file);
                                 raw.execute("CREATE TABLE settings(name TEXT)");
                               }},
                    // Our two columns and more, or without the key: reads work, every save
                    // would fail.
                    DamageCase{"SettingsTableWithAnotherColumn",
                               [](const stdfs::path& file) {
                                 RawDatabase raw(file);
                                 raw.execute(
                                     "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT, "
                                     "owner TEXT NOT NULL)");
                                 raw.execute(
                                     "INSERT INTO settings VALUES('originVersion', '1', 'x')");
                               }},
                    DamageCase{"SettingsTableWithoutItsKey",
                               [](const stdfs::path& file) {
                                 RawDatabase raw(file);
                                 raw.execute("CREATE TABLE settings(key TEXT, value TEXT)");
                               }},
                    DamageCase{"SettingsIsAView",
                               [](const stdfs::path& file) {
                                 // The view even offers an 'originVersion' row, so the test's
                                 // has_key check would fail if the store read from it.
                                 RawDatabase raw(file);
                                 raw.execute(
                                     "CREATE VIEW settings AS SELECT 'originVersion' AS key, "
                                     "'1' AS value");
                               }}),
    [](const testing::TestParamInfo<DamageCase>& param_info) {
      return std::string(param_info.param.name);
    });

// SQLite finds a rollback journal by the database's name plus "-journal". Left behind, the old
// journal would sit beside the new store as if it belonged to it; moved under the matching name,
// it stays with the file it was written for.
TEST_F(SettingsTest, DamagedFileTakesItsJournalAlong) {
  write_file(file, "not a database at all, though long enough to look like one maybe");
  write_file(home / "settings.sqlite3-journal", "a journal of the damaged file");
  { Settings settings(file, log); }

  std::string aside;
  for (const auto& name : names_in(home.path())) {
    // The journal's new name has the same beginning, so it is skipped to find the database itself.
    if (name.starts_with("settings.sqlite3.damaged-") && !name.ends_with("-journal")) aside = name;
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(read_file(home / (aside + "-journal")), "a journal of the damaged file");
  EXPECT_FALSE(stdfs::exists(home / "settings.sqlite3-journal"));
}

// Each pass opens a store on bad content and so moves one file aside. If the second took the name
// of the first, one content would be lost and `kept` would have a single entry.
TEST_F(SettingsTest, SecondDamageInTheSameSecondGetsItsOwnName) {
  for (const char* content : {"first damaged", "second damaged"}) {
    write_file(file, content);
    Settings settings(file, log);
  }
  std::vector<std::string> kept;
  for (const auto& name : names_in(home.path())) {
    if (name.starts_with("settings.sqlite3.damaged-")) kept.push_back(read_file(home / name));
  }
  // The listing follows the generated names, which say nothing of which content came first, so the
  // contents are sorted before comparing.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"first damaged", "second damaged"}));
}

// Our table as another tool would write it: other case, blanks and quotes.
TEST_F(SettingsTest, OurTableWrittenByAnotherToolIsOurs) {
  {
    RawDatabase raw(file);
    raw.execute("create table \"settings\" ( \"key\" text primary key,\n value TEXT )");
    raw.execute("INSERT INTO settings VALUES('originVersion', '1.0')");
  }
  Settings settings(file, log);
  EXPECT_EQ(settings.get(u"originVersion"), Text(u"1.0"));
  EXPECT_TRUE(errors().empty());
}

// An empty file is a valid SQLite database without tables, and a database may hold tables of
// others. In both cases the store adds its own table in place, and the other table keeps its row.
TEST_F(SettingsTest, UsableFilesWithoutTheTableAreNotDamaged) {
  for (bool empty_file : {true, false}) {
    SCOPED_TRACE(empty_file ? "empty file" : "database with other tables");
    // Clears what the previous pass left. On the first pass there is no file, and remove then just
    // returns false.
    stdfs::remove(file);
    if (empty_file) {
      write_file(file, "");
    } else {
      RawDatabase raw(file);
      raw.execute("CREATE TABLE other(a TEXT, b TEXT); INSERT INTO other VALUES('x', 'y')");
    }
    {
      Settings settings(file, log);
      settings.set(u"k", u"v");
      settings.save();
    }
    EXPECT_EQ(RawDatabase(file).settings().at("k"), "v");
    if (!empty_file) {
      EXPECT_EQ(RawDatabase(file).rows("SELECT a, b FROM other").at("x"), "y");
    }
  }
  EXPECT_TRUE(errors().empty());
  // The directory holds the store and nothing else: no file set aside and no journal left over.
  EXPECT_EQ(names_in(home.path()), std::vector<std::string>{"settings.sqlite3"});
}

// Being unable to open a path is not the same as finding bad content there. A directory, a pipe
// and a path in a missing directory must each raise a Fault that names the path, with nothing
// renamed, created or logged.
TEST_F(SettingsTest, FileThatCannotBeOpenedIsAFaultAndStaysInPlace) {
  stdfs::create_directories(file);
  write_file(file / "inside", "x");
  // Opening a FIFO for reading waits until a writer appears, so a store that simply opened the
  // path could hang here instead of failing.
  const auto pipe = home / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);  // would block a reader
  for (const auto& path : {file, pipe, home / "missing" / "settings.sqlite3"}) {
    try {
      Settings settings(path, log);
      ADD_FAILURE() << "no fault for " << path;
    } catch (const Fault& fault) {
      EXPECT_THAT(fault.what(), HasSubstr(path.string()));
    }
  }
  EXPECT_EQ(read_file(file / "inside"), "x");
  EXPECT_EQ(names_in(home.path()), (std::vector<std::string>{"pipe", "settings.sqlite3"}));
  EXPECT_TRUE(errors().empty());
}

// Runs the child until it has reported at least `commits` saves, then kills it with SIGKILL
// (most likely in the middle of the next save). Returns the last number it reported.
long run_child_and_kill(const stdfs::path& file, const std::string& prefix, long commits) {
  int out[2];
  // Close-on-exec keeps both original pipe ends out of the child. The dup2 action below makes a
  // copy on its standard output without that flag, so this is the only write end the child has.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string program = SETTINGS_CRASH_CHILD;
  std::string file_arg = file.string();
  std::string prefix_arg = prefix;
  // posix_spawn takes pointers to mutable characters, hence the local strings. They must outlive
  // the call, and the null pointer ends the list.
  char* argv[] = {program.data(), file_arg.data(), prefix_arg.data(), nullptr};
  pid_t pid = 0;
  // The error is the return value itself; it is not reported through errno.
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  // The parent's write end is closed next, whether or not the spawn worked. While it stayed open,
  // the read below would never see end of file if the child died.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start " + program);
  }

  // -1 means nothing reported yet, as the child counts from 0. Waiting for `commits` = 25
  // therefore takes 26 saves, numbered 0 to 25.
  long last = -1;
  std::string pending;
  char buffer[4096];
  while (last < commits) {
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child ended by itself: reported below
    pending.append(buffer, static_cast<std::size_t>(n));
    // A read can bring several lines or stop inside one. After "24\n2" the last number is 24 and
    // "2" waits in `pending` until the rest, "5\n", makes it 25.
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      last = std::stol(pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  ::kill(pid, SIGKILL);
  // Waiting until the child is really gone matters: only then are its file locks released and its
  // last writes over, so the caller can open the file.
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  // A child that failed or exited before the signal has another status. That is an error in the
  // setup, not a crash to recover from, so it must not count as a round.
  if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) {
    throw std::runtime_error("the child ended on its own after " + std::to_string(last));
  }
  // A lower bound: the child may have saved and printed more between the last read and the kill.
  return last;
}

TEST_F(SettingsTest, KilledWhileSavingLosesNothingCommittedAndNeverCorrupts) {
  // Several rounds on one file: each later round also opens whatever the last kill left.
  const long commits_per_round[] = {25, 110, 47, 203};
  for (std::size_t round = 0; round < std::size(commits_per_round); ++round) {
    // Each round has keys of its own, "r0.", "r1." and so on, so values from an earlier round
    // can't satisfy the checks of a later one.
    const std::string prefix = std::string("r").append(std::to_string(round)) + ".";
    const long reported = run_child_and_kill(file, prefix, commits_per_round[round]);
    SCOPED_TRACE("round " + std::to_string(round) + ", reported " + std::to_string(reported));
    ASSERT_GE(reported, commits_per_round[round]);

    // Opening the store is the recovery step under test: if the kill left a half-finished save, it
    // has to be rolled back here without the file being taken for damaged.
    Settings settings(file, log);
    ASSERT_TRUE(errors().empty()) << to_utf8(errors()[0].text);
    // The child prints a number only after its save returned, so each one up to `reported` must be
    // there with no gap.
    for (long i = 0; i <= reported; ++i) {
      const Text number = from_utf8(std::to_string(i));
      ASSERT_EQ(settings.get(from_utf8(prefix) + number), number) << i;
    }
    auto last = settings.get(from_utf8(prefix + "last"));
    ASSERT_TRUE(last.has_value());
    // Not an equality: with 25 reported, save 26 may have been committed before the kill without
    // its number being read.
    EXPECT_GE(std::stol(to_utf8(*last)), reported);
    EXPECT_EQ(RawDatabase(file).quick_check(), "ok");
  }
  // Nothing was moved aside as damaged. A kill can leave an empty, non-hot journal behind;
  // SQLite ignores such a file, so it may remain.
  std::vector<std::string> names = names_in(home.path());
  // Erasing a name that isn't in the list does nothing, so the comparison holds with or without
  // the journal.
  std::erase(names, std::string("settings.sqlite3-journal"));
  EXPECT_EQ(names, std::vector<std::string>{"settings.sqlite3"});
}

// Stores made by the sqlite3 tool, as another program (or an older or newer build) might make
// them. One whose table has the shape the store needs (two text columns "key" and "value", the
// key unique) is kept with its rows and takes saves; any other is moved aside.
struct StoreSchemaCase {
  const char* name;
  const char* sql;  // makes the table; the row ('originVersion', '1.0') is added after it
  bool kept;
};

void PrintTo(const StoreSchemaCase& c, std::ostream* os) {
  *os << c.name;
}

class StoreMadeBySqlite3 : public SettingsTest,
                           public testing::WithParamInterface<StoreSchemaCase> {};

// The INSERT names its columns, so the row lands correctly even where the table declares value
// before key. A table that doesn't fit must look empty afterwards, since the store then works on a
// new file.
TEST_P(StoreMadeBySqlite3, IsKeptWhenItsShapeFits) {
  const StoreSchemaCase& c = GetParam();
  const std::string sql =
      std::string(c.sql) + "; INSERT INTO settings(key, value) VALUES('originVersion', '1.0');";
  const test_support::ProcessResult made = test_support::run_process({"sqlite3", file, sql});
  // Stops here if the tool refused the schema, as the checks below would otherwise judge a file
  // that was never made as described.
  ASSERT_EQ(made.exit_code, 0) << made.err;
  {
    Settings settings(file, log);
    EXPECT_EQ(settings.has_key(u"originVersion"), c.kept);
    if (c.kept) {
      EXPECT_EQ(settings.get(u"originVersion"), Text(u"1.0"));
      // One key that exists and one that doesn't, so the save has to both replace a row and add
      // one within this schema.
      settings.set(u"originVersion", u"2.0");
      settings.set(u"resVersion", u"3");
      settings.save();
    }
  }
  std::vector<std::string> aside;
  for (const auto& name : names_in(home.path())) {
    if (name.starts_with("settings.sqlite3.damaged-")) aside.push_back(name);
  }
  EXPECT_EQ(aside.size(), c.kept ? 0u : 1u);
  if (c.kept) {
    EXPECT_EQ(errors(), std::vector<RecordingLogSink::Line>{});
    // Opened anew to read both values back from the file, which also shows that the store still
    // accepts the table after writing to it.
    Settings again(file, log);
    EXPECT_EQ(again.get(u"originVersion"), Text(u"2.0"));
    EXPECT_EQ(again.get(u"resVersion"), Text(u"3"));
  }
}

// The refused schemas would break the store's promises in different ways. A partial unique index
// leaves the key 'x' free to repeat, NOCASE makes "Key" and "key" the same row, and unique values
// forbid two settings that are both "1". The accepted ones differ only in how the unique key is
// declared, or in details such as column order, case or an extra plain index.
INSTANTIATE_TEST_SUITE_P(
    Settings, StoreMadeBySqlite3,
    testing::Values(
        StoreSchemaCase{"Ours", "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT)", true},
        StoreSchemaCase{"ValueNotNull",
                        "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL)", true},
        StoreSchemaCase{"KeyNotNullUnique",
                        "CREATE TABLE settings(key TEXT NOT NULL UNIQUE, value TEXT)", true},
        StoreSchemaCase{"TablePrimaryKey",
                        "CREATE TABLE settings(key TEXT, value TEXT, PRIMARY KEY(key))", true},
        StoreSchemaCase{"WithoutRowid",
                        "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL) "
                        "WITHOUT ROWID",
                        true},
        StoreSchemaCase{"Strict", "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT) STRICT",
                        true},
        StoreSchemaCase{"UniqueIndexOnTheKey",
                        "CREATE TABLE settings(key TEXT, value TEXT); "
                        "CREATE UNIQUE INDEX by_key ON settings(key)",
                        true},
        StoreSchemaCase{"QuotedLowerCaseColumnsInOtherOrder",
                        "create table \"settings\"(\"value\" text default '', [key] text "
                        "primary key)",
                        true},
        StoreSchemaCase{"PlainIndexOnTheValue",
                        "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT); "
                        "CREATE INDEX by_value ON settings(value)",
                        true},
        StoreSchemaCase{"NoKey", "CREATE TABLE settings(key TEXT, value TEXT)", false},
        StoreSchemaCase{"KeyUniqueOnlyInPart",
                        "CREATE TABLE settings(key TEXT, value TEXT); "
                        "CREATE UNIQUE INDEX by_key ON settings(key) WHERE key <> 'x'",
                        false},
        StoreSchemaCase{"KeyIgnoringCase",
                        "CREATE TABLE settings(key TEXT PRIMARY KEY COLLATE NOCASE, value TEXT)",
                        false},
        StoreSchemaCase{"IntegerKey", "CREATE TABLE settings(key INTEGER UNIQUE, value TEXT)",
                        false},
        StoreSchemaCase{"BlobValue", "CREATE TABLE settings(key TEXT PRIMARY KEY, value BLOB)",
                        false},
        StoreSchemaCase{"AnotherColumn",
                        "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT, owner TEXT)",
                        false},
        StoreSchemaCase{"GeneratedColumn",
                        "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT, "
                        "shout TEXT GENERATED ALWAYS AS (upper(value)))",
                        false},
        StoreSchemaCase{"UniqueValues",
                        "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT); "
                        "CREATE UNIQUE INDEX one_each ON settings(value)",
                        false},
        StoreSchemaCase{"RefusingTrigger",
                        "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT); "
                        "CREATE TRIGGER refuse BEFORE UPDATE ON settings "
                        "BEGIN SELECT RAISE(ABORT, 'no'); END",
                        false},
        StoreSchemaCase{"View",
                        "CREATE TABLE real_settings(key TEXT PRIMARY KEY, value TEXT); "
                        "CREATE VIEW settings AS SELECT key, value FROM real_settings; "
                        "CREATE TRIGGER add_row INSTEAD OF INSERT ON settings BEGIN "
                        "INSERT INTO real_settings VALUES(NEW.key, NEW.value); END",
                        false}),
    [](const testing::TestParamInfo<StoreSchemaCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace tarn::engine
