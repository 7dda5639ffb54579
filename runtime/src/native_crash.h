#pragma once

#include <string_view>

namespace tarn::runtime {

// Installs the process's handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, and asks Mono
// to pass them on: called before Mono starts, so that Mono's own handlers, installed as it
// starts, come first and keep what is theirs (a fault in managed code becomes a managed
// exception), and hand every other one (native code, a thread Mono does not know) to ours. Ours
// tells the crash listener (tarn/runtime/fatal_error.h), writes one line on standard error, and
// ends the process by the signal: Mono's native crash report and debugger dump never run.
// Also makes the normal end of the process wait for a crash being noted on another thread, so
// that a crash racing the end of a run never leaves a process that exited with status 0.
void install_crash_handlers();

// Once Mono has started: makes the handler of SIGILL ours again, first (see native_crash.cpp).
void claim_illegal_instruction();

// Keeps what FailFast said (from Mono's warning just before it aborts: "saying \"...\"" or
// "without a reason"), so that the crash line and the listener give the failure's own words
// with the SIGABRT that follows.
void keep_fail_fast_message(std::string_view message) noexcept;

// For an end of the process that skips exit()'s handlers (_Exit): waits out a crash being
// noted on another thread, which then ends the process by its signal.
void wait_out_crash() noexcept;

}  // namespace tarn::runtime
