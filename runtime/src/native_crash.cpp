#include "native_crash.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "mono_api.h"
#include "tarn/runtime/fatal_error.h"

namespace tarn::runtime {

namespace {

struct CrashSignal {
  int number;
  const char* name;
  const char* meaning;
};
constexpr std::array<CrashSignal, 5> kCrashSignals{{
    {SIGSEGV, "SIGSEGV", "invalid memory access"},
    {SIGBUS, "SIGBUS", "bus error"},
    {SIGILL, "SIGILL", "illegal instruction"},
    {SIGFPE, "SIGFPE", "arithmetic fault"},
    {SIGABRT, "SIGABRT", "abort"},
}};

// running -> crashing (the first crash, on its thread) or running -> exiting (the end of the
// process in order): whichever comes first decides.
enum State : int { kRunning, kCrashing, kExiting };
std::atomic<int> state{kRunning};
std::atomic<int> crash_signal{0};
std::atomic<CrashListener> crash_listener{nullptr};

// FailFast's message, kept by the thread that fails before it aborts: a fixed buffer, as the
// handler may not allocate.
constexpr std::size_t kFailFastBytes = 400;
char fail_fast_message[kFailFastBytes + 1];
std::atomic<bool> has_fail_fast_message{false};

// The crash line, made in the handler: a fixed buffer and appends that only copy.
class Line {
 public:
  void add(const char* text) noexcept {
    while (*text != '\0' && length_ < kCapacity) buffer_[length_++] = *text++;
    buffer_[length_] = '\0';
  }
  void add_hex(std::uintptr_t value) noexcept {
    char digits[2 + 2 * sizeof value + 1];
    char* p = digits + sizeof digits - 1;
    *p = '\0';
    do {
      *--p = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    *--p = 'x';
    *--p = '0';
    add(p);
  }
  const char* text() const noexcept { return buffer_; }
  std::size_t length() const noexcept { return length_; }

 private:
  static constexpr std::size_t kCapacity = 600;
  char buffer_[kCapacity + 1] = {};
  std::size_t length_ = 0;
};
Line crash_line;  // static: the handler's stack may be a small alternate one

const CrashSignal* find(int number) noexcept {
  for (const CrashSignal& s : kCrashSignals) {
    if (s.number == number) return &s;
  }
  return nullptr;
}

void sleep_ms(long ms) noexcept {
  timespec pause{.tv_sec = ms / 1000, .tv_nsec = (ms % 1000) * 1'000'000};
  while (::nanosleep(&pause, &pause) != 0) {
  }
}

// Ends the process by `number` with its default action, as if no handler had been there.
[[noreturn]] void die_by(int number) noexcept {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(number);
  // Not reached: the signal's default action ends the process.
  ::_exit(128 + number);
}

// A thread that meets a crash while another one's is being noted waits for that one to end
// the process; 10 s at most, should its notes hang.
[[noreturn]] void wait_for_the_first_crash(int number) noexcept {
  for (int i = 0; i < 1000; ++i) sleep_ms(10);
  die_by(number);
}

void on_native_crash(int number, siginfo_t* info, void* /*context*/) {
  // A second crash while this one is noted ends the process at once by its default action.
  sigset_t crash_signals;
  sigemptyset(&crash_signals);
  for (const CrashSignal& s : kCrashSignals) sigaddset(&crash_signals, s.number);
  ::pthread_sigmask(SIG_BLOCK, &crash_signals, nullptr);

  int expected = kRunning;
  if (!state.compare_exchange_strong(expected, kCrashing) && expected == kCrashing) {
    wait_for_the_first_crash(number);
  }
  // Past the end in order (exit's last steps, static destructors): still a death by the signal.
  crash_signal.store(number);

  const CrashSignal* signal = find(number);
  crash_line.add(signal != nullptr ? signal->name : "signal");
  crash_line.add(" (");
  crash_line.add(signal != nullptr ? signal->meaning : "unknown");
  // The kernel's own signals (a real fault) carry the address; raise() and kill() do not.
  if (info != nullptr && info->si_code > 0 && number != SIGABRT) {
    crash_line.add(" at ");
    crash_line.add_hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  crash_line.add(")");
  if (number == SIGABRT && has_fail_fast_message.load(std::memory_order_acquire)) {
    // Mono's words: "saying" and the message in quotes, or "without a reason".
    crash_line.add(" after FailFast, ");
    crash_line.add(fail_fast_message);
  }
  // Sent by another process (kill -SEGV): no fault of this one's code, not noted.
  const bool from_outside = info != nullptr && info->si_code <= 0 && info->si_pid != ::getpid();
  if (!from_outside) {
    if (const CrashListener listener = crash_listener.exchange(nullptr)) {
      listener(crash_line.text());
    }
  }
  Line said;
  said.add(from_outside ? "run time: ended by a signal from another process: "
                        : "run time: native crash, the process ends: ");
  said.add(crash_line.text());
  said.add("\n");
  // Only when standard error can take it: a full pipe nobody reads must not hold the dying
  // process (a line this short goes into a pipe whole or not at all).
  pollfd err{.fd = STDERR_FILENO, .events = POLLOUT, .revents = 0};
  if (::poll(&err, 1, /*timeout ms=*/100) == 1 && (err.revents & POLLOUT) != 0) {
    const ssize_t ignored = ::write(STDERR_FILENO, said.text(), said.length());
    static_cast<void>(ignored);
  }
  die_by(number);
}

// The last of exit()'s steps (registered first): a crash being noted on another thread wins.
void exit_after_crash() {
  wait_out_crash();
}

}  // namespace

void set_crash_listener(CrashListener listener) noexcept {
  crash_listener.store(listener);
}

void keep_fail_fast_message(std::string_view message) noexcept {
  // The first FailFast's: two threads failing at once must not write the buffer together.
  static std::atomic<bool> taken{false};
  if (taken.exchange(true)) return;
  std::size_t n = 0;
  for (const char c : message) {
    if (n == kFailFastBytes || c == '\n' || c == '\r') break;
    // One line of printable ASCII, as it goes into the trial record.
    fail_fast_message[n++] = (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  fail_fast_message[n] = '\0';
  has_fail_fast_message.store(true, std::memory_order_release);
}

void wait_out_crash() noexcept {
  int expected = kRunning;
  if (state.compare_exchange_strong(expected, kExiting) || expected == kExiting) return;
  // Another thread is noting a crash; it ends the process by the signal. Should it hang, the
  // process still never ends with success.
  for (int i = 0; i < 1000; ++i) sleep_ms(10);
  ::_exit(128 + crash_signal.load());
}

namespace {

void install_for(int number) {
  struct sigaction action {};
  action.sa_sigaction = on_native_crash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (const CrashSignal& s : kCrashSignals) sigaddset(&action.sa_mask, s.number);
  ::sigaction(number, &action, nullptr);
}

}  // namespace

void install_crash_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const CrashSignal& s : kCrashSignals) install_for(s.number);
  // Mono keeps the handlers it finds, and calls them for what is not its own.
  mono_set_signal_chaining(1);
  std::atexit(exit_after_crash);
}

void claim_illegal_instruction() {
  // Mono's SIGILL handler passes nothing on: it reports every one as Mono's own crash, with its
  // report and debugger dump. So ours takes its place, and every SIGILL is a native crash.
  install_for(SIGILL);
}

}  // namespace tarn::runtime
