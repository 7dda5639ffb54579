/*
 * Checks the bridge's native method table from both sides: directly, by comparing its names and
 * calling its pointers, and through managed fixture modules whose static methods report "ok". Most
 * tests start a host with the table registered, load a fixture and invoke it; the others leave the
 * table unregistered, either to compare names or to see the call fail.
 */
#include "tarn/sdk_extern/sdk_extern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarn/runtime/host.h"
#include "tarn/runtime/testing/internal_calls.h"
#include "tarn/runtime/testing/invoke_static.h"
#include "tarn/test_support/temp_dir.h"

namespace tarn::sdk_extern {
namespace {

using runtime::Host;
using runtime::StringRef;

Host& start_with_bridge() {
  Host& host = Host::start({TARN_MANAGED_DIR, {}});
  // Registration comes before any fixture is loaded or run; the last test shows that calls without
  // it end in a Fault.
  host.register_native_methods(native_methods());
  return host;
}

std::vector<std::byte> fixture(const std::string& file_name) {
  const std::string content =
      test_support::read_file(std::string(TARN_SDK_FIXTURES) + "/" + file_name);
  // The pointer pair selects the vector's range constructor, which copies the bytes before
  // `content` is destroyed.
  const auto* first = reinterpret_cast<const std::byte*>(content.data());
  return {first, first + content.size()};
}

// The table is read against the managed surface itself: every method it declares as a call
// into native code, in its order, and nothing else.
TEST(SdkExtern, TableHoldsBothRoutesOfTheSurfaceInOrder) {
  Host& host = Host::start({TARN_MANAGED_DIR, {}});
  std::vector<std::string> names;
  for (const runtime::NativeMethod& method : native_methods()) {
    EXPECT_NE(method.function, nullptr);
    names.emplace_back(method.name);
  }
  EXPECT_EQ(names.size(), 2u);
  // Vector equality also compares order, so a swapped pair of entries fails just as a missing or
  // extra one does.
  EXPECT_EQ(names, internal_calls(host, "tarn.sdk.extern", "Tarn.Sdk.Extern"));
}

TEST(SdkExtern, NativeAnswerIsTheHostsSharedEmptyString) {
  Host& host = start_with_bridge();
  for (const runtime::NativeMethod& method : native_methods()) {
    SCOPED_TRACE(method.name);
    // The table holds untyped pointers, so this cast must repeat the routes' exact parameters and
    // result; a mismatch would be undefined behaviour, not a compile error.
    const auto route = reinterpret_cast<StringRef (*)(StringRef, StringRef)>(method.function);
    EXPECT_EQ(route(nullptr, nullptr), host.empty_string());
    // The second call shows that the answer stays the same object from call to call.
    EXPECT_EQ(route(nullptr, nullptr), host.empty_string());
  }
}

TEST(SdkExtern, ManagedCallersGetStringEmptyWhateverTheArgumentsAndNothingIsWritten) {
  Host& host = start_with_bridge();
  host.load_module(fixture("BridgeCaller.dll"));
  // Capture starts after loading, so only output from the call itself is counted.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto result = invoke_static(host, "BridgeCaller", "Fixture.BridgeCaller", "AllCases");
  // Both captures end before the first expectation, so a failure message reaches the real output.
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, "ok");
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST(SdkExtern, CallsFromSeveralManagedThreadsAtOnceAllGetStringEmpty) {
  Host& host = start_with_bridge();
  host.load_module(fixture("BridgeCaller.dll"));
  EXPECT_EQ(invoke_static(host, "BridgeCaller", "Fixture.BridgeCaller", "ManyThreads"), "ok");
}

TEST(SdkExtern, ReferenceDifferingInAParameterTypeFailsToResolveAndTheProcessGoesOn) {
  Host& host = start_with_bridge();
  host.load_module(fixture("BridgeMismatch.dll"));
  try {
    invoke_static(host, "BridgeMismatch", "Fixture.BridgeMismatch", "Call");
    // Reached only if the call returns without throwing.
    FAIL() << "a reference with an int parameter resolved";
  } catch (const runtime::Fault& fault) {
    EXPECT_EQ(fault.exception_type(), "System.MissingMethodException");
    EXPECT_NE(std::string(fault.what()).find("UnityOcBridge"), std::string::npos) << fault.what();
  }
  // The same host then runs the matching fixture, which shows that the failed lookup left the
  // registered routes usable.
  host.load_module(fixture("BridgeCaller.dll"));
  EXPECT_EQ(invoke_static(host, "BridgeCaller", "Fixture.BridgeCaller", "AllCases"), "ok");
}

TEST(SdkExtern, SurfaceWithoutRegisteredMethodsIsAFaultNotAnAbort) {
  // Starts the host directly, since start_with_bridge would register the table.
  Host& host = Host::start({TARN_MANAGED_DIR, {}});
  host.load_module(fixture("BridgeCaller.dll"));
  EXPECT_THROW(invoke_static(host, "BridgeCaller", "Fixture.BridgeCaller", "AllCases"),
               runtime::Fault);
}

}  // namespace
}  // namespace tarn::sdk_extern
