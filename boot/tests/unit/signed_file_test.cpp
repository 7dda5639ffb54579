#include "signed_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine_on_temp_dir.h"
#include "tarn/engine/bundle.h"
#include "tarn/test_support/temp_dir.h"
#include "tarn/tools/bundle_writer.h"
#include "test_publisher.h"

namespace tarn::boot {
namespace {

namespace stdfs = std::filesystem;
using testing::EngineOnTempDir;
using testing::TestPublisher;

tools::BundleEntry entry(std::string name, std::string_view data) {
  const auto* p = reinterpret_cast<const std::byte*>(data.data());
  return {std::move(name), std::vector<std::byte>(p, p + data.size())};
}

engine::Text text_of(const std::shared_ptr<engine::Bundle>& bundle) {
  return bundle->load_text(engine::TextView(u"files"))->text();
}

// The check and the reads go through one descriptor, so a file renamed over the path after
// the check is never the one read: no one can swap the file in between.
TEST(SignedFile, BundleReadsTheCheckedFileAfterAnotherIsRenamedOverThePath) {
  EngineOnTempDir env;
  TestPublisher publisher;
  env.write_resource("CodeSigningKey", publisher.public_key_hex());
  const stdfs::path file = env.data_dir() / "code.bundle";
  tools::write_bundle(file, std::vector{entry("files", "checked")}, tools::Compression::deflate);
  publisher.sign(file);
  tools::write_bundle(env.data_dir() / "other.bundle", std::vector{entry("files", "swapped in")},
                      tools::Compression::deflate);

  const std::optional<SignedFile> checked = SignedFile::open(engine::from_utf8(file.string()));
  ASSERT_TRUE(checked);
  stdfs::rename(env.data_dir() / "other.bundle", file);

  const auto bundle = engine::Bundle::open_fd(checked->fd(), checked->path(), 4, 0);
  ASSERT_TRUE(bundle);
  EXPECT_EQ(text_of(bundle), u"checked");
  // The path itself now names the other file.
  const auto by_path = engine::Bundle::open(checked->path(), 4, 0);
  ASSERT_TRUE(by_path);
  EXPECT_EQ(text_of(by_path), u"swapped in");
  bundle->unload(true);
  by_path->unload(true);
}

// What anyone with access to the storage can put in a file's place is refused, and at once:
// a pipe would hold a plain open until a writer came, a huge file would fill the memory.
TEST(SignedFile, PipeDirectoryOrHugeFileInPlaceOfTheFileIsRefusedAtOnce) {
  EngineOnTempDir env;
  TestPublisher publisher;
  env.write_resource("CodeSigningKey", publisher.public_key_hex());
  const stdfs::path pipe = env.data_dir() / "Pipe.dll";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  test_support::write_file(testing::signature_file(pipe), std::string(64, 's'));
  const stdfs::path dir = env.data_dir() / "Dir.dll";
  stdfs::create_directory(dir);
  test_support::write_file(testing::signature_file(dir), std::string(64, 's'));
  // Beside them, a plain file that verifies.
  const stdfs::path real = env.data_dir() / "Real.dll";
  test_support::write_file(real, "module bytes");
  publisher.sign(real);

  // A file far too large to be a module, sparse so that it takes no room: refused before
  // anything is read into memory.
  const stdfs::path huge = env.data_dir() / "Huge.dll";
  test_support::write_file(huge, "");
  stdfs::resize_file(huge, std::uintmax_t{64} << 30);
  test_support::write_file(testing::signature_file(huge), std::string(64, 's'));

  for (const stdfs::path& refused : {pipe, dir}) {
    SCOPED_TRACE(refused.string());
    const engine::Text path = engine::from_utf8(refused.string());
    EXPECT_FALSE(SignedFile::open(path));
    EXPECT_FALSE(read_signed(path));
  }
  EXPECT_FALSE(read_signed(engine::from_utf8(huge.string())));
  EXPECT_TRUE(SignedFile::open(engine::from_utf8(real.string())));
  EXPECT_TRUE(read_signed(engine::from_utf8(real.string())));
}

}  // namespace
}  // namespace tarn::boot
