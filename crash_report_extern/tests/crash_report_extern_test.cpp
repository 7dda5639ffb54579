/*
 * Runs the native method table against a real managed host: its names are compared with what the
 * managed module declares, then fixture modules call the methods through it. The calls must
 * succeed silently, from several threads too, and a mismatched signature must fail as a managed
 * exception that leaves the host working.
 */
#include "tarn/crash_report_extern/crash_report_extern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn/runtime/host.h"
#include "tarn/runtime/testing/internal_calls.h"
#include "tarn/runtime/testing/invoke_static.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::crash_report_extern {
namespace {

using runtime::Host;

// Registers the table before any fixture is loaded, so the methods are known by the time managed
// code calls them.
Host& start_with_facade() {
  Host& host = Host::start({TARN_MANAGED_DIR, {}});
  host.register_native_methods(native_methods());
  return host;
}

// Copies the file into a byte vector, as the text read from it is gone on return.
std::vector<std::byte> fixture(const std::string& file_name) {
  const std::string content =
      test_support::read_file(std::string(TARN_CRASH_FIXTURES) + "/" + file_name);
  const auto* first = reinterpret_cast<const std::byte*>(content.data());
  return {first, first + content.size()};
}

// The table is read against the managed surface itself: every method it declares as a call
// into native code, in its order, and nothing else.
TEST(CrashReportExtern, TableHoldsTheNineOperationsOfTheSurfaceInOrder) {
  // Starts without registering the table, since only the declarations are read here and nothing is
  // called.
  Host& host = Host::start({TARN_MANAGED_DIR, {}});
  std::vector<std::string> names;
  for (const runtime::NativeMethod& method : native_methods()) {
    EXPECT_NE(method.function, nullptr);
    names.emplace_back(method.name);
  }
  EXPECT_EQ(names.size(), 9u);
  EXPECT_EQ(names, internal_calls(host, "tarn.crash_report.extern", "Tarn.Crash_report.Extern"));
}

TEST(CrashReportExtern, EveryOperationReturnsQuietlyAndQuitDoesNotEndTheApp) {
  Host& host = start_with_facade();
  host.load_module(fixture("CrashCaller.dll"));
  // Output is captured around the first call only, so nothing printed while loading the module is
  // counted.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto first = invoke_static(host, "CrashCaller", "Fixture.CrashCaller", "EveryOperation");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, "ok");
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
  // Still running after quit = true, and every operation works as often as it is called.
  EXPECT_EQ(invoke_static(host, "CrashCaller", "Fixture.CrashCaller", "EveryOperation"), "ok");
}

TEST(CrashReportExtern, CallsFromSeveralManagedThreadsAtOnceAllReturn) {
  Host& host = start_with_facade();
  host.load_module(fixture("CrashCaller.dll"));
  EXPECT_EQ(invoke_static(host, "CrashCaller", "Fixture.CrashCaller", "ManyThreads"), "ok");
}

TEST(CrashReportExtern, ReferenceWithAnIntForABoolFailsToResolveAndTheProcessGoesOn) {
  Host& host = start_with_facade();
  host.load_module(fixture("CrashMismatch.dll"));
  try {
    // Loading the module succeeds; the mismatch shows only when the call is made. FAIL() is
    // reached if no exception comes.
    invoke_static(host, "CrashMismatch", "Fixture.CrashMismatch", "Call");
    FAIL() << "a reference with an int quit resolved";
  } catch (const runtime::Fault& fault) {
    EXPECT_EQ(fault.exception_type(), "System.MissingMethodException");
    EXPECT_NE(std::string(fault.what()).find("BuglyReportException"), std::string::npos)
        << fault.what();
  }
  // The same host must still load and run a good module after the fault.
  host.load_module(fixture("CrashCaller.dll"));
  EXPECT_EQ(invoke_static(host, "CrashCaller", "Fixture.CrashCaller", "EveryOperation"), "ok");
}

}  // namespace
}  // namespace tarn::crash_report_extern
