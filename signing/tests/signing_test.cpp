#include "tarn/signing/signing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "tarn/test_support/temp_dir.h"

namespace tarn::signing {
namespace {

using test_support::TempDir;
using test_support::write_file;

struct OpenFile {
  explicit OpenFile(const std::filesystem::path& p) : fd(open(p.c_str(), O_RDONLY)) {}
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

std::string sample_content(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

TEST(Signing, SignatureOverWholeFileVerifiesAndAnyFlippedByteFails) {
  TempDir dir;
  // Larger than one read chunk, so the stream is hashed in several pieces.
  const std::string content = sample_content(200'000);
  write_file(dir / "code.bundle", content);
  auto keys = generate_key_pair();
  Signature signature{};
  {
    OpenFile f(dir / "code.bundle");
    signature = sign(f.fd, keys.secret_key);
    EXPECT_TRUE(verify(f.fd, signature, keys.public_key));
  }
  for (std::size_t at : {std::size_t{0}, std::size_t{3}, std::size_t{65'536}, content.size() - 1}) {
    std::string damaged = content;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
    write_file(dir / "damaged.bundle", damaged);
    OpenFile f(dir / "damaged.bundle");
    EXPECT_FALSE(verify(f.fd, signature, keys.public_key)) << "byte " << at;
  }
  // A byte appended or removed at the end is a different file too.
  write_file(dir / "longer.bundle", content + "x");
  OpenFile longer(dir / "longer.bundle");
  EXPECT_FALSE(verify(longer.fd, signature, keys.public_key));
}

TEST(Signing, FlippedSignatureOrOtherKeyFails) {
  TempDir dir;
  write_file(dir / "f", "payload");
  auto keys = generate_key_pair();
  auto other = generate_key_pair();
  OpenFile f(dir / "f");
  auto signature = sign(f.fd, keys.secret_key);
  for (std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{63}}) {
    auto flipped = signature;
    flipped[at] ^= 0x80;
    EXPECT_FALSE(verify(f.fd, flipped, keys.public_key)) << "signature byte " << at;
  }
  EXPECT_FALSE(verify(f.fd, signature, other.public_key));
  auto by_other = sign(f.fd, other.secret_key);
  EXPECT_FALSE(verify(f.fd, by_other, keys.public_key));
}

TEST(Signing, VerifyReadsFromTheStartWhateverTheDescriptorPosition) {
  TempDir dir;
  write_file(dir / "f", "0123456789");
  auto keys = generate_key_pair();
  OpenFile f(dir / "f");
  auto signature = sign(f.fd, keys.secret_key);
  ASSERT_EQ(lseek(f.fd, 7, SEEK_SET), 7);
  EXPECT_TRUE(verify(f.fd, signature, keys.public_key));
  EXPECT_EQ(lseek(f.fd, 0, SEEK_CUR), 7);
}

TEST(Signing, EmptyFileCanBeSigned) {
  TempDir dir;
  write_file(dir / "empty", "");
  auto keys = generate_key_pair();
  OpenFile f(dir / "empty");
  EXPECT_TRUE(verify(f.fd, sign(f.fd, keys.secret_key), keys.public_key));
}

TEST(Signing, PublicKeyTextMustBeExactly64HexDigits) {
  const std::string good = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {good, true},
      {good.substr(1), false},            // 63 digits
      {good + "0", false},                // 65 digits
      {good + "\n", false},               // a line end is not trimmed away
      {" " + good.substr(1), false},      // a blank in place of a digit
      {good.substr(0, 63) + "g", false},  // not a hexadecimal digit
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_public_key(std::string_view(c.text)).has_value(), c.valid) << c.text;
    std::u16string wide(c.text.begin(), c.text.end());
    EXPECT_EQ(parse_public_key(std::u16string_view(wide)).has_value(), c.valid) << c.text;
  }
  // A full-width digit must not pass as its ASCII look-alike.
  std::u16string wide_digit(good.begin(), good.end());
  wide_digit[0] = u'\uFF10';
  EXPECT_FALSE(parse_public_key(std::u16string_view(wide_digit)).has_value());

  auto keys = generate_key_pair();
  auto round = parse_public_key(std::string_view(to_hex(keys.public_key)));
  ASSERT_TRUE(round.has_value());
  EXPECT_EQ(*round, keys.public_key);
}

TEST(Signing, SignatureFileRoundTripAndRejectsWrongSizes) {
  TempDir dir;
  Signature signature{};
  signature.fill(0x5a);
  write_signature_file(dir / "a.sig", signature);
  auto back = read_signature_file(dir / "a.sig");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, signature);

  EXPECT_FALSE(read_signature_file(dir / "missing.sig").has_value());
  write_file(dir / "short.sig", std::string(63, 'x'));
  EXPECT_FALSE(read_signature_file(dir / "short.sig").has_value());
  write_file(dir / "long.sig", std::string(65, 'x'));
  EXPECT_FALSE(read_signature_file(dir / "long.sig").has_value());
  std::filesystem::create_directory(dir / "dir.sig");
  EXPECT_FALSE(read_signature_file(dir / "dir.sig").has_value());
}

TEST(Signing, SignatureOverAFileVerifiesOverTheSameBytesInMemory) {
  TempDir dir;
  // Over two read chunks, so both forms hash in several pieces.
  const std::string content = sample_content(150'000);
  write_file(dir / "Module.dll", content);
  auto keys = generate_key_pair();
  OpenFile f(dir / "Module.dll");
  const Signature signature = sign(f.fd, keys.secret_key);

  std::vector<std::byte> bytes(content.size());
  std::memcpy(bytes.data(), content.data(), content.size());
  EXPECT_TRUE(verify(bytes, signature, keys.public_key));
  for (std::size_t at : {std::size_t{0}, std::size_t{65'536}, bytes.size() - 1}) {
    auto damaged = bytes;
    damaged[at] ^= std::byte{0x01};
    EXPECT_FALSE(verify(damaged, signature, keys.public_key)) << "byte " << at;
  }
  EXPECT_FALSE(verify(std::span(bytes).first(bytes.size() - 1), signature, keys.public_key));
  EXPECT_FALSE(verify(bytes, signature, generate_key_pair().public_key));

  // The empty file's signature verifies over no bytes.
  write_file(dir / "empty", "");
  OpenFile empty(dir / "empty");
  EXPECT_TRUE(
      verify(std::span<const std::byte>(), sign(empty.fd, keys.secret_key), keys.public_key));
}

TEST(Signing, ParsedSignatureIsExactly64Bytes) {
  std::vector<std::byte> bytes(kSignatureBytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i);
  auto parsed = parse_signature(bytes);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)[0], 0);
  EXPECT_EQ((*parsed)[63], 63);
  EXPECT_FALSE(parse_signature(std::span(bytes).first(63)).has_value());
  bytes.push_back(std::byte{0});
  EXPECT_FALSE(parse_signature(bytes).has_value());
  EXPECT_FALSE(parse_signature({}).has_value());
}

// Anyone who can write beside a file can put a pipe where its signature belongs; reading it
// must not wait for a writer that never comes.
TEST(Signing, PipeInPlaceOfASignatureFileIsRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "code.bundle.sig").c_str(), 0600), 0);
  EXPECT_FALSE(read_signature_file(dir / "code.bundle.sig").has_value());
}

TEST(Signing, SecretKeyFileIsPrivateAndNeverReplaced) {
  TempDir dir;
  auto keys = generate_key_pair();
  write_secret_key_file(dir / "publisher.key", keys.secret_key);
  struct stat st {};
  ASSERT_EQ(stat((dir / "publisher.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_THROW(write_secret_key_file(dir / "publisher.key", keys.secret_key), SigningError);

  auto loaded = read_secret_key_file(dir / "publisher.key");
  write_file(dir / "f", "content");
  OpenFile f(dir / "f");
  EXPECT_TRUE(verify(f.fd, sign(f.fd, loaded), keys.public_key));

  chmod((dir / "publisher.key").c_str(), 0644);
  EXPECT_THROW(read_secret_key_file(dir / "publisher.key"), SigningError);
  write_file(dir / "bad.key", "short");
  chmod((dir / "bad.key").c_str(), 0600);
  EXPECT_THROW(read_secret_key_file(dir / "bad.key"), SigningError);
  EXPECT_THROW(read_secret_key_file(dir / "none.key"), SigningError);
}

}  // namespace
}  // namespace tarn::signing
