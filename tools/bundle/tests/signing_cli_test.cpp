// tarn-bundle keygen, sign and verify, run as a program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"

namespace {

using tarn::test_support::ProcessResult;
using tarn::test_support::read_file;
using tarn::test_support::run_process;
using tarn::test_support::TempDir;
using tarn::test_support::write_file;

ProcessResult tool(std::vector<std::string> args) {
  args.insert(args.begin(), TARN_BUNDLE_EXE);
  return run_process(args);
}

class SigningCli : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessResult made = tool(
        {"keygen", "--secret-key", path("publisher.key"), "--public-key", path("publisher.pub")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    public_hex_ = made.out.substr(0, made.out.find('\n'));
    write_file(dir_ / "code.bundle", "TRN1 pretend archive bytes");
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  TempDir dir_;
  std::string public_hex_;
};

TEST_F(SigningCli, KeygenKeepsTheSecretPrivateAndPrintsOnlyThePublicKey) {
  ASSERT_EQ(public_hex_.size(), 64u);
  // The public key file holds exactly the digits, ready to be the key resource.
  EXPECT_EQ(read_file(dir_ / "publisher.pub"), public_hex_);
  struct stat st {};
  ASSERT_EQ(stat(path("publisher.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second keygen never replaces an existing secret key.
  const std::string before = read_file(dir_ / "publisher.key");
  ProcessResult again = tool({"keygen", "--secret-key", path("publisher.key")});
  EXPECT_NE(again.exit_code, 0);
  EXPECT_NE(again.err.find("publisher.key"), std::string::npos);
  EXPECT_EQ(read_file(dir_ / "publisher.key"), before);
}

TEST_F(SigningCli, SignThenVerifyAndTamperingIsCaught) {
  ASSERT_EQ(tool({"sign", path("code.bundle"), "--secret-key", path("publisher.key")}).exit_code,
            0);
  EXPECT_EQ(read_file(dir_ / "code.bundle.sig").size(), 64u);
  EXPECT_EQ(tool({"verify", path("code.bundle"), "--public-key", public_hex_}).exit_code, 0);
  EXPECT_EQ(
      tool({"verify", path("code.bundle"), "--public-key-file", path("publisher.pub")}).exit_code,
      0);

  write_file(dir_ / "code.bundle", "TRN1 pretend archive bytez");
  ProcessResult tampered = tool({"verify", path("code.bundle"), "--public-key", public_hex_});
  EXPECT_EQ(tampered.exit_code, 1);
  EXPECT_NE(tampered.out.find("does NOT verify"), std::string::npos);
}

TEST_F(SigningCli, VerifyRefusesMissingSignaturesAndMalformedKeys) {
  ProcessResult unsigned_file = tool({"verify", path("code.bundle"), "--public-key", public_hex_});
  EXPECT_EQ(unsigned_file.exit_code, 1);
  EXPECT_NE(unsigned_file.out.find("no signature"), std::string::npos);

  for (const std::string& bad : {public_hex_.substr(1), public_hex_ + "0", std::string("zz")}) {
    ProcessResult r = tool({"verify", path("code.bundle"), "--public-key", bad});
    EXPECT_EQ(r.exit_code, 1) << bad;
    EXPECT_NE(r.err.find("64 hexadecimal digits"), std::string::npos) << r.err;
  }
  ProcessResult no_key = tool({"verify", path("code.bundle")});
  EXPECT_NE(no_key.exit_code, 0);
}

TEST_F(SigningCli, SignNeedsAPrivateKeyFile) {
  ASSERT_EQ(chmod(path("publisher.key").c_str(), 0644), 0);
  ProcessResult r = tool({"sign", path("code.bundle"), "--secret-key", path("publisher.key")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("readable by others"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "code.bundle.sig"));
}

}  // namespace
