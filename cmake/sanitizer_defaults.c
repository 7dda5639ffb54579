// Sanitizer options built into every executable of a sanitized tree, so that the tests, the
// tools the build runs and a hand-run player behave alike without ASAN_OPTIONS in the
// environment (which still wins where it sets something).

// Mono installs its own SIGSEGV handler (a null reference in managed code arrives as one and
// becomes a NullReferenceException), so AddressSanitizer must neither take that signal nor
// refuse Mono's handler.
const char* __asan_default_options(void);
const char* __asan_default_options(void) {
  return "handle_segv=0:allow_user_segv_handler=1:detect_leaks=1:fast_unwind_on_malloc=0";
}

// Mono copies whole stretches of the native stack (a thread's saved state, when it enters or
// leaves GC-safe regions), redzones included, so a memcpy that Mono itself calls is not checked.
// Our own calls, and every access our code makes, still are.
const char* __asan_default_suppressions(void);
const char* __asan_default_suppressions(void) {
  return "interceptor_via_lib:libmonosgen-2.0.so\n";
}

// Mono keeps what it allocated for the run time until the process ends; what our code leaks
// is still reported. Mono's own code has no frame pointers, so allocations are traced with the
// slower unwinder that reads the unwind tables: only then do Mono's allocations name Mono
// (fast_unwind_on_malloc=0 above). Quiet about what was suppressed: tests compare stderr.
const char* __lsan_default_options(void);
const char* __lsan_default_options(void) {
  return "print_suppressions=0";
}

const char* __lsan_default_suppressions(void);
const char* __lsan_default_suppressions(void) {
  return "leak:libmonosgen-2.0.so\n";
}

const char* __ubsan_default_options(void);
const char* __ubsan_default_options(void) {
  return "print_stacktrace=1:halt_on_error=1";
}
