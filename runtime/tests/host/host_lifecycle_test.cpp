#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "host_test_support.h"
#include "tarn/runtime/host.h"
#include "tarn/runtime/testing/invoke_static.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::runtime {
namespace {

using test::start_host;

std::string fault_text(void (*action)()) {
  try {
    action();
  } catch (const Fault& fault) {
    return fault.what();
  }
  return "(no fault)";
}

TEST(HostLifecycle, GetBeforeStartIsAFault) {
  EXPECT_FALSE(Host::is_started());
  EXPECT_EQ(fault_text([] { Host::get(); }), "the run time is not started");
}

TEST(HostLifecycle, SecondStartIsAFaultAndTheFirstHostStays) {
  Host& host = start_host();
  EXPECT_TRUE(Host::is_started());
  EXPECT_EQ(&Host::get(), &host);
  EXPECT_EQ(fault_text([] { start_host(); }), "the run time is already started");
  EXPECT_EQ(&Host::get(), &host);
}

TEST(HostLifecycle, ManagedFolderThatIsNoDirectoryIsRefusedBeforeMonoStarts) {
  test_support::TempDir dir;
  test_support::write_file(dir / "not-a-folder", "x");
  try {
    start_host({}, dir / "not-a-folder");
    FAIL() << "started on a file";
  } catch (const Fault& fault) {
    EXPECT_NE(std::string(fault.what()).find((dir / "not-a-folder").string()), std::string::npos)
        << fault.what();
  }
  EXPECT_FALSE(Host::is_started());
  // Nothing of Mono ran, so a start with good options still works.
  start_host({}, dir.path());
  EXPECT_TRUE(Host::is_started());
}

TEST(HostLifecycle, ExpectedModulesAreKnownFromStart) {
  Host& host = start_host({"FrameworkConfig", "Main"});
  EXPECT_TRUE(host.is_expected("FrameworkConfig"));
  EXPECT_TRUE(host.is_expected("Main"));
  EXPECT_FALSE(host.is_expected("main"));
  EXPECT_FALSE(host.is_loaded("FrameworkConfig"));
  EXPECT_TRUE(host.loaded_modules().empty());
  // The class library that Mono loads at start is known by name too.
  EXPECT_TRUE(host.is_loaded("mscorlib"));
}

TEST(HostLifecycle, SharedEmptyStringIsOnePointerForTheProcess) {
  Host& host = start_host();
  const StringRef empty = host.empty_string();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(host.empty_string(), empty);
}

TEST(HostLifecycle, NativeMethodWithoutNameOrFunctionIsAFault) {
  Host& host = start_host();
  static int target = 0;
  const NativeMethod cases[][1] = {
      {{nullptr, &target}},
      {{"", &target}},
      {{"Fx.Native::Call", nullptr}},
  };
  for (const auto& table : cases) {
    EXPECT_THROW(host.register_native_methods(table), Fault);
  }
}

// Mono cannot resume a thread whose exception nobody caught; the policy decides how the
// process ends, and either way it says why.
struct PolicyCase {
  UnhandledExceptionPolicy policy;
  bool aborts;
};

void PrintTo(const PolicyCase& c, std::ostream* out) {
  *out << (c.aborts ? "terminate" : "log");
}

class UnhandledExceptionDeathTest : public testing::TestWithParam<PolicyCase> {};

void throw_on_managed_thread(UnhandledExceptionPolicy policy) {
  HostOptions options;
  options.managed_dir = TARN_MANAGED_DIR;
  options.unhandled_exception_policy = policy;
  Host& host = Host::start(options);
  host.load_module(test::fixture("Throwing.dll"));
  invoke_static(host, "Throwing", "Fx.Throwing", "ThrowOnThread");
}

TEST_P(UnhandledExceptionDeathTest, EndsTheProcessNamingTheException) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const PolicyCase c = GetParam();
  const char* pattern =
      "unhandled managed exception, the process ends: "
      "System.InvalidOperationException: escaped its thread";
  if (c.aborts) {
    // Keep Mono's crash report short: no debugger is attached for a backtrace.
    setenv("MONO_DEBUG", "no-gdb-backtrace", 1);
    EXPECT_EXIT(throw_on_managed_thread(c.policy), testing::KilledBySignal(SIGABRT), pattern);
  } else {
    EXPECT_EXIT(
        throw_on_managed_thread(c.policy),
        [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, pattern);
  }
}

INSTANTIATE_TEST_SUITE_P(Policies, UnhandledExceptionDeathTest,
                         testing::Values(PolicyCase{UnhandledExceptionPolicy::log, false},
                                         PolicyCase{UnhandledExceptionPolicy::terminate, true}),
                         [](const testing::TestParamInfo<PolicyCase>& param_info) {
                           return param_info.param.aborts ? "terminate" : "log";
                         });

}  // namespace
}  // namespace tarn::runtime
