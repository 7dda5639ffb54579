#include "mono_log.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "mono_api.h"
#include "native_crash.h"
#include "tarn/runtime/fatal_error.h"

namespace tarn::runtime {

namespace {

std::atomic<FatalErrorListener> fatal_error_listener{nullptr};
std::atomic<FailFastListener> fail_fast_listener{nullptr};

// How Mono words the warning it gives as Environment.FailFast ends the process.
constexpr std::string_view kFailFastPrefix = "CLR: Managed code called FailFast";
// What follows it when the game gave a message.
constexpr std::string_view kFailFastSaying = ", saying ";

bool is_error_level(const char* level) {
  return level != nullptr &&
         (std::strcmp(level, "error") == 0 || std::strcmp(level, "critical") == 0);
}

// Flushes standard output unless that could hold the dying process: another thread holds the
// stream (it may be blocked writing to it), or nothing reads the pipe or terminal behind it.
void flush_stdout_if_free() {
  if (::ftrylockfile(stdout) != 0) return;
  pollfd out{.fd = STDOUT_FILENO, .events = POLLOUT, .revents = 0};
  if (::poll(&out, 1, /*timeout ms=*/100) == 1 && (out.revents & POLLOUT) != 0) {
    ::fflush_unlocked(stdout);
  }
  ::funlockfile(stdout);
}

void write_mono_log(const char* /*log_domain*/, const char* log_level, const char* message,
                    mono_bool fatal, void* /*user_data*/) {
  const char* text = message != nullptr ? message : "";
  const std::size_t length = std::strlen(text);
  const std::string_view line(text, length);
  if (!fatal && line.starts_with(kFailFastPrefix)) {
    // FailFast's own words, a warning just before it aborts: told to the listener, and kept
    // for the crash line that the SIGABRT then writes, the one line on standard error.
    if (const FailFastListener listener = fail_fast_listener.exchange(nullptr)) listener(line);
    const std::size_t saying = line.find(kFailFastSaying);
    keep_fail_fast_message(saying == std::string_view::npos ? std::string_view("without a reason")
                                                            : line.substr(saying + 2));
    return;
  }
  if (!fatal && !is_error_level(log_level)) return;
  if (fatal) {
    // Taken, not read: a fatal error inside the listener must not call it again. First, as
    // what it notes matters most.
    if (const FatalErrorListener listener = fatal_error_listener.exchange(nullptr)) {
      listener(std::string_view(text, length));
    }
  }
  const bool has_newline = length > 0 && text[length - 1] == '\n';
  std::fprintf(stderr, "mono: %s%s", text, has_newline ? "" : "\n");
  if (fatal) {
    std::fprintf(stderr, "mono: fatal error in the run time; the process ends\n");
    std::fflush(stderr);
    // What the game printed is not lost with the process, where that can be had.
    flush_stdout_if_free();
    // Ended here: with a handler of ours, Mono leaves a fatal error to it, and after one of
    // its own assertions it would go on to exit(0), a death reported as success, with static
    // destructors racing the threads still running. Mono's own SIGABRT handler is put aside
    // first: its crash report would go to standard output and wait on a debugger it starts.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
  }
  std::fflush(stderr);
}

}  // namespace

void set_fatal_error_listener(FatalErrorListener listener) noexcept {
  fatal_error_listener.store(listener);
}

void set_fail_fast_listener(FailFastListener listener) noexcept {
  fail_fast_listener.store(listener);
}

void route_mono_log() {
  mono_trace_set_log_handler(write_mono_log, nullptr);
}

}  // namespace tarn::runtime
