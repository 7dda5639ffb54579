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
// error of the run time, FailFast is the game's own doing: the line also goes to standard
// error, as "mono: <message>".
using FailFastListener = void (*)(std::string_view message) noexcept;
void set_fail_fast_listener(FailFastListener listener) noexcept;

}  // namespace tarn::runtime
