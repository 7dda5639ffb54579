#include "boot_aot_res.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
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
#include "test_publisher.h"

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
using test_support::bytes_of;
using test_support::read_file;
using test_support::write_file;
using testing::EngineOnTempDir;
using testing::signature_file;
using testing::TestPublisher;
using testing::tree;

using Lines = std::vector<engine::RecordingLogSink::Line>;

// A small real code module, built from C# at build time.
std::string fixture_module() {
  return read_file(TARN_BOOT_FIXTURE_MODULE);
}
constexpr const char* kFixtureName = "FrameworkConfig";

std::string string_of(const std::vector<std::byte>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

runtime::Host& start_host(const EngineOnTempDir& env) {
  stdfs::create_directories(env.package() / "managed");
  return runtime::Host::start({env.package() / "managed", {kFixtureName}});
}

// The package's "CodeSigningKey" resource names this publisher.
void trust(const EngineOnTempDir& env, const TestPublisher& publisher) {
  env.write_resource("CodeSigningKey", publisher.public_key_text());
}

// A file and its signature, as the publisher ships them.
void write_signed(const TestPublisher& publisher, const stdfs::path& file, std::string_view data) {
  write_file(file, data);
  publisher.sign(file);
}

void flip_byte(const stdfs::path& file, std::size_t at) {
  std::string bytes = read_file(file);
  bytes.at(at) = static_cast<char>(bytes[at] ^ 0x01);
  write_file(file, bytes);
}

TEST(BootAotResReadAllBytes, FetchesFromTheReadRootAndKeepsACopy) {
  EngineOnTempDir env;
  TestPublisher publisher;
  trust(env, publisher);
  write_signed(publisher, env.streaming() / "Loose.dll", "read-root bytes");

  const ByteBuffer first = BootAotResTestPeer::ReadAllBytes(u"Loose.dll");
  ASSERT_TRUE(first);
  EXPECT_EQ(string_of(*first), "read-root bytes");
  EXPECT_EQ(read_file(env.data_dir() / "Loose.dll"), "read-root bytes");
  // Its signature is kept beside it.
  EXPECT_EQ(read_file(env.data_dir() / "Loose.dll.minisig"),
            read_file(env.streaming() / "Loose.dll.minisig"));

  // The copy answers from now on, with no request: the read root no longer has the file.
  stdfs::remove(env.streaming() / "Loose.dll");
  stdfs::remove(env.streaming() / "Loose.dll.minisig");
  const ByteBuffer second = BootAotResTestPeer::ReadAllBytes(u"Loose.dll");
  ASSERT_TRUE(second);
  EXPECT_EQ(string_of(*second), "read-root bytes");
  EXPECT_EQ(env.log_lines(), Lines{});
}

TEST(BootAotResReadAllBytes, WriteRootWins) {
  EngineOnTempDir env;
  TestPublisher publisher;
  trust(env, publisher);
  write_signed(publisher, env.streaming() / "Loose.dll", "read root");
  write_signed(publisher, env.data_dir() / "Loose.dll", "write root");
  const ByteBuffer bytes = BootAotResTestPeer::ReadAllBytes(u"Loose.dll");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(string_of(*bytes), "write root");
}

TEST(BootAotResReadAllBytes, FetchedEmptyFileIsKeptAndServedEmpty) {
  EngineOnTempDir env;
  TestPublisher publisher;
  trust(env, publisher);
  write_signed(publisher, env.streaming() / "Empty.dll", "");
  const ByteBuffer bytes = BootAotResTestPeer::ReadAllBytes(u"Empty.dll");
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->empty());
  ASSERT_TRUE(stdfs::is_regular_file(env.data_dir() / "Empty.dll"));
  EXPECT_EQ(stdfs::file_size(env.data_dir() / "Empty.dll"), 0u);

  stdfs::remove(env.streaming() / "Empty.dll");
  stdfs::remove(env.streaming() / "Empty.dll.minisig");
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
  TestPublisher publisher;
  trust(env, publisher);
  const std::string big(64 * 1024, 'm');
  write_signed(publisher, env.streaming() / "Big.dll", big);
  {
    FileSizeLimit limit(4096);
    EXPECT_THROW(BootAotResTestPeer::ReadAllBytes(u"Big.dll"), engine::IoFault);
  }
  // Neither the copy, nor its signature, nor a temporary file is left behind, so the next
  // call fetches again.
  EXPECT_EQ(tree(env.data_dir()), std::vector<std::string>{});
  const ByteBuffer bytes = BootAotResTestPeer::ReadAllBytes(u"Big.dll");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), big.size());
  EXPECT_EQ(read_file(env.data_dir() / "Big.dll"), big);
}

TEST(BootAotResReadAllBytes, FailedWriteIsAFaultForTheCaller) {
  EngineOnTempDir env;
  TestPublisher publisher;
  trust(env, publisher);
  // The write root has no folder "sub" to keep the copy in.
  write_signed(publisher, env.streaming() / "sub" / "Deep.dll", "deep");
  EXPECT_THROW(BootAotResTestPeer::ReadAllBytes(u"sub/Deep.dll"), engine::IoFault);
  EXPECT_EQ(tree(env.data_dir()), std::vector<std::string>{});
}

// Whatever is planted under the write root, keeping a copy of a module fetched from the read
// root writes nothing outside the data directory: a link at the copy or at its signature is
// replaced, and a link, file or folder in the way fails the copy with nothing half-kept.
struct PlantedCopyCase {
  const char* label;
  const char* module;  // the name asked for, under both roots
  std::function<void(const EngineOnTempDir&)> plant;
  // kept: the copy and its signature stand as plain files afterwards (a link planted as the copy
  // itself is first set aside as a refused copy); fault: the copy fails.
  enum class Outcome { kept, fault } outcome;
};
void PrintTo(const PlantedCopyCase& c, std::ostream* os) {
  *os << c.label;
}

class KeptCopyWithSomethingPlanted : public ::testing::TestWithParam<PlantedCopyCase> {};

TEST_P(KeptCopyWithSomethingPlanted, WritesNothingOutsideTheDataDirectory) {
  const PlantedCopyCase& c = GetParam();
  EngineOnTempDir env;
  TestPublisher publisher;
  trust(env, publisher);
  write_signed(publisher, env.streaming() / c.module, "read-root bytes");
  write_file(env.outside() / "victim", "untouched");
  c.plant(env);
  const std::vector<std::string> outside = tree(env.outside());

  using Outcome = PlantedCopyCase::Outcome;
  ByteBuffer bytes;
  if (c.outcome != Outcome::fault) {
    bytes = BootAotResTestPeer::ReadAllBytes(engine::from_utf8(c.module));
  } else {
    EXPECT_THROW(bytes = BootAotResTestPeer::ReadAllBytes(engine::from_utf8(c.module)),
                 engine::IoFault);
  }
  EXPECT_EQ(tree(env.outside()), outside);
  EXPECT_EQ(read_file(env.outside() / "victim"), "untouched");
  const stdfs::path copy = env.data_dir() / c.module;
  if (c.outcome == Outcome::kept) {
    ASSERT_TRUE(bytes);
    EXPECT_EQ(string_of(*bytes), "read-root bytes");
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(copy)));
    EXPECT_EQ(read_file(copy), "read-root bytes");
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(signature_file(copy))));
  } else {
    EXPECT_FALSE(stdfs::is_regular_file(stdfs::symlink_status(signature_file(copy))));
  }
}

INSTANTIATE_TEST_SUITE_P(
    BootAotResReadAllBytes, KeptCopyWithSomethingPlanted,
    ::testing::Values(
        PlantedCopyCase{"linkAtTheSignature", "Loose.dll",
                        [](const EngineOnTempDir& env) {
                          stdfs::create_directories(env.data_dir());
                          stdfs::create_symlink(env.outside() / "victim",
                                                env.data_dir() / "Loose.dll.minisig");
                        },
                        PlantedCopyCase::Outcome::kept},
        PlantedCopyCase{"linkAtTheCopy", "Loose.dll",
                        [](const EngineOnTempDir& env) {
                          stdfs::create_directories(env.data_dir());
                          stdfs::create_symlink(env.outside() / "victim",
                                                env.data_dir() / "Loose.dll");
                        },
                        PlantedCopyCase::Outcome::kept},
        PlantedCopyCase{"danglingLinkAtTheSignature", "Loose.dll",
                        [](const EngineOnTempDir& env) {
                          stdfs::create_directories(env.data_dir());
                          stdfs::create_symlink(env.outside() / "made",
                                                env.data_dir() / "Loose.dll.minisig");
                        },
                        PlantedCopyCase::Outcome::kept},
        PlantedCopyCase{"fifoAtTheSignature", "Loose.dll",
                        [](const EngineOnTempDir& env) {
                          stdfs::create_directories(env.data_dir());
                          ASSERT_EQ(::mkfifo((env.data_dir() / "Loose.dll.minisig").c_str(), 0644),
                                    0);
                        },
                        PlantedCopyCase::Outcome::kept},
        PlantedCopyCase{"linkToAFolderOutside", "sub/Deep.dll",
                        [](const EngineOnTempDir& env) {
                          stdfs::create_directories(env.data_dir());
                          stdfs::create_directories(env.outside() / "folder");
                          stdfs::create_directory_symlink(env.outside() / "folder",
                                                          env.data_dir() / "sub");
                        },
                        PlantedCopyCase::Outcome::fault},
        PlantedCopyCase{"fileInThePlaceOfTheFolder", "sub/Deep.dll",
                        [](const EngineOnTempDir& env) { write_file(env.data_dir() / "sub", "f"); },
                        PlantedCopyCase::Outcome::fault},
        PlantedCopyCase{"directoryInThePlaceOfTheCopy", "Loose.dll",
                        [](const EngineOnTempDir& env) {
                          write_file(env.data_dir() / "Loose.dll" / "inside", "kept");
                        },
                        PlantedCopyCase::Outcome::fault}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(BootAotResCheckOneDll, FetchesLoadsAndKeepsTheModule) {
  EngineOnTempDir env;
  TestPublisher publisher;
  trust(env, publisher);
  runtime::Host& host = start_host(env);
  write_signed(publisher, env.streaming() / "FrameworkConfig.dll", fixture_module());

  EXPECT_FALSE(BootAotResTestPeer::CheckOneDll(u"FrameworkConfig"));
  EXPECT_EQ(host.loaded_modules(), std::vector<std::string>{kFixtureName});
  EXPECT_EQ(read_file(env.data_dir() / "FrameworkConfig.dll"), fixture_module());
  // The kept copy is loaded again the next time, and the run time refuses that.
  EXPECT_THROW(BootAotResTestPeer::CheckOneDll(u"FrameworkConfig"), runtime::Fault);
  EXPECT_EQ(env.log_lines(), Lines{});
}

TEST(BootAotResCheckOneDll, EmptyCopyUnderTheWriteRootLoadsNothingAndMakesNoRequest) {
  EngineOnTempDir env;
  TestPublisher publisher;
  trust(env, publisher);
  runtime::Host& host = start_host(env);
  write_signed(publisher, env.data_dir() / "FrameworkConfig.dll", "");
  write_signed(publisher, env.streaming() / "FrameworkConfig.dll", fixture_module());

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

// A copy under the write root that does not carry the publisher's signature loads nothing,
// and the read root is not asked instead: the read root here is empty, so a request would
// log its error.
struct LooseCopyCase {
  const char* label;
  std::function<void(EngineOnTempDir&, const TestPublisher&, const stdfs::path&)> arrange;
  bool loads;
};
void PrintTo(const LooseCopyCase& c, std::ostream* os) {
  *os << c.label;
}

class LooseCopyUnderTheWriteRoot : public ::testing::TestWithParam<LooseCopyCase> {};

TEST_P(LooseCopyUnderTheWriteRoot, LoadsOnlyWhenSigned) {
  const LooseCopyCase& c = GetParam();
  EngineOnTempDir env;
  TestPublisher publisher;
  trust(env, publisher);
  runtime::Host& host = start_host(env);
  const stdfs::path copy = env.data_dir() / "FrameworkConfig.dll";
  write_signed(publisher, copy, fixture_module());
  c.arrange(env, publisher, copy);

  EXPECT_EQ(BootAotResTestPeer::CheckOneDll(u"FrameworkConfig"), !c.loads);
  EXPECT_EQ(host.loaded_modules(),
            c.loads ? std::vector<std::string>{kFixtureName} : std::vector<std::string>{});
  EXPECT_EQ(env.log_lines(), Lines{});
  // A refused copy is set aside, so that it is not met again; nothing is deleted.
  EXPECT_EQ(stdfs::exists(copy), c.loads);
  if (!c.loads) {
    EXPECT_TRUE(stdfs::exists(env.data_dir() / "hot-update" / "set-aside" / "FrameworkConfig.dll" /
                              "1" / "FrameworkConfig.dll"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    BootAotResCheckOneDll, LooseCopyUnderTheWriteRoot,
    ::testing::Values(
        LooseCopyCase{"signed", [](auto&, auto&, auto&) {}, true},
        LooseCopyCase{"unsigned",
                      [](auto&, auto&, auto& copy) { stdfs::remove(signature_file(copy)); }, false},
        LooseCopyCase{"flippedFirstByte", [](auto&, auto&, auto& copy) { flip_byte(copy, 0); },
                      false},
        LooseCopyCase{"flippedLastByte",
                      [](auto&, auto&, auto& copy) { flip_byte(copy, stdfs::file_size(copy) - 1); },
                      false},
        LooseCopyCase{"flippedSignatureByte",
                      [](auto&, auto&, auto& copy) { flip_byte(signature_file(copy), 63); }, false},

        LooseCopyCase{"otherKey", [](auto&, auto&, auto& copy) { TestPublisher().sign(copy); },
                      false},
        LooseCopyCase{"lowerReleaseThanStarted",
                      [](auto& env, auto& publisher, auto& copy) {
                        env.engine().settings().set(u"hotUpdateRelease", u"2");
                        publisher.sign(copy, 1);
                      },
                      false},
        LooseCopyCase{"noStatement",
                      [](auto&, auto& publisher, auto& copy) {
                        signing::sign_file(copy, publisher.secret_key(), "not a statement",
                                           signature_file(copy));
                      },
                      false},
        LooseCopyCase{"noKey",
                      [](auto& env, auto&, auto&) {
                        stdfs::remove(env.package() / "resources" / "CodeSigningKey.txt");
                      },
                      false}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// A copy signed for another app version (every device has one after an app-store update)
// gives way to the read root, whose module is then kept in its place; the old copy is set
// aside with its signature.
TEST(BootAotResCheckOneDll, StaleCopyIsSetAsideAndTheReadRootIsUsed) {
  EngineOnTempDir env;
  TestPublisher publisher;
  trust(env, publisher);
  runtime::Host& host = start_host(env);
  const stdfs::path copy = env.data_dir() / "FrameworkConfig.dll";
  write_file(copy, "old module");
  publisher.sign_for(copy, "0.9", 40);
  write_signed(publisher, env.streaming() / "FrameworkConfig.dll", fixture_module());

  EXPECT_FALSE(BootAotResTestPeer::CheckOneDll(u"FrameworkConfig"));
  EXPECT_EQ(host.loaded_modules(), std::vector<std::string>{kFixtureName});
  EXPECT_EQ(read_file(copy), fixture_module());
  const stdfs::path aside =
      env.data_dir() / "hot-update" / "set-aside" / "FrameworkConfig.dll" / "1";
  EXPECT_EQ(read_file(aside / "FrameworkConfig.dll"), "old module");
  EXPECT_TRUE(stdfs::exists(aside / "FrameworkConfig.dll.minisig"));
  EXPECT_NE(read_file(aside / "reason.txt").find("kind: stale"), std::string::npos);
  EXPECT_EQ(env.log_lines(), Lines{});
}

// The read root ships in the package, so its module is returned as it is; but a copy is kept
// only when its signature verifies, since an unsigned copy would be refused from then on.
struct UnkeptFetchCase {
  const char* label;
  std::function<void(const EngineOnTempDir&, const stdfs::path&)> arrange;
};
void PrintTo(const UnkeptFetchCase& c, std::ostream* os) {
  *os << c.label;
}

class ReadRootModuleWithoutAValidSignature : public ::testing::TestWithParam<UnkeptFetchCase> {};

TEST_P(ReadRootModuleWithoutAValidSignature, IsReturnedButNotKept) {
  EngineOnTempDir env;
  TestPublisher publisher;
  trust(env, publisher);
  const stdfs::path shipped = env.streaming() / "Loose.dll";
  write_signed(publisher, shipped, "read-root bytes");
  GetParam().arrange(env, shipped);

  const ByteBuffer bytes = BootAotResTestPeer::ReadAllBytes(u"Loose.dll");
  ASSERT_TRUE(bytes);
  EXPECT_EQ(string_of(*bytes), "read-root bytes");
  EXPECT_EQ(tree(env.data_dir()), std::vector<std::string>{});
  EXPECT_EQ(env.log_lines(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(
    BootAotResReadAllBytes, ReadRootModuleWithoutAValidSignature,
    ::testing::Values(
        UnkeptFetchCase{"noSignature",
                        [](auto&, auto& shipped) { stdfs::remove(signature_file(shipped)); }},
        UnkeptFetchCase{"otherKey", [](auto&, auto& shipped) { TestPublisher().sign(shipped); }},
        UnkeptFetchCase{"signatureTooLong",
                        [](auto&, auto& shipped) {
                          write_file(signature_file(shipped),
                                     read_file(signature_file(shipped)) + "x");
                        }},
        UnkeptFetchCase{"noKey",
                        [](auto& env, auto&) {
                          stdfs::remove(env.package() / "resources" / "CodeSigningKey.txt");
                        }}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(BootAotResCheckOneDll, FetchedModuleIsKeptSignedAndTheNextCallReadsTheVerifiedCopy) {
  EngineOnTempDir env;
  TestPublisher publisher;
  trust(env, publisher);
  runtime::Host& host = start_host(env);
  write_signed(publisher, env.streaming() / "FrameworkConfig.dll", fixture_module());

  EXPECT_FALSE(BootAotResTestPeer::CheckOneDll(u"FrameworkConfig"));
  EXPECT_EQ(host.loaded_modules(), std::vector<std::string>{kFixtureName});
  EXPECT_EQ(tree(env.data_dir()),
            (std::vector<std::string>{"FrameworkConfig.dll", "FrameworkConfig.dll.minisig"}));

  // The read root is gone: the next call must read the kept copy, which verifies, and loads
  // it again (the run time refuses a second load; that refusal shows the copy was used).
  stdfs::remove_all(env.streaming());
  EXPECT_THROW(BootAotResTestPeer::CheckOneDll(u"FrameworkConfig"), runtime::Fault);
  EXPECT_EQ(env.log_lines(), Lines{});

  // Once the copy is damaged it loads nothing, and no request is made.
  flip_byte(env.data_dir() / "FrameworkConfig.dll", 100);
  EXPECT_TRUE(BootAotResTestPeer::CheckOneDll(u"FrameworkConfig"));
  EXPECT_EQ(env.log_lines(), Lines{});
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

// A code bundle under the write root opens only with the publisher's signature over every
// byte. The read root's bundle here would give 31, so a result of 12 also shows that it was
// not tried; the write root's bundle would load the fixture module, so nothing loaded shows
// that it was not opened either.
struct WriteRootCodeCase {
  const char* label;
  std::function<void(EngineOnTempDir&, const TestPublisher&, const stdfs::path&)> arrange;
  std::int32_t result = kBundleNotVerified;
};
void PrintTo(const WriteRootCodeCase& c, std::ostream* os) {
  *os << c.label;
}

class WriteRootCodeBundle : public ::testing::TestWithParam<WriteRootCodeCase> {};

TEST_P(WriteRootCodeBundle, OpensOnlyWhenSigned) {
  const WriteRootCodeCase& c = GetParam();
  EngineOnTempDir env;
  TestPublisher publisher;
  trust(env, publisher);
  runtime::Host& host = start_host(env);
  tools::write_bundle(env.streaming() / "code.bundle", std::vector{entry("files", "Missing.dll\n")},
                      tools::Compression::deflate);
  const stdfs::path code = env.data_dir() / "code.bundle";
  tools::write_bundle(code, std::vector{entry("files", "m\n"), entry("m", fixture_module())},
                      tools::Compression::deflate);
  publisher.sign(code);
  c.arrange(env, publisher, code);

  EXPECT_EQ(BootAotRes::LoadDll(u"code.bundle", u"files"), c.result);
  EXPECT_EQ(host.loaded_modules(), c.result == kLoadOk ? std::vector<std::string>{kFixtureName}
                                                       : std::vector<std::string>{});
  EXPECT_TRUE(engine::Bundle::all_open().empty());
  EXPECT_EQ(env.log_lines(), Lines{});
  // Only a copy that was used stays; any other is set aside with its signature.
  EXPECT_EQ(stdfs::exists(code), c.result == kLoadOk);
  EXPECT_EQ(stdfs::exists(env.data_dir() / "hot-update" / "set-aside" / "code.bundle" / "1" /
                          "code.bundle"),
            c.result != kLoadOk);
}

void set_key_text(const EngineOnTempDir& env, std::string_view text) {
  env.write_resource("CodeSigningKey", text);
}

INSTANTIATE_TEST_SUITE_P(
    BootAotResLoadDll, WriteRootCodeBundle,
    ::testing::
        Values(
            WriteRootCodeCase{"signedBeatsTheReadRoot", [](auto&, auto&, auto&) {}, kLoadOk},
            // The four lead bytes are never read by the bundle reader; the signature covers them.
            WriteRootCodeCase{"flippedLeadByte",
                              [](auto&, auto&, auto& code) { flip_byte(code, 0); }},
            WriteRootCodeCase{
                "flippedMiddleByte",
                [](auto&, auto&, auto& code) { flip_byte(code, stdfs::file_size(code) / 2); }},
            WriteRootCodeCase{
                "flippedLastByte",
                [](auto&, auto&, auto& code) { flip_byte(code, stdfs::file_size(code) - 1); }},
            WriteRootCodeCase{
                "flippedSignatureByte",
                [](auto&, auto&, auto& code) { flip_byte(signature_file(code), 63); }},
            WriteRootCodeCase{
                "noSignature",
                [](auto&, auto&, auto& code) { stdfs::remove(signature_file(code)); }},
            WriteRootCodeCase{"signatureTooShort",
                              [](auto&, auto&, auto& code) {
                                write_file(signature_file(code),
                                           read_file(signature_file(code)).substr(1));
                              }},
            WriteRootCodeCase{"otherKey",
                              [](auto&, auto&, auto& code) { TestPublisher().sign(code); }},
            // Another bundle the same publisher signed, in this one's place beside this one's
            // signature.
            WriteRootCodeCase{
                "swappedForAnotherSignedBundle",
                [](auto& env, auto& publisher, auto& code) {
                  const stdfs::path other = env.outside() / "other.bundle";
                  tools::write_bundle(
                      other, std::vector{entry("files", "n\n"), entry("n", fixture_module())},
                      tools::Compression::store);
                  publisher.sign(other);
                  stdfs::copy_file(other, code, stdfs::copy_options::overwrite_existing);
                }},
            WriteRootCodeCase{"noKey",
                              [](auto& env, auto&, auto&) {
                                stdfs::remove(env.package() / "resources" / "CodeSigningKey.txt");
                              }},
            WriteRootCodeCase{"keyLineAlone",
                              [](auto& env, auto& publisher, auto&) {
                                const std::string text = publisher.public_key_text();
                                set_key_text(env, text.substr(text.find('\n') + 1));
                              },
                              kLoadOk},
            WriteRootCodeCase{"keyFileCut",
                              [](auto& env, auto& publisher, auto&) {
                                set_key_text(env, publisher.public_key_text().substr(1));
                              }},
            WriteRootCodeCase{"keyLineDamaged",
                              [](auto& env, auto& publisher, auto&) {
                                std::string text = publisher.public_key_text();
                                text[text.find('\n') + 5] ^= 0x01;
                                set_key_text(env, text);
                              }},
            // Stale: set aside, and the read root (whose manifest names a missing module) is used.
            WriteRootCodeCase{
                "otherAppVersion",
                [](auto&, auto& publisher, auto& code) { publisher.sign_for(code, "1.0", 3); }, 31},
            WriteRootCodeCase{"lowerReleaseThanStarted",
                              [](auto& env, auto& publisher, auto& code) {
                                env.engine().settings().set(u"hotUpdateRelease", u"4");
                                publisher.sign(code, 3);
                              }},
            WriteRootCodeCase{"emptyKey", [](auto& env, auto&, auto&) { set_key_text(env, ""); }}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// The read root ships inside the signed app package: its code bundle needs neither a
// signature nor a key.
TEST(BootAotResLoadDll, ReadRootBundleWithoutSignatureOrKeyLoads) {
  EngineOnTempDir env;
  runtime::Host& host = start_host(env);
  tools::write_bundle(env.streaming() / "code.bundle",
                      std::vector{entry("files", "m\n"), entry("m", fixture_module())},
                      tools::Compression::deflate);
  EXPECT_EQ(BootAotRes::LoadDll(u"code.bundle", u"files"), kLoadOk);
  EXPECT_EQ(host.loaded_modules(), std::vector<std::string>{kFixtureName});
  EXPECT_TRUE(engine::Bundle::all_open().empty());
}

TEST(BootAotResLoadBundle, NoBundleAnywhereIsNone) {
  EngineOnTempDir env;
  EXPECT_EQ(BootAotRes::LoadDll(u"code.bundle", u"files"), 11);
  EXPECT_EQ(BootAotRes::LoadBundle(std::nullopt), nullptr);
}

}  // namespace
}  // namespace tarn::boot
