#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "host_test_support.h"
#include "tarn/runtime/testing/invoke_static.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::runtime {
namespace {

// A process whose managed code fails fast. Were Mono's crash reporter to run, it would write its
// report into the current folder.
[[noreturn]] void crash_in(const std::filesystem::path& folder) {
  if (chdir(folder.c_str()) != 0) std::_Exit(3);
  Host& host = test::start_host();
  host.load_module(test::fixture("FailFast.dll"));
  invoke_static(host, "FailFast", "Fx.Dies", "Now");
  std::_Exit(4);
}

// Mono's crash reporter would leave mono_crash.*.json files in the current folder (a checkout,
// the player's folder): the run time turns them off, and its own crash handler comes first.
TEST(CrashFiles, AreNotWrittenIntoTheCurrentFolder) {
  // Forked, not run again: the child must crash in this test's folder. This process has not
  // started the run time, and has no other thread.
  GTEST_FLAG_SET(death_test_style, "fast");
  const test_support::TempDir folder;
  EXPECT_EXIT(crash_in(folder.path()), testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(test_support::names_in(folder.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarn::runtime
