// The sample's modules through tarn-bundle pack-code: in the sample's own order they pack to
// the sample's code bundle byte for byte (same names, same manifest); given backwards they are
// put back into an order that loads, and the sample boots from that bundle.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tarn/test_support/process.h"
#include "tarn/test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tarn::test_support::ProcessResult;
using tarn::test_support::read_file;
using tarn::test_support::run_process;
using tarn::test_support::TempDir;

// The module files in the order of the sample's manifest.
std::vector<std::string> sample_modules() {
  std::vector<std::string> files;
  std::istringstream manifest(read_file(SAMPLE_MANIFEST));
  const std::string suffix = ".dll.bytes";
  for (std::string line; std::getline(manifest, line);) {
    files.push_back(
        (fs::path(SAMPLE_MODULE_DIR) / (line.substr(0, line.size() - suffix.size()) + ".dll"))
            .string());
  }
  return files;
}

ProcessResult pack_code(const fs::path& out, const std::vector<std::string>& modules) {
  std::vector<std::string> args = {SAMPLE_BUNDLE_TOOL, "pack-code", out.string()};
  args.insert(args.end(), modules.begin(), modules.end());
  args.insert(args.end(), {"--managed", SAMPLE_MANAGED_DIR});
  return run_process(args);
}

TEST(PackCodeSample, InTheSampleOrderItMakesTheSampleCodeBundle) {
  TempDir temp;
  const std::vector<std::string> modules = sample_modules();
  ASSERT_EQ(modules.size(), 24u);
  const ProcessResult packed = pack_code(temp / "code.bundle", modules);
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  EXPECT_TRUE(read_file(temp / "code.bundle") == read_file(SAMPLE_CODE_BUNDLE));
}

TEST(PackCodeSample, GivenBackwardsItReordersAndTheSampleBootsFromIt) {
  TempDir temp;
  std::vector<std::string> modules = sample_modules();
  std::reverse(modules.begin(), modules.end());
  const fs::path package = temp / "package";
  fs::copy(SAMPLE_PACKAGE_DIR, package, fs::copy_options::recursive);
  const ProcessResult packed = pack_code(package / "streaming" / SAMPLE_CODE_BUNDLE_NAME, modules);
  ASSERT_EQ(packed.exit_code, 0) << packed.err;
  EXPECT_FALSE(read_file(package / "streaming" / SAMPLE_CODE_BUNDLE_NAME) ==
               read_file(SAMPLE_CODE_BUNDLE));  // another order than the sample's

  const ProcessResult run =
      run_process({SAMPLE_PLAYER, package.string(), "--home", (temp / "home").string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "info: B00\ngame: lobby is running (24 modules, bridge answered \"\")\n"
            "info: lobby: visit 1, on to the arena\ninfo: arena: Arena is open, visit 1\n");
}

}  // namespace
