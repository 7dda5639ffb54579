#include "boot_aot_res.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "boot_aot_path.h"
#include "engine_on_temp_dir.h"
#include "tarn/engine/bundle.h"
#include "tarn/engine/fault.h"
#include "tarn/engine/file_request.h"
#include "tarn/runtime/host.h"
#include "tarn/test_support/temp_dir.h"
#include "tarn/tools/bundle_writer.h"

namespace tarn::boot {

// Reaches the class's private operations.
class BootAotResTestPeer {
 public:
  static bool CheckOneDll(const std::optional<engine::Text>& name) {
    return BootAotRes::CheckOneDll(name);
  }
  static ByteBuffer ReadAllBytes(const engine::Text& filePath) {
    return BootAotRes::ReadAllBytes(filePath);
  }
};

namespace {

namespace stdfs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using testing::EngineOnTempDir;
using testing::tree;

using Lines = std::vector<engine::RecordingLogSink::Line>;

// A small real code module, built from C# at build time.
std::string fixture_module() {
  return read_file(TARN_BOOT_FIXTURE_MODULE);
}
constexpr const char* kFixtureName = "FrameworkConfig";

std::vector<std::byte> bytes_of(std::string_view s) {
  const auto* p = reinterpret_cast<const std::byte*>(s.data());
  return {p, p + s.size()};
}

std::string string_of(const std::vector<std::byte>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

runtime::Host& start_host(const EngineOnTempDir& env) {
  stdfs::create_directories(env.package() / "managed");
  return runtime::Host::start({env.package() / "managed", {kFixtureName}});
}

TEST(BootAotResReadAllBytes, FetchesFromTheReadRootAndKeepsACopy) {
  EngineOnTempDir env;
  write_file(env.streaming() / "Loose.dll", "read-root bytes");

  const ByteBuffer first = BootAotResTestPeer::ReadAllBytes(u"Loose.dll");
  ASSERT_TRUE(first);
  EXPECT_EQ(string_of(*first), "read-root bytes");
  EXPECT_EQ(read_file(env.data_dir() / "Loose.dll"), "read-root bytes");

  // The copy answers from now on, with no request: the read root no longer has the file.
  stdfs::remove(env.streaming() / "Loose.dll");
  const ByteBuffer second = BootAotResTestPeer::ReadAllBytes(u"Loose.dll");
  ASSERT_TRUE(second);
  EXPECT_EQ(string_of(*second), "read-root bytes");
  EXPECT_EQ(env.log_lines(), Lines{});
}

TEST(BootAotResReadAllBytes, WriteRootWins) {
  EngineOnTempDir env;
  write_file(env.streaming() / "Loose.dll", "read root");
  write_file(env.data_dir() / "Loose.dll", "write root");
  const ByteBuffer bytes = BootAotResTestPeer::ReadAllBytes(u"Loose.dll");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(string_of(*bytes), "write root");
}

TEST(BootAotResReadAllBytes, FetchedEmptyFileIsKeptAndServedEmpty) {
  EngineOnTempDir env;
  write_file(env.streaming() / "Empty.dll", "");
  const ByteBuffer bytes = BootAotResTestPeer::ReadAllBytes(u"Empty.dll");
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->empty());
  ASSERT_TRUE(stdfs::is_regular_file(env.data_dir() / "Empty.dll"));
  EXPECT_EQ(stdfs::file_size(env.data_dir() / "Empty.dll"), 0u);

  stdfs::remove(env.streaming() / "Empty.dll");
  const ByteBuffer again = BootAotResTestPeer::ReadAllBytes(u"Empty.dll");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(env.log_lines(), Lines{});
}

TEST(BootAotResReadAllBytes, RequestErrorIsLoggedAsItsTextAloneAndNothingIsWritten) {
  EngineOnTempDir env;
  const ByteBuffer bytes = BootAotResTestPeer::ReadAllBytes(u"Missing.dll");
  EXPECT_FALSE(bytes);

  // The same request made here reports the text that must have been logged.
  auto request = engine::FileRequest::get(BootAotPath::GetReadPath(u"Missing.dll"));
  while (!request->is_done()) {
  }
  ASSERT_TRUE(request->error());
  EXPECT_EQ(env.log_lines(), (Lines{{engine::LogLevel::error, *request->error()}}));
  EXPECT_EQ(tree(env.data_dir()), std::vector<std::string>{});
}

// RLIMIT_FSIZE makes a write stop part-way, as a full device would.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

TEST(BootAotResReadAllBytes, InterruptedWriteLeavesNoTruncatedCopy) {
  EngineOnTempDir env;
  const std::string big(64 * 1024, 'm');
  write_file(env.streaming() / "Big.dll", big);
  {
    FileSizeLimit limit(4096);
    EXPECT_THROW(BootAotResTestPeer::ReadAllBytes(u"Big.dll"), engine::IoFault);
  }
  // Neither the copy nor a temporary file is left behind, so the next call fetches again.
  EXPECT_EQ(tree(env.data_dir()), std::vector<std::string>{});
  const ByteBuffer bytes = BootAotResTestPeer::ReadAllBytes(u"Big.dll");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), big.size());
  EXPECT_EQ(read_file(env.data_dir() / "Big.dll"), big);
}

TEST(BootAotResReadAllBytes, FailedWriteIsAFaultForTheCaller) {
  EngineOnTempDir env;
  // The write root has no folder "sub" to keep the copy in.
  write_file(env.streaming() / "sub" / "Deep.dll", "deep");
  EXPECT_THROW(BootAotResTestPeer::ReadAllBytes(u"sub/Deep.dll"), engine::IoFault);
  EXPECT_EQ(tree(env.data_dir()), std::vector<std::string>{});
}

TEST(BootAotResCheckOneDll, FetchesLoadsAndKeepsTheModule) {
  EngineOnTempDir env;
  runtime::Host& host = start_host(env);
  write_file(env.streaming() / "FrameworkConfig.dll", fixture_module());

  EXPECT_FALSE(BootAotResTestPeer::CheckOneDll(u"FrameworkConfig"));
  EXPECT_EQ(host.loaded_modules(), std::vector<std::string>{kFixtureName});
  EXPECT_EQ(read_file(env.data_dir() / "FrameworkConfig.dll"), fixture_module());
  // The kept copy is loaded again the next time, and the run time refuses that.
  EXPECT_THROW(BootAotResTestPeer::CheckOneDll(u"FrameworkConfig"), runtime::Fault);
  EXPECT_EQ(env.log_lines(), Lines{});
}

TEST(BootAotResCheckOneDll, EmptyCopyUnderTheWriteRootLoadsNothingAndMakesNoRequest) {
  EngineOnTempDir env;
  runtime::Host& host = start_host(env);
  write_file(env.data_dir() / "FrameworkConfig.dll", "");
  write_file(env.streaming() / "FrameworkConfig.dll", fixture_module());

  EXPECT_TRUE(BootAotResTestPeer::CheckOneDll(u"FrameworkConfig"));
  EXPECT_EQ(host.loaded_modules(), std::vector<std::string>{});
  EXPECT_EQ(stdfs::file_size(env.data_dir() / "FrameworkConfig.dll"), 0u);
  EXPECT_EQ(env.log_lines(), Lines{});
}

TEST(BootAotResCheckOneDll, MissingModuleIsTrueAfterTheRequestError) {
  EngineOnTempDir env;
  runtime::Host& host = start_host(env);
  EXPECT_TRUE(BootAotResTestPeer::CheckOneDll(u"FrameworkConfig"));
  EXPECT_EQ(host.loaded_modules(), std::vector<std::string>{});
  const Lines lines = env.log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, engine::LogLevel::error);
}

TEST(BootAotResCheckOneDll, ImageThatDoesNotParseIsAFault) {
  EngineOnTempDir env;
  start_host(env);
  write_file(env.streaming() / "Broken.dll", "MZ but nothing more");
  EXPECT_THROW(BootAotResTestPeer::CheckOneDll(u"Broken"), runtime::Fault);
}

// LoadDll closes the code bundle however LoadAllDll ends, a fault included.
struct CloseCase {
  const char* label;
  std::optional<std::string> manifest_name;  // the dllName passed; none: absent
  std::vector<tools::BundleEntry> entries;
  std::optional<std::int32_t> result;  // none: a fault goes on to the caller
  std::vector<std::string> loaded;
};

// Test names show the label, not the bytes.
void PrintTo(const CloseCase& c, std::ostream* os) {
  *os << c.label;
}

tools::BundleEntry entry(std::string name, std::string_view data) {
  return {std::move(name), bytes_of(data)};
}

class LoadDllCloses : public ::testing::TestWithParam<CloseCase> {};

TEST_P(LoadDllCloses, OnEveryWayOut) {
  const CloseCase& c = GetParam();
  EngineOnTempDir env;
  runtime::Host& host = start_host(env);
  std::vector<tools::BundleEntry> entries = c.entries;
  for (auto& e : entries) {
    if (string_of(e.data) == "<module>") e.data = bytes_of(fixture_module());
  }
  tools::write_bundle(env.streaming() / "code.bundle", entries, tools::Compression::deflate);

  std::optional<engine::Text> name;
  if (c.manifest_name) name = testing::text(*c.manifest_name);
  if (c.result) {
    EXPECT_EQ(BootAotRes::LoadDll(u"code.bundle", name), *c.result);
  } else {
    EXPECT_ANY_THROW(BootAotRes::LoadDll(u"code.bundle", name));
  }
  EXPECT_EQ(host.loaded_modules(), c.loaded);
  EXPECT_TRUE(engine::Bundle::all_open().empty());
}

INSTANTIATE_TEST_SUITE_P(
    BootAotRes, LoadDllCloses,
    ::testing::Values(
        CloseCase{
            "loaded", "files", {entry("files", "m\n"), entry("m", "<module>")}, 0, {kFixtureName}},
        CloseCase{"noManifest", "files", {entry("m", "<module>")}, 21, {}},
        CloseCase{"missingLine",
                  "files",
                  {entry("files", "m\nx\n"), entry("m", "<module>")},
                  31,
                  {kFixtureName}},
        CloseCase{"emptyModule", "files", {entry("files", "e"), entry("e", "")}, 32, {}},
        CloseCase{"emptyLineFault",
                  "files",
                  {entry("files", "m\n\nx"), entry("m", "<module>"), entry("x", "<module>")},
                  std::nullopt,
                  {kFixtureName}},
        CloseCase{"absentNameFault", std::nullopt, {entry("files", "m")}, std::nullopt, {}},
        CloseCase{"emptyNameFault", "", {entry("files", "m")}, std::nullopt, {}},
        CloseCase{"badImageFault",
                  "files",
                  {entry("files", "g"), entry("g", "garbage")},
                  std::nullopt,
                  {}},
        CloseCase{"reloadFault",
                  "files",
                  {entry("files", "m\nn"), entry("m", "<module>"), entry("n", "<module>")},
                  std::nullopt,
                  {kFixtureName}}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(BootAotResLoadBundle, NoBundleAnywhereIsNone) {
  EngineOnTempDir env;
  EXPECT_EQ(BootAotRes::LoadDll(u"code.bundle", u"files"), 11);
  EXPECT_EQ(BootAotRes::LoadBundle(std::nullopt), nullptr);
}

}  // namespace
}  // namespace tarn::boot
