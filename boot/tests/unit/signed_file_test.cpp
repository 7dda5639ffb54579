/*
 * Checks how whole files with a detached signature are judged before their code is used: which
 * bytes are kept, which kinds of file are turned away, and how the signed version and release
 * count. Each check runs against a temporary engine whose resources hold the publisher's public
 * key and, where it matters, the app version. Those resources, the file and its signature must be
 * in place before the check, because the tests pass it nothing but a file name. The last test
 * covers the stored started release, against which the release in a signature is compared.
 */
#include "signed_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine_on_temp_dir.h"
#include "tarn/engine/bundle.h"
#include "tarn/signing/release_statement.h"
#include "tarn/test_support/temp_dir.h"
#include "tarn/tools/bundle_writer.h"
#include "test_publisher.h"

namespace tarn::boot {
namespace {

namespace stdfs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using testing::EngineOnTempDir;
using testing::signature_file;
using testing::TestPublisher;

// Copies the data into a vector of its own, so the text passed in need not outlive the entry.
tools::BundleEntry entry(std::string name, std::string_view data) {
  const auto* p = reinterpret_cast<const std::byte*>(data.data());
  return {std::move(name), std::vector<std::byte>(p, p + data.size())};
}

// Dereferences the loaded entry without a test, so the bundle must contain one named "files".
engine::Text text_of(const std::shared_ptr<engine::Bundle>& bundle) {
  return bundle->load_text(engine::TextView(u"files"))->text();
}

engine::Text path_text(const stdfs::path& p) {
  return engine::from_utf8(p.string());
}

// The bytes checked are the bytes loaded: the file is read once, and whatever is then done to
// it, in place or by renaming another file over it, never reaches the bundle opened over the
// checked copy.
TEST(WriteRootCode, RewritesAfterTheCheckChangeNothingThatLoads) {
  for (const bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "rewritten in place" : "renamed over");
    EngineOnTempDir env;
    TestPublisher publisher;
    env.write_resource("CodeSigningKey", publisher.public_key_text());
    const stdfs::path file = env.data_dir() / "code.bundle";
    // Stored without compression so that the word "checked" can be found in the file and replaced
    // below.
    tools::write_bundle(file, std::vector{entry("files", "checked")}, tools::Compression::store);
    publisher.sign(file);
    const std::string original = read_file(file);

    CheckedCode code = check_write_root_code(u"code.bundle");
    ASSERT_EQ(code.verdict, CodeVerdict::usable) << code.reason;

    // Another bundle of exactly the same size, so that an in-place writer changes only bytes.
    std::string other = original;
    // Both words have seven letters, so the archive keeps its size and layout.
    other.replace(other.find("checked"), 7, "swapped");
    if (in_place) {
      // No O_TRUNC, so the existing file is overwritten in place and is never shorter than before.
      const int fd = ::open(file.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
      ::close(fd);
    } else {
      write_file(env.data_dir() / "other.bundle", other);
      stdfs::rename(env.data_dir() / "other.bundle", file);
    }
    // Proves that the rewrite reached the path. Without this, a rewrite that failed would let the
    // test pass for the wrong reason.
    ASSERT_EQ(read_file(file), other);

    // The path given here now leads to the "swapped" archive. Reading "checked" back therefore
    // shows that the entry came from the bytes handed over and not from the disk.
    const auto bundle = engine::Bundle::open_bytes(
        std::make_shared<const std::vector<std::byte>>(std::move(code.bytes)), path_text(file), 4,
        0);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(text_of(bundle), u"checked");
    bundle->unload(true);
  }
}

// What anyone with access to the storage can put in a file's place is judged at once: a pipe
// would hold a plain open until a writer came, a huge file would fill the memory, a link
// would reach outside.
TEST(WriteRootCode, PipesLinksAndHugeFilesAreRefusedWithoutBeingRead) {
  EngineOnTempDir env;
  TestPublisher publisher;
  env.write_resource("CodeSigningKey", publisher.public_key_text());
  const stdfs::path real = env.data_dir() / "Real.dll";
  write_file(real, "module bytes");
  publisher.sign(real);

  const stdfs::path pipe = env.data_dir() / "Pipe.dll";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const stdfs::path link = env.data_dir() / "Link.dll";
  stdfs::create_symlink(real, link);
  // The link gets a copy of the valid signature, so a missing or wrong signature cannot be what
  // turns it away.
  stdfs::copy_file(signature_file(real), signature_file(link));
  const stdfs::path dir = env.data_dir() / "Dir.dll";
  stdfs::create_directory(dir);
  // Far larger than the cap, sparse so that it takes no room; its signature is a pipe.
  const stdfs::path huge = env.data_dir() / "Huge.dll";
  write_file(huge, "");
  // 64 << 30 is 64 GiB, against a cap of 134217728 bytes, which is 128 MiB. The file has no
  // signature, yet the reason expected is its size, so the size has to be judged first.
  stdfs::resize_file(huge, std::uintmax_t{64} << 30);
  const stdfs::path signature_pipe = env.data_dir() / "SigPipe.dll";
  write_file(signature_pipe, "module bytes");
  // The file itself is plain and small here. Only its signature is a pipe, which would block a
  // plain open in the same way.
  ASSERT_EQ(mkfifo(signature_file(signature_pipe).c_str(), 0600), 0);

  const struct {
    stdfs::path file;
    CodeVerdict verdict;
    const char* reason;
  } cases[] = {
      {real, CodeVerdict::usable, ""},
      {pipe, CodeVerdict::not_a_file, "a named pipe, not a plain file"},
      {link, CodeVerdict::not_a_file, "a symbolic link, not a plain file"},
      {dir, CodeVerdict::absent, ""},
      {env.data_dir() / "Missing.dll", CodeVerdict::absent, ""},
      {huge, CodeVerdict::refused, "more than the 134217728"},
      {signature_pipe, CodeVerdict::refused, "is not a plain file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    // Only the last part of the path is passed; the check finds the file in the data directory by
    // itself. A directory and a missing file are both expected to count as absent.
    const CheckedCode code = check_write_root_code(engine::from_utf8(c.file.filename().string()));
    EXPECT_EQ(code.verdict, c.verdict) << code.reason;
    EXPECT_NE(code.reason.find(c.reason), std::string::npos) << code.reason;
  }
}

// The statement binds the code to the running app version and to the releases that started.
struct StatementCase {
  // One departure from a correctly signed file, with the verdict it must lead to.
  const char* label;
  std::function<void(EngineOnTempDir&, const TestPublisher&, const stdfs::path&)> arrange;
  CodeVerdict verdict;
  // Matched as a part of the reason, so the default fits whatever text the check gives.
  const char* reason = "";
};

void PrintTo(const StatementCase& c, std::ostream* os) {
  *os << c.label;
}

class WriteRootStatement : public ::testing::TestWithParam<StatementCase> {};

// The starting point is usable: app version 1.2.0, and a file signed for that version as release
// 7. Each case then changes what it needs to, and the check runs last, so the verdict follows from
// that change.
TEST_P(WriteRootStatement, IsJudged) {
  EngineOnTempDir env;
  env.write_resource("AppVersion", "1.2.0");
  TestPublisher publisher("1.2.0");
  env.write_resource("CodeSigningKey", publisher.public_key_text());
  const stdfs::path file = env.data_dir() / "code.bundle";
  write_file(file, "code");
  publisher.sign(file, 7);
  GetParam().arrange(env, publisher, file);
  const CheckedCode code = check_write_root_code(u"code.bundle");
  EXPECT_EQ(code.verdict, GetParam().verdict) << code.reason;
  EXPECT_NE(code.reason.find(GetParam().reason), std::string::npos) << code.reason;
  if (code.verdict == CodeVerdict::usable) {
    // The release comes back from the signed statement; the usable cases all leave it at 7.
    EXPECT_EQ(code.release, 7u);
  }
}

// Stores the text as given and does not go through record_started_release, so a case can store a
// lower or higher number or something that is no number at all.
void set_started(EngineOnTempDir& env, std::string_view value) {
  env.engine().settings().set(kStartedReleaseSetting, engine::from_utf8(value));
}

// With the file at release 7, a started release of 7 is still accepted and 8 is refused, so only a
// strictly lower release is turned away. A stored value that is not a number refuses the code; it
// does not count as zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteRootStatement,
    ::testing::Values(
        StatementCase{"madeForThisVersion", [](auto&, auto&, auto&) {}, CodeVerdict::usable},
        StatementCase{"sameReleaseAsStarted",
                      [](auto& env, auto&, auto&) { set_started(env, "7"); }, CodeVerdict::usable},
        StatementCase{"lowerThanStarted", [](auto& env, auto&, auto&) { set_started(env, "8"); },
                      CodeVerdict::refused, "lower than release 8"},
        StatementCase{"storedReleaseDamaged",
                      [](auto& env, auto&, auto&) { set_started(env, "eight"); },
                      CodeVerdict::refused, "lower than"},
        StatementCase{
            "otherVersion",
            [](auto&, auto& publisher, auto& file) { publisher.sign_for(file, "1.1.0", 9); },
            CodeVerdict::stale, "\"1.1.0\""},
        StatementCase{
            "versionWithLineEnd",
            [](auto&, auto& publisher, auto& file) { publisher.sign_for(file, "1.2.0\n", 9); },
            CodeVerdict::stale, "\"1.2.0\\n\""},
        StatementCase{"runningVersionWithBlank",
                      [](auto& env, auto&, auto&) { env.write_resource("AppVersion", "1.2.0 "); },
                      CodeVerdict::stale},
        StatementCase{"noStatement",
                      [](auto&, auto& publisher, auto& file) {
                        // Signs with the right key but a statement in another form, so the
                        // signature verifies and the statement alone is at fault.
                        signing::sign_file(file, publisher.secret_key(), "timestamp:1\tfile:x",
                                           signature_file(file));
                      },
                      CodeVerdict::refused, "not a release statement"},
        StatementCase{"unknownKey",
                      [](auto&, auto&, auto& file) { TestPublisher("1.2.0").sign(file, 7); },
                      CodeVerdict::refused, "not among the app's keys"},
        StatementCase{"rotatedKey",
                      [](auto& env, auto& publisher, auto& file) {
                        // The second publisher has its own key. The resource lists the old key
                        // first and the new one after it, so accepting this file requires looking
                        // beyond the first key.
                        const TestPublisher next("1.2.0");
                        env.write_resource("CodeSigningKey",
                                           publisher.public_key_text() + next.public_key_text());
                        next.sign(file, 7);
                      },
                      CodeVerdict::usable},
        StatementCase{"keyResourceDamaged",
                      [](auto& env, auto& publisher, auto&) {
                        // The file is signed with the intact key at the front, and is refused all
                        // the same: one damaged line spoils the whole resource.
                        env.write_resource("CodeSigningKey", publisher.public_key_text() + "x\n");
                      },
                      CodeVerdict::refused, "CodeSigningKey"},
        StatementCase{"noSignature",
                      [](auto&, auto&, auto& file) { stdfs::remove(signature_file(file)); },
                      CodeVerdict::refused, "no signature"},
        StatementCase{"fileChanged", [](auto&, auto&, auto& file) { write_file(file, "Code"); },
                      CodeVerdict::refused, "does not verify"},
        StatementCase{"signatureTooLarge",
                      [](auto&, auto&, auto& file) {
                        // 1 << 20 is 1048576 characters, refused for the size before the content
                        // matters.
                        write_file(signature_file(file), std::string(1 << 20, 'a'));
                      },
                      CodeVerdict::refused, "too large"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Nothing recorded reads as 0. After 5, recording 3 changes nothing, and only forgetting brings
// the value back to 0.
TEST(StartedRelease, OnlyRisesAndIsSavedAtOnce) {
  EngineOnTempDir env;
  EXPECT_EQ(started_release(), 0u);
  record_started_release(5);
  record_started_release(3);
  EXPECT_EQ(started_release(), 5u);
  // Saved: a second store on the same file sees it without another save.
  engine::Log log;
  engine::Settings reread(env.home() / "settings.sqlite3", log);
  // The number is kept as decimal text, which is why the cases above can store words in its place.
  EXPECT_EQ(reread.get(kStartedReleaseSetting), engine::Text(u"5"));
  forget_started_release();
  EXPECT_EQ(started_release(), 0u);
}

}  // namespace
}  // namespace tarn::boot
