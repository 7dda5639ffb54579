// tarn-bundle keygen, sign and verify, run as a program, against the real minisign both ways.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"
#include "tarn/test_support/text.h"
#include "tarn_bundle_process.h"

namespace {

using tarn::bundle_tests::tarn_bundle;
using tarn::test_support::contains;
using tarn::test_support::ProcessResult;
using tarn::test_support::read_file;
using tarn::test_support::run_process;
using tarn::test_support::run_process_with_terminal_stderr;
using tarn::test_support::run_program;
using tarn::test_support::TempDir;
using tarn::test_support::write_file;

ProcessResult minisign(std::vector<std::string> args) {
  return run_program(TARN_MINISIGN, std::move(args));
}

// A shell command line, for feeding minisign a password on its standard input.
ProcessResult shell(const std::string& command) {
  // The shell parses the whole string, so the caller has to quote paths and JSON itself.
  return run_process({"/bin/sh", "-c", command});
}

class SigningCli : public ::testing::Test {
 protected:
  // Runs before each test, so every one starts with a fresh unencrypted key pair and an unsigned
  // file. If the ASSERT fails, GoogleTest skips the test's body, which could do nothing without
  // the keys.
  void SetUp() override {
    ProcessResult made =
        tarn_bundle({"keygen", "--unencrypted", "--secret-key", path("publisher.key"),
                     "--public-key", path("publisher.pub")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    made_out_ = made.out;
    // The content is no real bundle. The signature that sign makes for it covers the whole file,
    // which is why minisign can check code.bundle directly in the tests below.
    write_file(dir_ / "code.bundle", "TRN1 pretend archive bytes");
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // The release is passed as text, so a test can give the exact digits of a value at the limit.
  ProcessResult sign_release(const std::string& app, const std::string& release) {
    return tarn_bundle({"sign", path("code.bundle"), "--secret-key", path("publisher.key"),
                        "--app-version", app, "--release", release});
  }

  TempDir dir_;
  // What keygen printed in SetUp, kept so that a test can check it without making another pair.
  std::string made_out_;
};

TEST_F(SigningCli, KeygenKeepsTheSecretPrivateAndPrintsOnlyThePublicKey) {
  const std::string pub = read_file(dir_ / "publisher.pub");
  EXPECT_TRUE(pub.starts_with("untrusted comment: minisign public key ")) << pub;
  // What is printed is the public key's line, never the secret.
  const std::string key_line = pub.substr(pub.find('\n') + 1);
  EXPECT_TRUE(contains(made_out_, key_line)) << made_out_;
  const std::string secret = read_file(dir_ / "publisher.key");
  // Skips the comment line and looks for the first 40 characters of the key line, so printing even
  // the start of the secret would be noticed.
  EXPECT_FALSE(contains(made_out_, secret.substr(secret.find('\n') + 1, 40)));
  struct stat st {};
  ASSERT_EQ(stat(path("publisher.key").c_str(), &st), 0);
  // The mask drops the file type bits. What remains must be read and write for the owner and
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second keygen never replaces an existing secret key.
  ProcessResult again =
      tarn_bundle({"keygen", "--unencrypted", "--secret-key", path("publisher.key")});
  EXPECT_NE(again.exit_code, 0);
  // Nor an existing public key file, and then no new secret key is left behind.
  ProcessResult over_public =
      tarn_bundle({"keygen", "--unencrypted", "--secret-key", path("other.key"), "--public-key",
                   path("publisher.pub")});
  EXPECT_EQ(over_public.exit_code, 1);
  EXPECT_TRUE(contains(over_public.err, "publisher.pub")) << over_public.err;
  EXPECT_EQ(read_file(dir_ / "publisher.pub"), pub);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "other.key"));
  EXPECT_TRUE(contains(again.err, "publisher.key")) << again.err;
  EXPECT_EQ(read_file(dir_ / "publisher.key"), secret);
  // Without a terminal, a password must come from a file (or the key goes unencrypted).
  ProcessResult no_password = tarn_bundle({"keygen", "--secret-key", path("other.key")});
  EXPECT_NE(no_password.exit_code, 0);
  EXPECT_TRUE(contains(no_password.err, "--password-file")) << no_password.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "other.key"));
}

TEST_F(SigningCli, WhatTarnBundleSignsMinisignVerifiesWithTheStatement) {
  const ProcessResult signed_run = sign_release("1.2.0", "7");
  ASSERT_EQ(signed_run.exit_code, 0) << signed_run.err;
  // No signature is named: minisign takes code.bundle.minisig, so tarn-bundle has to write to that
  // name by default.
  const ProcessResult verified =
      minisign({"-V", "-p", path("publisher.pub"), "-m", path("code.bundle")});
  EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
  EXPECT_TRUE(contains(verified.out, R"(Trusted comment: {"app":"1.2.0","release":7})"))
      << verified.out;

  // tarn-bundle verify agrees, and says what the statement is.
  ProcessResult ours =
      tarn_bundle({"verify", path("code.bundle"), "--public-key-file", path("publisher.pub")});
  EXPECT_EQ(ours.exit_code, 0) << ours.err;
  EXPECT_TRUE(contains(ours.out, "release 7 for app version \"1.2.0\"")) << ours.out;

  // Line ends in the app version are carried exactly, escaped in the JSON.
  ASSERT_EQ(sign_release("1.2.0\n", "9007199254740992").exit_code, 0);
  EXPECT_TRUE(contains(read_file(dir_ / "code.bundle.minisig"),
                       R"(trusted comment: {"app":"1.2.0\n","release":9007199254740992})"));

  // One letter changes and the length stays the same, so the content alone makes both programs
  // reject the file.
  write_file(dir_ / "code.bundle", "TRN1 pretend archive bytez");
  ProcessResult tampered =
      tarn_bundle({"verify", path("code.bundle"), "--public-key-file", path("publisher.pub")});
  EXPECT_EQ(tampered.exit_code, 1);
  EXPECT_TRUE(contains(tampered.out, "does NOT verify")) << tampered.out;
  EXPECT_NE(minisign({"-V", "-p", path("publisher.pub"), "-m", path("code.bundle")}).exit_code, 0);
}

// Names a plain write accepts are signed too, and leftovers of a killed signer (the old
// "<file>.tmp-<pid>" names, or a temporary of the writer's own kind) never stand in the way.
TEST_F(SigningCli, LongNamesAndLeftoverTemporaryFilesDoNotStopSigning) {
  // The last length is the limit: 247 plus the 8 characters of ".minisig" makes 255, the longest
  // file name common file systems take. A temporary name made by adding to the signature's name
  // would not fit there.
  for (const std::size_t length : {std::size_t{20}, std::size_t{230}, std::size_t{247}}) {
    const std::string name(length, 'c');  // plus ".minisig": 255 bytes at most
    write_file(dir_ / name, "TRN1 pretend archive bytes");
    for (const std::string& leftover :
         {name + ".minisig.tmp-" + std::to_string(::getpid()), std::string(".tmp-000000000000")}) {
      // At length 247 the first leftover would be longer than 255 and could not be created, so it
      // is left out. The second has 17 characters and is written for every length.
      if (leftover.size() <= 255) write_file(dir_ / leftover, "left by a killed signer");
    }
    const ProcessResult signed_run =
        tarn_bundle({"sign", path(name), "--secret-key", path("publisher.key"), "--app-version",
                     "1", "--release", "1"});
    ASSERT_EQ(signed_run.exit_code, 0) << length << ": " << signed_run.err;
    const ProcessResult verified =
        tarn_bundle({"verify", path(name), "--public-key-file", path("publisher.pub")});
    EXPECT_EQ(verified.exit_code, 0) << length << ": " << verified.out << verified.err;
  }
}

TEST_F(SigningCli, WhatMinisignSignsTarnBundleVerifies) {
  // The pair is made by minisign itself, with -W for no password, so both its key format and its
  // signature format are put to tarn-bundle.
  ASSERT_EQ(minisign({"-G", "-W", "-p", path("m.pub"), "-s", path("m.key")}).exit_code, 0);
  ASSERT_EQ(minisign({"-S", "-s", path("m.key"), "-m", path("code.bundle"), "-t",
                      R"({"app":"1.2.0","release":3})"})
                .exit_code,
            0);
  // Several keys for rotation: the old publisher's and minisign's.
  write_file(dir_ / "keys.pub", read_file(dir_ / "publisher.pub") + read_file(dir_ / "m.pub"));
  ProcessResult ours =
      tarn_bundle({"verify", path("code.bundle"), "--public-key-file", path("keys.pub")});
  EXPECT_EQ(ours.exit_code, 0) << ours.out << ours.err;
  EXPECT_TRUE(contains(ours.out, "release 3")) << ours.out;
  // With only the other key it is not ours.
  ProcessResult other =
      tarn_bundle({"verify", path("code.bundle"), "--public-key-file", path("publisher.pub")});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_TRUE(contains(other.out, "none of the given keys")) << other.out;
  // And minisign signs with tarn-bundle's key file.
  // (with a release statement: without one, verify exits 1 as the player would refuse it)
  ASSERT_EQ(minisign({"-S", "-W", "-s", path("publisher.key"), "-m", path("code.bundle"), "-x",
                      path("b.minisig"), "-t", R"({"app":"1","release":1})"})
                .exit_code,
            0);
  EXPECT_EQ(tarn_bundle({"verify", path("code.bundle"), "--public-key-file", path("publisher.pub"),
                         "--signature", path("b.minisig")})
                .exit_code,
            0);
}

TEST_F(SigningCli, EncryptedKeysTakeTheirPasswordFromAFile) {
  // The line end in the file is not part of the password: minisign, which reads a line from its
  // input, opens the key with the same words.
  write_file(dir_ / "password", "correct horse\n");
  ASSERT_EQ(tarn_bundle({"keygen", "--password-file", path("password"), "--secret-key",
                         path("e.key"), "--public-key", path("e.pub")})
                .exit_code,
            0);
  // minisign opens it with the same password.
  ProcessResult by_minisign =
      shell("printf 'correct horse\\n' | '" + std::string(TARN_MINISIGN) + "' -S -s '" +
            path("e.key") + "' -m '" + path("code.bundle") + "' -x '" + path("m.minisig") +
            "' -t '{\"app\":\"1\",\"release\":1}'");
  ASSERT_EQ(by_minisign.exit_code, 0) << by_minisign.err;
  EXPECT_EQ(tarn_bundle({"verify", path("code.bundle"), "--public-key-file", path("e.pub"),
                         "--signature", path("m.minisig")})
                .exit_code,
            0);

  // The other direction: tarn-bundle opens the encrypted key itself and minisign checks the result
  // against e.pub.
  ProcessResult signed_run =
      tarn_bundle({"sign", path("code.bundle"), "--secret-key", path("e.key"), "--password-file",
                   path("password"), "--app-version", "1", "--release", "1"});
  ASSERT_EQ(signed_run.exit_code, 0) << signed_run.err;
  EXPECT_EQ(minisign({"-V", "-p", path("e.pub"), "-m", path("code.bundle")}).exit_code, 0);

  write_file(dir_ / "wrong", "wrong horse\n");
  // The signature gets a path of its own, because code.bundle.minisig already exists from the
  // signing above and could not show whether this run wrote anything.
  ProcessResult wrong = tarn_bundle({"sign", path("code.bundle"), "--secret-key", path("e.key"),
                                     "--password-file", path("wrong"), "--app-version", "1",
                                     "--release", "2", "--signature", path("w.minisig")});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_TRUE(contains(wrong.err, "wrong password")) << wrong.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "w.minisig"));
}

TEST_F(SigningCli, RefusalsSayWhyAndWriteNothing) {
  // The second member is a piece of the message that points to the cause. The first row asks for
  // 2^53 + 1, one above the highest release, and the message must give the limit. The last row
  // needs the sign rows before it to have written nothing, because verify must report
  // code.bundle.minisig as the file it misses.
  const struct {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{"sign", path("code.bundle"), "--secret-key", path("publisher.key"), "--app-version", "1",
        "--release", "9007199254740993"},
       "9007199254740992"},
      {{"sign", path("code.bundle"), "--secret-key", path("publisher.key"), "--app-version", "1",
        "--release", "-1"},
       "--release"},
      {{"sign", path("code.bundle"), "--secret-key", path("publisher.key"), "--release", "1"},
       "--app-version"},
      {{"sign", path("missing"), "--secret-key", path("publisher.key"), "--app-version", "1",
        "--release", "1"},
       "missing"},
      {{"verify", path("code.bundle"), "--public-key", "not a key"}, "not a minisign public key"},
      {{"verify", path("code.bundle"), "--public-key-file", path("publisher.pub")},
       "code.bundle.minisig"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = tarn_bundle(c.args);
    EXPECT_NE(r.exit_code, 0) << c.args[1];
    EXPECT_TRUE(contains(r.err, c.why)) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "code.bundle.minisig"));

  // The same command signs in other tests with the mode keygen sets. Here the file can be read by
  // group and others, and that alone makes sign refuse it.
  ASSERT_EQ(chmod(path("publisher.key").c_str(), 0644), 0);
  ProcessResult r = sign_release("1", "1");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "can be read by others")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "code.bundle.minisig"));
}

// scrypt takes seconds: on a terminal, each command that runs it says so while it runs, and
// the line is gone afterwards; through a pipe nothing of it is written.
TEST_F(SigningCli, ScryptShowsAWaitLineOnATerminalOnly) {
  write_file(dir_ / "password", "correct horse\n");
  const std::string exe = TARN_BUNDLE_EXE;
  struct Step {
    const char* name;
    std::vector<std::string> args;
    const char* shown;
  };
  // The order matters: keygen makes the encrypted e.key that the two steps after it open.
  const Step steps[] = {
      {"keygen",
       {"keygen", "--password-file", path("password"), "--secret-key", path("e.key")},
       "keygen: sealing the secret key with its password (scrypt)..."},
      {"sign",
       {"sign", path("code.bundle"), "--secret-key", path("e.key"), "--password-file",
        path("password"), "--app-version", "1", "--release", "1"},
       "sign: opening the secret key with its password (scrypt)..."},
      {"pack-code",
       {"pack-code", path("p.bundle"), std::string(TARN_CODE_SET_DIR) + "/Spool.dll",
        "--secret-key", path("e.key"), "--password-file", path("password"), "--app-version", "1",
        "--release", "1"},
       "pack-code: opening the secret key with its password (scrypt)..."},
  };
  for (const Step& step : steps) {
    std::vector<std::string> argv = step.args;
    argv.insert(argv.begin(), exe);
    // Standard error is a terminal in this run and a pipe in the one below, with the same
    // arguments, so any difference in the output comes from that.
    const ProcessResult shown = run_process_with_terminal_stderr(argv);
    ASSERT_EQ(shown.exit_code, 0) << step.name << ": " << shown.err;
    EXPECT_TRUE(contains(shown.err, step.shown)) << step.name << ": " << shown.err;
    // Cleared at its end: the last thing on the terminal is the erase of that line.
    EXPECT_TRUE(shown.err.ends_with("\r\033[K")) << step.name << ": " << shown.err;

    // keygen does not replace an existing secret key, so the piped run would fail if the first
    // one's key were still there. The key from the piped run is the one the later steps use.
    if (std::string(step.name) == "keygen") std::filesystem::remove(dir_ / "e.key");
    const ProcessResult piped = run_process(argv);
    ASSERT_EQ(piped.exit_code, 0) << step.name << ": " << piped.err;
    EXPECT_FALSE(contains(piped.err, "scrypt")) << step.name << ": " << piped.err;
  }
  // An unencrypted key runs no scrypt and shows nothing.
  const ProcessResult plain = run_process_with_terminal_stderr(
      {exe, "sign", path("code.bundle"), "--secret-key", path("publisher.key"), "--app-version",
       "1", "--release", "2"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_FALSE(contains(plain.err, "scrypt")) << plain.err;
}

// A public key given where the secret key goes is named for what it is, whatever its mode.
TEST_F(SigningCli, APublicKeyGivenAsTheSecretKeyIsCalledOne) {
  ASSERT_EQ(chmod(path("publisher.pub").c_str(), 0644), 0);
  // The same public key is tried with both modes. At 0644 the check on who can read the file could
  // answer first, and at 0600 the parser could, but neither message would tell the user that it is
  // the wrong file.
  write_file(dir_ / "private.pub", read_file(dir_ / "publisher.pub"));
  ASSERT_EQ(chmod(path("private.pub").c_str(), 0600), 0);
  for (const std::string& key : {path("publisher.pub"), path("private.pub")}) {
    // Two keys and two commands make four runs, so sign and pack-code must both recognise the
    // mistake.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"sign", path("code.bundle"), "--secret-key", key,
                                   "--app-version", "1", "--release", "1"},
          std::vector<std::string>{"pack-code", path("p.bundle"),
                                   std::string(TARN_CODE_SET_DIR) + "/Spool.dll", "--secret-key",
                                   key, "--app-version", "1", "--release", "1"}}) {
      const ProcessResult r = tarn_bundle(args);
      EXPECT_EQ(r.exit_code, 1) << args[0] << " " << key;
      EXPECT_TRUE(contains(r.err, key + " is a public key")) << args[0] << ": " << r.err;
      // Advice to change the mode would mislead here, as would a complaint about the file's second
      // line: a public key stays the wrong file either way.
      EXPECT_FALSE(contains(r.err, "chmod")) << args[0] << ": " << r.err;
      EXPECT_FALSE(contains(r.err, "line 2")) << args[0] << ": " << r.err;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "code.bundle.minisig"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "p.bundle"));
}

// verify judges a signature that verifies as the player would: the release statement, then
// (when told) the app version and the highest release started.
struct VerifyCase {
  const char* name;
  // The trusted comment, signed by minisign with the publisher's key.
  const char* comment;
  // Added to the end of the verify command. An empty list leaves the release statement itself as
  // the thing to judge.
  std::vector<std::string> flags;
  int exit_code;
  const char* why;  // in standard error; "" when nothing is said
};

std::ostream& operator<<(std::ostream& out, const VerifyCase& c) {
  return out << c.name;
}

// SetUp from SigningCli supplies the key pair and the file for each case, and GetParam supplies
// the row.
class VerifyJudgesAsThePlayer : public SigningCli,
                                public ::testing::WithParamInterface<VerifyCase> {};

TEST_P(VerifyJudgesAsThePlayer, ExitsOneWhenThePlayerWouldNotRunIt) {
  const VerifyCase& c = GetParam();
  // minisign signs here because it takes any text as the trusted comment, so a case can have a
  // good signature over something that is no release statement.
  ASSERT_EQ(minisign({"-S", "-W", "-s", path("publisher.key"), "-m", path("code.bundle"), "-t",
                      c.comment})
                .exit_code,
            0);
  std::vector<std::string> args = {"verify", path("code.bundle"), "--public-key-file",
                                   path("publisher.pub")};
  args.insert(args.end(), c.flags.begin(), c.flags.end());
  const ProcessResult r = tarn_bundle(args);
  // The verdict on the signature goes to standard output and the player's objection to standard
  // error, so a run can say that the signature verifies and still exit with 1.
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  // The signature itself verifies in every case, and says so.
  EXPECT_TRUE(contains(r.out, "signature verifies")) << r.out;
  // An empty why is a demand, not a gap: standard error must then be empty too.
  if (*c.why == '\0') {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_TRUE(contains(r.err, c.why)) << r.err;
  }
}

// The signed release is 3: a minimum of 3 passes and a minimum of 4 does not, so an equal release
// is accepted. Versions are compared exactly, and "1.2.0" with a line end after it is another
// version. The last case shows that the minimum is also judged when no app version is given.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyJudgesAsThePlayer,
    ::testing::Values(
        VerifyCase{"NoStatementNoFlags", "made by hand", {}, 1, "not a release statement"},
        VerifyCase{"NoStatementRightVersion",
                   "made by hand",
                   {"--app-version", "1.2.0"},
                   1,
                   "not a release statement"},
        VerifyCase{"StatementNoFlags", R"({"app":"1.2.0","release":3})", {}, 0, ""},
        VerifyCase{
            "RightVersion", R"({"app":"1.2.0","release":3})", {"--app-version", "1.2.0"}, 0, ""},
        VerifyCase{"OtherVersion",
                   R"({"app":"1.2.0","release":3})",
                   {"--app-version", "1.3.0"},
                   1,
                   "signed for app version \"1.2.0\", and a player of app version \"1.3.0\""},
        VerifyCase{"VersionWithALineEnd",
                   R"({"app":"1.2.0","release":3})",
                   {"--app-version", "1.2.0\n"},
                   1,
                   "stale"},
        VerifyCase{"SameRelease",
                   R"({"app":"1.2.0","release":3})",
                   {"--app-version", "1.2.0", "--release-at-least", "3"},
                   0,
                   ""},
        VerifyCase{"LowerRelease",
                   R"({"app":"1.2.0","release":3})",
                   {"--app-version", "1.2.0", "--release-at-least", "4"},
                   1,
                   "release 3 is lower than release 4"},
        VerifyCase{"LowerReleaseAnyVersion",
                   R"({"app":"1.2.0","release":3})",
                   {"--release-at-least", "4"},
                   1,
                   "lower"}),
    [](const ::testing::TestParamInfo<VerifyCase>& each) { return std::string(each.param.name); });

TEST_F(SigningCli, VerifyTakesTheAppVersionFromAFile) {
  ASSERT_EQ(sign_release("1.2.0", "5").exit_code, 0);
  // Written without a line end, so the file holds exactly the version that was signed.
  write_file(dir_ / "AppVersion.txt", "1.2.0");
  write_file(dir_ / "Other.txt", "2.0");
  // Ends with the option that takes a path, so whatever is pushed onto a copy next becomes its
  // value.
  const std::vector<std::string> base = {"verify", path("code.bundle"), "--public-key-file",
                                         path("publisher.pub"), "--app-version-file"};
  std::vector<std::string> same = base;
  same.push_back(path("AppVersion.txt"));
  EXPECT_EQ(tarn_bundle(same).exit_code, 0);
  std::vector<std::string> other = base;
  other.push_back(path("Other.txt"));
  const ProcessResult r = tarn_bundle(other);
  EXPECT_EQ(r.exit_code, 1);
  // The message quotes the version read from the file, which shows that its content was compared
  // and not its path.
  EXPECT_TRUE(contains(r.err, "\"2.0\"")) << r.err;
}

}  // namespace
