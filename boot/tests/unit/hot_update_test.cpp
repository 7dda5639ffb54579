// The trial record and the set-aside folder on a real engine's data directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine_on_temp_dir.h"
#include "set_aside.h"
#include "tarn/signing/signing.h"
#include "tarn/test_support/temp_dir.h"
#include "trial_record.h"

namespace tarn::boot {
namespace {

namespace stdfs = std::filesystem;
using test_support::bytes_of;
using test_support::read_file;
using test_support::write_file;
using testing::EngineOnTempDir;

engine::Text under(const EngineOnTempDir& env, const std::string& relative) {
  return engine::from_utf8((env.data_dir() / relative).string());
}

TEST(TrialRecord, CountsStartsInARowOfTheSameCodeOnly) {
  EngineOnTempDir env;
  // A name with a line end must not break the record into lines that mean something else.
  for (const std::string name : {"code.bundle", "odd\nname.bundle"}) {
    SCOPED_TRACE(name);
    const signing::Digest a = signing::digest(bytes_of(name + " code a"));
    const signing::Digest b = signing::digest(bytes_of(name + " code b"));
    const engine::Text path = under(env, name);
    EXPECT_EQ(begin_trial(path, a), TrialStart::on_trial);  // a first start
    EXPECT_EQ(begin_trial(path, a), TrialStart::on_trial);  // one failed start
    // Another bundle in between starts the count afresh.
    EXPECT_EQ(begin_trial(path, b), TrialStart::on_trial);
    EXPECT_EQ(begin_trial(path, b), TrialStart::on_trial);
    EXPECT_EQ(begin_trial(path, b), TrialStart::crashing);
    clear_trial();
    EXPECT_FALSE(stdfs::exists(env.data_dir() / "hot-update" / "trial"));
    // The same code again is known at once; other code is tried as usual.
    EXPECT_EQ(begin_trial(path, b), TrialStart::crashed_before);
    EXPECT_EQ(begin_trial(path, a), TrialStart::on_trial);
    clear_trial();
  }
}

TEST(TrialRecord, WhatIsNotARecordIsWrittenOverAsAFirstStart) {
  EngineOnTempDir env;
  const signing::Digest a = signing::digest(bytes_of("code a"));
  const stdfs::path record = env.data_dir() / "hot-update" / "trial";
  stdfs::create_directories(record.parent_path());
  for (const std::string& junk :
       {std::string(), std::string("failed starts: x\n"), std::string(100000, 'f')}) {
    write_file(record, junk);
    EXPECT_EQ(begin_trial(under(env, "code.bundle"), a), TrialStart::on_trial);
    EXPECT_EQ(begin_trial(under(env, "code.bundle"), a), TrialStart::on_trial);
    stdfs::remove(record);
  }
  // A pipe in the record's place is neither waited on nor kept.
  ASSERT_EQ(mkfifo(record.c_str(), 0600), 0);
  EXPECT_EQ(begin_trial(under(env, "code.bundle"), a), TrialStart::on_trial);
  EXPECT_TRUE(stdfs::is_regular_file(record));
  EXPECT_NE(read_file(record).find("failed starts: 0"), std::string::npos);
}

// The run time's abort, noted while code is on trial or after its confirmation, decides the
// next start with that code at once; Mono's message comes back as one line of plain text.
TEST(TrialRecord, AnAbortOfTheRunTimeSetsTheCodeAsideAtTheNextStart) {
  EngineOnTempDir env;
  const engine::Text path = under(env, "code.bundle");
  const stdfs::path record = env.data_dir() / "hot-update" / "trial";
  const signing::Digest a = signing::digest(bytes_of("code a"));
  const signing::Digest b = signing::digest(bytes_of("code b"));
  struct Case {
    const char* label;
    bool confirmed;  // the start was confirmed (its record removed) before the abort
    std::string message;
    std::string kept;
  };
  const std::string long_line(1000, 'x');
  for (const Case& c : {
           Case{"before confirmation", false,
                "* Assertion at metadata.c:3504, condition `x' not met\n",
                "* Assertion at metadata.c:3504, condition `x' not met"},
           Case{"after confirmation", true, "\n\nsecond line\nthird\n", "second line"},
           Case{"control bytes and a long line", false, "a\tb\x1b[31m\xff" + long_line,
                "a\\tb\\x1B[31m\\xFF" + long_line.substr(0, 281) + "..."},
           Case{"no message", true, "", "(no message)"},
       }) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(begin_trial(path, a), TrialStart::on_trial);
    if (c.confirmed) {
      clear_trial();
      ASSERT_FALSE(stdfs::exists(record));
    }
    note_run_time_abort(c.message);
    // Once noted, nothing else this process does to the record undoes it.
    clear_trial();
    const std::string text = read_file(record);
    EXPECT_TRUE(text.ends_with("\nfailed starts: 0\nrun time aborted: " + c.kept + "\n")) << text;
    std::string message;
    EXPECT_EQ(begin_trial(path, a, &message), TrialStart::aborted);
    EXPECT_EQ(message, c.kept);
    // The code is remembered as crashing; other code starts a trial of its own.
    EXPECT_EQ(begin_trial(path, a), TrialStart::crashed_before);
    EXPECT_EQ(begin_trial(path, b), TrialStart::on_trial);
    clear_trial();
    stdfs::remove(env.data_dir() / "hot-update" / "crashed");
  }
  // An abort noted for other code counts for nothing: the count starts afresh.
  ASSERT_EQ(begin_trial(path, a), TrialStart::on_trial);
  note_run_time_abort("aborted");
  EXPECT_EQ(begin_trial(path, b), TrialStart::on_trial);
  EXPECT_EQ(read_file(record).find("aborted"), std::string::npos);
}

// A native crash, noted while code is on trial or after its confirmation, counts the start as
// failed: two in a row set the code aside, and the last crash is given for the reason.
TEST(TrialRecord, ANativeCrashCountsTheStartWheneverItComes) {
  EngineOnTempDir env;
  const engine::Text path = under(env, "code.bundle");
  const stdfs::path record = env.data_dir() / "hot-update" / "trial";
  const signing::Digest a = signing::digest(bytes_of("code a"));
  const signing::Digest b = signing::digest(bytes_of("code b"));
  for (const bool confirmed : {false, true}) {
    SCOPED_TRACE(confirmed ? "after confirmation" : "before confirmation");
    std::string last_failure = "unset";
    ASSERT_EQ(begin_trial(path, a, nullptr, &last_failure), TrialStart::on_trial);
    EXPECT_EQ(last_failure, "unset");
    if (confirmed) clear_trial();
    note_native_crash("SIGSEGV (invalid memory access at 0x0)\nnot this");
    // Once noted, nothing else this process does to the record undoes it.
    clear_trial();
    EXPECT_TRUE(read_file(record).ends_with(
        "\nfailed starts: 0\nfailure: native crash: SIGSEGV (invalid memory access at 0x0)\n"));
    ASSERT_EQ(begin_trial(path, a, nullptr, &last_failure), TrialStart::on_trial);
    EXPECT_EQ(last_failure, "native crash: SIGSEGV (invalid memory access at 0x0)");
    if (confirmed) clear_trial();
    note_native_crash("SIGABRT (abort)");
    EXPECT_TRUE(read_file(record).ends_with(
        "\nfailed starts: 1\nfailure: native crash: SIGABRT (abort)\n"));
    EXPECT_EQ(begin_trial(path, a, nullptr, &last_failure), TrialStart::crashing);
    EXPECT_EQ(last_failure, "native crash: SIGABRT (abort)");
    EXPECT_EQ(begin_trial(path, a), TrialStart::crashed_before);
    // Set aside, the code's record goes (done by the loader, which sets the code aside).
    stdfs::remove(env.data_dir() / "hot-update" / "crashed");
    stdfs::remove(record);
  }
  // A crash after a confirmed start that was followed by a good one counts once only.
  ASSERT_EQ(begin_trial(path, b), TrialStart::on_trial);
  note_native_crash("SIGSEGV (invalid memory access)");
  ASSERT_EQ(begin_trial(path, b), TrialStart::on_trial);
  clear_trial();
  ASSERT_EQ(begin_trial(path, b), TrialStart::on_trial);
  // Words the start noted first (FailFast's, say) are its failure; the crash that follows
  // counts the start and leaves them.
  note_start_failure("CLR: Managed code called FailFast, saying \"x\"");
  note_native_crash("SIGABRT (abort) after FailFast, saying \"x\"");
  EXPECT_TRUE(read_file(record).ends_with(
      "\nfailed starts: 0\nfailure: CLR: Managed code called FailFast, saying \"x\"\n"));
  EXPECT_EQ(begin_trial(path, b), TrialStart::on_trial);
  // The run time's abort noted first stays: a crash after it changes nothing.
  note_run_time_abort("* Assertion");
  note_native_crash("SIGSEGV (invalid memory access)");
  const std::string text = read_file(record);
  EXPECT_NE(text.find("run time aborted: * Assertion\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("native crash"), std::string::npos) << text;
}

TEST(SetAside, MovesTheFileAndItsSignatureUnderItsWholeName) {
  EngineOnTempDir env;
  write_file(env.data_dir() / "game" / "code.bundle", "code");
  write_file(env.data_dir() / "game" / "code.bundle.minisig", "signature");
  ASSERT_TRUE(set_aside(u"game/code.bundle", SetAsideKind::stale, "made for 0.9"));
  const stdfs::path slot = env.data_dir() / "hot-update" / "set-aside" / "game%2Fcode.bundle" / "1";
  EXPECT_EQ(read_file(slot / "code.bundle"), "code");
  EXPECT_EQ(read_file(slot / "code.bundle.minisig"), "signature");
  const std::string reason = read_file(slot / "reason.txt");
  EXPECT_NE(reason.find("kind: stale\nreason: made for 0.9\nfile: game/code.bundle\n"),
            std::string::npos)
      << reason;
  EXPECT_FALSE(stdfs::exists(env.data_dir() / "game" / "code.bundle"));
  EXPECT_FALSE(stdfs::exists(env.data_dir() / "game" / "code.bundle.minisig"));

  // Outside the write root nothing is moved, and the failure is an error line.
  write_file(env.outside() / "code.bundle", "outside");
  EXPECT_FALSE(set_aside(u"../../outside/code.bundle", SetAsideKind::refused, "x"));
  EXPECT_EQ(read_file(env.outside() / "code.bundle"), "outside");
  ASSERT_EQ(env.log_lines().size(), 1u);
  EXPECT_EQ(env.log_lines()[0].level, engine::LogLevel::error);
}

// A write root spelt "game/", "/game" or "./game" names the folder game: its files go aside
// under their plain path, into the one slot series of that file; a ".." is never moved.
TEST(SetAside, TakesAnyWriteRootSpellingInItsPlainForm) {
  EngineOnTempDir env;
  const stdfs::path series = env.data_dir() / "hot-update" / "set-aside" / "game%2Fcode.bundle";
  int slot = 0;
  for (const char* spelt : {"game//code.bundle", "/game/code.bundle", "./game/./code.bundle"}) {
    SCOPED_TRACE(spelt);
    write_file(env.data_dir() / "game" / "code.bundle", spelt);
    ASSERT_TRUE(set_aside(engine::from_utf8(spelt), SetAsideKind::stale, "made for 0.9"));
    ++slot;
    EXPECT_EQ(read_file(series / std::to_string(slot) / "code.bundle"), spelt);
    EXPECT_NE(
        read_file(series / std::to_string(slot) / "reason.txt").find("\nfile: game/code.bundle\n"),
        std::string::npos);
  }
  write_file(env.data_dir() / "game" / "code.bundle", "stays");
  EXPECT_FALSE(set_aside(u"other/../game/code.bundle", SetAsideKind::stale, "x"));
  EXPECT_EQ(read_file(env.data_dir() / "game" / "code.bundle"), "stays");
}

// What came with the file goes into its slot: each companion with its signature, under its own
// name (or its whole path when a companion of that name is there already); one that is not
// there, or whose folder is not, is passed over; one outside the data directory never moves.
TEST(SetAside, TakesTheFilesThatCameWithItIntoTheSameSlot) {
  EngineOnTempDir env;
  write_file(env.data_dir() / "code.bundle", "code");
  write_file(env.data_dir() / "code.bundle.minisig", "signature");
  write_file(env.data_dir() / "scenes.bundle", "scenes");
  write_file(env.data_dir() / "Extra.dll", "extra");
  write_file(env.data_dir() / "Extra.dll.minisig", "extra signature");
  write_file(env.data_dir() / "sub" / "scenes.bundle", "other scenes");
  write_file(env.outside() / "elsewhere.bundle", "outside");
  ASSERT_TRUE(set_aside(u"code.bundle", SetAsideKind::crashing, "it crashed",
                        {u"scenes.bundle", u"Extra.dll", u"sub/scenes.bundle", u"missing.bundle",
                         u"no-such-folder/x.bundle", u"../../outside/elsewhere.bundle"}));
  const stdfs::path slot = env.data_dir() / "hot-update" / "set-aside" / "code.bundle" / "1";
  EXPECT_EQ(read_file(slot / "code.bundle"), "code");
  EXPECT_EQ(read_file(slot / "scenes.bundle"), "scenes");
  EXPECT_EQ(read_file(slot / "Extra.dll"), "extra");
  EXPECT_EQ(read_file(slot / "Extra.dll.minisig"), "extra signature");
  EXPECT_EQ(read_file(slot / "sub%2Fscenes.bundle"), "other scenes");
  EXPECT_EQ(read_file(env.outside() / "elsewhere.bundle"), "outside");
  for (const char* gone : {"code.bundle", "scenes.bundle", "Extra.dll", "sub/scenes.bundle"}) {
    EXPECT_FALSE(stdfs::exists(env.data_dir() / gone)) << gone;
  }
  const std::string reason = read_file(slot / "reason.txt");
  EXPECT_NE(reason.find("file: code.bundle\nwith: scenes.bundle\nwith: Extra.dll\n"
                        "with: sub/scenes.bundle\n"),
            std::string::npos)
      << reason;
  EXPECT_TRUE(env.log_lines().empty());
}

// A count in the record saturates: one too large for any integer is as many failed starts as
// matter, never a record to start afresh from.
TEST(TrialRecord, AHugeCountIsManyStartsNotAFreshTrial) {
  EngineOnTempDir env;
  const signing::Digest a = signing::digest(bytes_of("code a"));
  const engine::Text path = under(env, "code.bundle");
  ASSERT_EQ(begin_trial(path, a), TrialStart::on_trial);
  const stdfs::path record = env.data_dir() / "hot-update" / "trial";
  for (const std::string count : {"2147483647", "2147483648", "99999999999999999999999"}) {
    SCOPED_TRACE(count);
    std::string text = read_file(record);
    const std::size_t at = text.find("failed starts: ");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, text.find('\n', at) - at, "failed starts: " + count);
    write_file(record, text);
    EXPECT_EQ(begin_trial(path, a), TrialStart::crashing);
    // The code goes aside in the caller; the same record read once more says the same.
    EXPECT_EQ(begin_trial(path, a), TrialStart::crashed_before);
    stdfs::remove(env.data_dir() / "hot-update" / "crashed");
  }
}

}  // namespace
}  // namespace tarn::boot
