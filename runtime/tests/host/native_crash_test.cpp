#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <thread>

#include "host_test_support.h"
#include "tarn/runtime/fatal_error.h"
#include "tarn/runtime/testing/invoke_static.h"

namespace tarn::runtime {
namespace {

void tell(const char* what) noexcept {
  const std::string_view head = "listener: ";
  static_cast<void>(::write(STDERR_FILENO, head.data(), head.size()));
  static_cast<void>(::write(STDERR_FILENO, what, std::string_view(what).size()));
  static_cast<void>(::write(STDERR_FILENO, "\n", 1));
}

[[noreturn]] void fail_fast() {
  Host& host = test::start_host();
  set_crash_listener(&tell);
  host.load_module(test::fixture("FailFast.dll"));
  invoke_static(host, "FailFast", "Fx.Dies", "Now");
  std::_Exit(4);
}

[[noreturn]] void crash_in_native_code_on_a_thread_of_its_own() {
  test::start_host();
  set_crash_listener(&tell);
  // A thread the run time does not know: Mono passes its crash on at once.
  std::thread([] { std::raise(SIGBUS); }).join();
  std::_Exit(4);
}

// A listener that takes its time (a slow disk under the trial record, say), and tells the main
// thread once it has begun.
std::atomic<bool> crash_begun{false};
void note_slowly(const char* /*what*/) noexcept {
  crash_begun.store(true);
  timespec pause{.tv_sec = 0, .tv_nsec = 300'000'000};
  while (::nanosleep(&pause, &pause) != 0) {
  }
}

// The main thread ends the process in order, exit(0), while a thread's crash is being noted:
// the crash still decides how the process ends.
[[noreturn]] void exit_while_a_crash_is_noted() {
  test::start_host();
  set_crash_listener(&note_slowly);
  std::thread([] { std::raise(SIGSEGV); }).detach();
  while (!crash_begun.load()) std::this_thread::yield();
  std::exit(0);
}

TEST(NativeCrash, AnEndInOrderRacingACrashIsNoSuccess) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(exit_while_a_crash_is_noted(), testing::KilledBySignal(SIGSEGV),
              "^run time: native crash, the process ends: SIGSEGV \\(invalid memory access\\)\n$");
}

// The crash listener hears of the crash first, with FailFast's own words, and then one line on
// standard error says it: none of Mono's report, and the process dies of the signal.
TEST(NativeCrash, IsToldToTheListenerAndSaidInOneLine) {
  // Forked, not run again: this process has not started the run time, and has no other thread.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(fail_fast(), testing::KilledBySignal(SIGABRT),
              "^listener: SIGABRT \\(abort\\) after FailFast, saying \"the crash-files test ends "
              "this process\"\nrun time: native crash, the process ends: SIGABRT \\(abort\\) "
              "after FailFast, saying \"the crash-files test ends this process\"\n$");
  EXPECT_EXIT(crash_in_native_code_on_a_thread_of_its_own(), testing::KilledBySignal(SIGBUS),
              "^listener: SIGBUS \\(bus error\\)\nrun time: native crash, the process ends: "
              "SIGBUS \\(bus error\\)\n$");
}

}  // namespace
}  // namespace tarn::runtime
