// Sanitizer options built into every executable of a sanitized tree, so that the tests, the
// tools the build runs and a hand-run player behave alike without ASAN_OPTIONS in the
// environment (which still wins where it sets something).

// Mono installs its own SIGSEGV handler (a null reference in managed code arrives as one and
// becomes a NullReferenceException), so AddressSanitizer must neither take that signal nor
// refuse Mono's handler.
const char* __asan_default_options(void);
const char* __asan_default_options(void) {
  return "handle_segv=0:allow_user_segv_handler=1:detect_leaks=0";
}

// Mono copies whole stretches of the native stack (a thread's saved state, when it enters or
// leaves GC-safe regions), redzones included, so a memcpy that Mono itself calls is not checked.
// Our own calls, and every access our code makes, still are.
const char* __asan_default_suppressions(void);
const char* __asan_default_suppressions(void) {
  return "interceptor_via_lib:libmonosgen-2.0.so\n";
}

// Leak checking is off. Mono keeps what it allocated for the run time until the process ends,
// and its allocations can be told apart only with the slow unwinder (Mono's code has no frame
// pointers), which crashes the process when it meets JIT-compiled frames (a game module that
// calls Environment.Exit inside a frame, for one). Without that, Mono's allocations carry no
// module name and cannot be suppressed.

const char* __ubsan_default_options(void);
const char* __ubsan_default_options(void) {
  return "print_stacktrace=1:halt_on_error=1";
}
