// minisign's formats, read and written here and checked against the real minisign both ways.
#include "tarn/signing/signing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tarn/signing/release_statement.h"
#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"

namespace {

namespace signing = tarn::signing;
using tarn::test_support::bytes_of;
using tarn::test_support::ProcessResult;
using tarn::test_support::read_file;
using tarn::test_support::run_process;
using tarn::test_support::TempDir;
using tarn::test_support::write_file;

// Runs a shell command line (for feeding minisign its password on standard input).
ProcessResult shell(const std::string& command) {
  return run_process({"/bin/sh", "-c", command});
}

// Keeps blanks and `$` in a path from being read by the shell. The path itself must hold no single
// quote.
std::string quoted(const std::filesystem::path& p) {
  return "'" + p.string() + "'";
}

signing::Digest digest_of(const std::filesystem::path& file) {
  const std::string bytes = read_file(file);
  return signing::digest(bytes_of(bytes));
}

// Uses EXPECT because gtest's ASSERT macros only work in functions returning void. On a failed
// parse the test is marked as failed and goes on with an empty Minisig.
signing::Minisig minisig_of(const std::filesystem::path& file) {
  std::string why;
  const auto sig = signing::parse_minisig(bytes_of(read_file(file)), &why);
  EXPECT_TRUE(sig) << file << ": " << why;
  return sig.value_or(signing::Minisig{});
}

// Like minisig_of, it records a failed parse and carries on, here with an empty list; a test that
// indexes the result checks its size or uses at().
std::vector<signing::PublicKey> keys_of(const std::string& text) {
  std::string why;
  const auto keys = signing::parse_public_keys(text, &why);
  EXPECT_TRUE(keys) << why;
  return keys.value_or(std::vector<signing::PublicKey>{});
}

// Gives each test its own directory holding a small file to sign, code.bundle, and a key pair made
// by the real minisign, m.pub and m.key.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "code.bundle", "TRN1 pretend archive bytes\n");
    // -W makes the secret key without a password, so minisign has none to ask for; run_process
    // gives it no standard input to answer from.
    const ProcessResult made =
        run_process({TARN_MINISIGN, "-G", "-W", "-p", path("m.pub"), "-s", path("m.key")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

 public:
  // Public because the damage functions, which are lambdas outside the class, call it through a
  // Minisign reference; dir_ stays out of their reach.
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 protected:
  TempDir dir_;
};

TEST_F(Minisign, WhatMinisignSignsVerifiesHere) {
  // Without -x minisign puts the signature beside the file as code.bundle.minisig, which is where
  // the next step reads it.
  const ProcessResult signed_run =
      run_process({TARN_MINISIGN, "-S", "-s", path("m.key"), "-m", path("code.bundle"), "-t",
                   R"({"app":"1.2.0","release":7})"});
  ASSERT_EQ(signed_run.exit_code, 0) << signed_run.err;
  const signing::Minisig sig = minisig_of(dir_ / "code.bundle.minisig");
  EXPECT_EQ(sig.trusted_comment, R"({"app":"1.2.0","release":7})");
  const auto keys = keys_of(read_file(dir_ / "m.pub"));
  // Fatal, because keys[0] is used below.
  ASSERT_EQ(keys.size(), 1u);
  // verify takes the file's digest, not its bytes: a prehashed minisign signature is made over the
  // BLAKE2b digest.
  EXPECT_EQ(signing::verify(sig, keys, digest_of(dir_ / "code.bundle")), signing::Verdict::ok);
  // The key id in the file's comment is the one minisign prints.
  EXPECT_NE(read_file(dir_ / "m.pub").find(signing::key_id_text(keys[0].id)), std::string::npos);
}

TEST_F(Minisign, WhatIsSignedHereMinisignVerifies) {
  // m.key has no password, so no function to ask for one is passed.
  const signing::SecretKey key = signing::read_secret_key_file(dir_ / "m.key", nullptr);
  signing::sign_file(dir_ / "code.bundle", key, R"({"app":"1.2.0","release":7})",
                     dir_ / "code.bundle.minisig");
  const ProcessResult verified =
      run_process({TARN_MINISIGN, "-V", "-p", path("m.pub"), "-m", path("code.bundle")});
  EXPECT_EQ(verified.exit_code, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find(R"(Trusted comment: {"app":"1.2.0","release":7})"), std::string::npos)
      << verified.out;
  // A key made here signs what minisign verifies with the public key file written here.
  const signing::SecretKey fresh = signing::generate_secret_key();
  write_file(dir_ / "fresh.pub", signing::public_key_file_text(fresh.public_key()));
  // The empty second argument stands for no password, which is why minisign is given -W when it
  // signs with this key.
  signing::write_new_private_file(dir_ / "fresh.key", signing::secret_key_file_text(fresh, {}));
  ProcessResult by_minisign = run_process({TARN_MINISIGN, "-S", "-W", "-s", path("fresh.key"), "-m",
                                           path("code.bundle"), "-x", path("f.minisig")});
  ASSERT_EQ(by_minisign.exit_code, 0) << by_minisign.err;
  // The -x path keeps this signature apart from the code.bundle.minisig written earlier, which
  // belongs to the other key.
  by_minisign = run_process({TARN_MINISIGN, "-V", "-p", path("fresh.pub"), "-m",
                             path("code.bundle"), "-x", path("f.minisig")});
  EXPECT_EQ(by_minisign.exit_code, 0) << by_minisign.err;
}

TEST_F(Minisign, EncryptedSecretKeysOpenWithTheirPasswordBothWays) {
  // minisign's encrypted key, its password on standard input.
  ProcessResult made = shell("printf 'pw one\\npw one\\n' | " + std::string(TARN_MINISIGN) +
                             " -G -p " + quoted(dir_ / "e.pub") + " -s " + quoted(dir_ / "e.key"));
  // The password is piped in twice because minisign asks for it again when it makes a key.
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_THROW(signing::read_secret_key_file(dir_ / "e.key", [] { return std::string("wrong"); }),
               signing::SigningError);
  const signing::SecretKey key =
      signing::read_secret_key_file(dir_ / "e.key", [] { return std::string("pw one"); });
  // Matching minisign's own public key file shows that the right key came out, not merely that
  // decryption raised no error.
  EXPECT_EQ(key.public_key(), keys_of(read_file(dir_ / "e.pub")).at(0));

  // An encrypted key written here: minisign opens it with the same password.
  signing::write_new_private_file(dir_ / "mine.key",
                                  signing::secret_key_file_text(key, std::string("pw two")));
  made = shell("printf 'pw two\\n' | " + std::string(TARN_MINISIGN) + " -S -s " +
               quoted(dir_ / "mine.key") + " -m " + quoted(dir_ / "code.bundle"));
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // mine.key holds the same key as e.key under another password, so the signature made with it
  // must verify with the unchanged e.pub.
  made = run_process({TARN_MINISIGN, "-V", "-p", path("e.pub"), "-m", path("code.bundle")});
  EXPECT_EQ(made.exit_code, 0) << made.err;
}

TEST_F(Minisign, SecretKeyFilesThatAreNotPrivateOrNotKeysAreRefused) {
  // A copy of a good key, so the 0644 mode is the only thing that can get it refused.
  write_file(dir_ / "open.key", read_file(dir_ / "m.key"));
  chmod(path("open.key").c_str(), 0644);
  write_file(dir_ / "junk.key", "untrusted comment: x\nAAAA\n");
  // With a private mode, this file can only be refused for its content. missing.key in the list
  // below is never created.
  chmod(path("junk.key").c_str(), 0600);
  for (const char* name : {"open.key", "junk.key", "missing.key"}) {
    try {
      signing::read_secret_key_file(dir_ / name, nullptr);
      // Reached only when nothing was thrown. It records the failure without leaving the loop, so
      // the other files are still tried.
      ADD_FAILURE() << name << " was accepted";
    } catch (const signing::SigningError& e) {
      // The message must name the file at fault.
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
  // A new private file never replaces one that is there.
  EXPECT_THROW(signing::write_new_private_file(dir_ / "m.key", "x"), signing::SigningError);
  // The exception alone would not show this: the file could have been emptied before the error was
  // raised.
  EXPECT_NE(read_file(dir_ / "m.key"), "x");
}

// What each damage to a signed file or its signature gives.
struct DamageCase {
  const char* name;
  // Runs after code.bundle has been signed. It gets the fixture for paths and further keys, and
  // the directory whose files it changes.
  std::function<void(Minisign&, const std::filesystem::path& dir)> damage;
  signing::Verdict verdict;
};
// Prints the case's name when gtest describes a parameter, in place of the struct's raw bytes.
void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

// Takes WithParamInterface rather than TestWithParam because Minisign already derives from
// ::testing::Test; a second Test base would make the class ambiguous.
class MinisignDamage : public Minisign, public ::testing::WithParamInterface<DamageCase> {};

// SetUp has made the key pair; the body signs the file, applies the damage, and then parses and
// verifies what is left.
TEST_P(MinisignDamage, IsCaught) {
  ASSERT_EQ(run_process({TARN_MINISIGN, "-S", "-s", path("m.key"), "-m", path("code.bundle"), "-t",
                         R"({"app":"1.2.0","release":7})"})
                .exit_code,
            0);
  GetParam().damage(*this, dir_.path());
  std::string why;
  const auto sig = signing::parse_minisig(bytes_of(read_file(dir_ / "code.bundle.minisig")), &why);
  // Each damage must leave a signature file that still parses, so that the verdict comes from
  // verify and not from the parser.
  ASSERT_TRUE(sig) << why;
  EXPECT_EQ(
      signing::verify(*sig, keys_of(read_file(dir_ / "m.pub")), digest_of(dir_ / "code.bundle")),
      GetParam().verdict);
}

// Changes the first occurrence only. Being void, it can use ASSERT, which on a missing text leaves
// this helper but not the calling test; the failure is still recorded. Without that check a damage
// that changed nothing would look like a fault in verify.
void replace_in(const std::filesystem::path& file, const std::string& from, const std::string& to) {
  std::string text = read_file(file);
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, from.size(), to);
  write_file(file, text);
}

// The first two cases change the file, so its digest no longer fits the signature. The third
// leaves the file alone and edits the trusted comment, which minisign covers with a second
// signature. The last replaces the whole signature with a valid one from a key that m.pub does not
// hold, which must give unknown_key and not bad_signature.
INSTANTIATE_TEST_SUITE_P(
    Cases, MinisignDamage,
    ::testing::Values(
        DamageCase{"fileByteChanged",
                   [](auto&, const auto& dir) { replace_in(dir / "code.bundle", "TRN1", "TRN2"); },
                   signing::Verdict::bad_signature},
        DamageCase{"fileGrown",
                   [](auto&, const auto& dir) {
                     write_file(dir / "code.bundle", read_file(dir / "code.bundle") + "x");
                   },
                   signing::Verdict::bad_signature},
        DamageCase{"trustedCommentChanged",
                   [](auto&, const auto& dir) {
                     // Release 7 becomes 9, so the comment stays well-formed JSON and only the
                     // signature over it can tell the difference.
                     replace_in(dir / "code.bundle.minisig", "\"release\":7", "\"release\":9");
                   },
                   signing::Verdict::bad_signature},
        DamageCase{"signedByAnotherKey",
                   [](auto& fixture, const auto& dir) {
                     ASSERT_EQ(run_process({TARN_MINISIGN, "-G", "-W", "-p", fixture.path("o.pub"),
                                            "-s", fixture.path("o.key")})
                                   .exit_code,
                               0);
                     // Writes over the code.bundle.minisig that the test body made with m.key.
                     ASSERT_EQ(run_process({TARN_MINISIGN, "-S", "-s", fixture.path("o.key"), "-m",
                                            (dir / "code.bundle").string()})
                                   .exit_code,
                               0);
                   },
                   signing::Verdict::unknown_key}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(MinisigParse, RefusesWhatIsNotAPrehashedSignature) {
  TempDir dir;
  write_file(dir / "f", "data");
  ASSERT_EQ(run_process({TARN_MINISIGN, "-G", "-W", "-p", (dir / "k.pub").string(), "-s",
                         (dir / "k.key").string()})
                .exit_code,
            0);
  // -l asks minisign for the legacy form, which signs the file's content itself instead of its
  // digest.
  ASSERT_EQ(run_process({TARN_MINISIGN, "-S", "-l", "-s", (dir / "k.key").string(), "-m",
                         (dir / "f").string()})
                .exit_code,
            0);
  const std::string legacy = read_file(dir / "f.minisig");
  std::string why;
  EXPECT_FALSE(signing::parse_minisig(bytes_of(legacy), &why));
  // The reason has to speak of the missing prehashing, so a refusal over some other part of the
  // file does not pass.
  EXPECT_NE(why.find("prehashed"), std::string::npos) << why;

  // Signs the same file again without -l, replacing the legacy f.minisig.
  ASSERT_EQ(
      run_process({TARN_MINISIGN, "-S", "-s", (dir / "k.key").string(), "-m", (dir / "f").string()})
          .exit_code,
      0);
  const std::string good = read_file(dir / "f.minisig");
  // The cases below are cut from this text, so it has to be accepted first for their refusals to
  // mean anything.
  ASSERT_TRUE(signing::parse_minisig(bytes_of(good)));
  // Offset of the second line, the one with the encoded signature; a case below puts "!!!!", which
  // is not base64, in its place.
  const std::size_t line2 = good.find('\n') + 1;
  // In turn: nothing at all, a line too few, a line too many, a wrong start to the first line, a
  // signature line that does not decode, one byte over the size limit, and a zero byte inside the
  // first line.
  const std::string cases[] = {
      "",
      good.substr(0, good.rfind('\n', good.size() - 2) + 1),  // three lines
      good + "a fifth line\n",
      "untrusted: x" + good.substr(good.find('\n')),
      good.substr(0, line2) + "!!!!" + good.substr(good.find('\n', line2)),
      std::string(signing::kMaxSignatureFileBytes + 1, 'a'),
      good.substr(0, 10) + std::string(1, '\0') + good.substr(10),
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(signing::parse_minisig(bytes_of(text))) << text;
  }
  // Windows line ends are read like minisign reads them.
  std::string crlf;
  // Puts a carriage return before every line feed and leaves all other bytes as they are.
  for (char c : good) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_TRUE(signing::parse_minisig(bytes_of(crlf)));
}

TEST(PublicKeys, FilesKeyLinesAndSeveralKeysForRotation) {
  const signing::PublicKey a = signing::generate_secret_key().public_key();
  const signing::PublicKey b = signing::generate_secret_key().public_key();
  using Keys = std::vector<signing::PublicKey>;
  const struct {
    std::string text;
    // std::nullopt means the whole text is refused. One bad line is enough: a good key followed by
    // "not a key" gives no keys at all, not a list of one.
    std::optional<Keys> keys;
  } cases[] = {
      {signing::public_key_file_text(a), Keys{a}},
      {signing::public_key_line(a), Keys{a}},
      {"  " + signing::public_key_line(a) + "\r\n\n", Keys{a}},
      {signing::public_key_file_text(a) + signing::public_key_file_text(b), Keys{a, b}},
      {signing::public_key_line(a) + "\n" + signing::public_key_line(b) + "\n", Keys{a, b}},
      {"", std::nullopt},
      {"untrusted comment: only a comment\n", std::nullopt},
      {signing::public_key_line(a) + "\nnot a key\n", std::nullopt},
      // 64 hexadecimal digits, the old form, are not a minisign key.
      {std::string(64, 'a'), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(signing::parse_public_keys(c.text), c.keys) << c.text;
  }
}

TEST(PublicKeys, ASignatureCountsWhenAnyKeyNamesItsId) {
  const signing::SecretKey old_key = signing::generate_secret_key();
  const signing::SecretKey new_key = signing::generate_secret_key();
  const signing::Digest d = signing::digest(bytes_of("code"));
  // The list as it stands during a change of keys: signatures by the old key and by the new one
  // must both verify against it.
  const std::vector<signing::PublicKey> both = {old_key.public_key(), new_key.public_key()};
  for (const signing::SecretKey* key : {&old_key, &new_key}) {
    const std::string text = signing::sign(d, *key, "{}");
    const auto sig = signing::parse_minisig(bytes_of(text));
    ASSERT_TRUE(sig);
    EXPECT_EQ(signing::verify(*sig, both, d), signing::Verdict::ok);
  }
  // A key that reuses another's id but is not the signer does not make it verify.
  signing::PublicKey impostor = signing::generate_secret_key().public_key();
  // With the id copied, verify does find a key to try and the signature check itself fails. That
  // is why the verdict is bad_signature and not unknown_key.
  impostor.id = new_key.id;
  const auto sig = signing::parse_minisig(bytes_of(signing::sign(d, new_key, "{}")));
  EXPECT_EQ(signing::verify(*sig, std::vector{impostor}, d), signing::Verdict::bad_signature);
  // The trusted comment is a single line of the signature file, so a line feed in it would break
  // the format.
  EXPECT_THROW(signing::sign(d, new_key, "two\nlines"), signing::SigningError);
}

TEST(SigningFiles, DigestOfAFileTellsItsProgressUpToTheWhole) {
  TempDir dir;
  const std::string content(300000, 'p');  // several reads
  write_file(dir / "big", content);
  const int fd = open((dir / "big").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::vector<double> seen;
  // Collects each reported fraction so that their order and the last value can be checked
  // afterwards.
  const signing::Digest digest =
      signing::digest_file(fd, [&seen](double done) { seen.push_back(done); });
  // The descriptor belongs to the caller, which closes it once the digest is made.
  close(fd);
  EXPECT_EQ(digest, signing::digest(bytes_of(content)));
  // More than one report shows that progress is told along the way and not just at the end.
  ASSERT_GT(seen.size(), 1u);
  // Equal neighbours are allowed; a fraction that goes back is not.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
}

}  // namespace
