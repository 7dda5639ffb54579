#pragma once

#include <string_view>

namespace tarn::runtime {

// Called on the thread that meets a fatal error of the run time itself (one of Mono's own
// assertions, say: a module whose metadata it cannot make sense of), first of all, before the
// message is written to standard error and the process ends. Nothing of the run time
// may be used from it, and it must not throw; what it may still do is note the death, so that
// the next start knows what caused it. `message` is Mono's text, its line end included.
using FatalErrorListener = void (*)(std::string_view message) noexcept;

// Makes `listener` the process's one listener (null: none). Safe on any thread at any time.
// A listener is called once at most: a second fatal error (in the listener, say) finds none.
void set_fatal_error_listener(FatalErrorListener listener) noexcept;

// Called on the thread that calls Environment.FailFast, with the message it gave (Mono's
// line, "CLR: Managed code called FailFast, saying ..."), just before that thread ends the
// process. The run time is still usable there, but the listener must not throw. Unlike a fatal
// error of the run time, FailFast is the game's own doing. The SIGABRT that follows is a native
// crash (below): its one line on standard error gives FailFast's words.
using FailFastListener = void (*)(std::string_view message) noexcept;
void set_fail_fast_listener(FailFastListener listener) noexcept;

}  // namespace tarn::runtime

namespace tarn::runtime {

// Called from the signal handler of a native crash, on the thread that crashed: SIGSEGV,
// SIGBUS, SIGILL, SIGFPE or SIGABRT raised by the run time itself or by native code (a platform
// call's, a thread's of its own), never one that Mono turns into a managed exception (a null
// reference in managed code stays a NullReferenceException). `what` is one line without its
// line end, such as "SIGSEGV (invalid memory access at 0x0)" or "SIGABRT (abort) after
// FailFast, saying \"...\"". Runs in a signal handler: only async-signal-safe calls, on what was
// made ready before (open descriptors, formatted text), no memory allocated, no lock waited on
// without a bound. The process then writes one line on standard error and dies of the signal.
// A signal sent by another process is no crash of this one and is not passed on.
using CrashListener = void (*)(const char* what) noexcept;

// Makes `listener` the process's one crash listener (null: none). Safe on any thread at any
// time; called once at most.
void set_crash_listener(CrashListener listener) noexcept;

}  // namespace tarn::runtime
