#include "trial_record.h"

#include <sched.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "boot_fault.h"
#include "hot_update_dir.h"
#include "signed_file.h"
#include "tarn/engine/engine.h"
#include "tarn/engine/fault.h"
#include "tarn/files/signal_safe_write.h"
#include "tarn/runtime/fatal_error.h"

namespace tarn::boot {
namespace {

constexpr const char* kTrialFile = "trial";
constexpr std::size_t kMaxRecordBytes = 4096;
// The digests of code set aside as crashing, one per line, the newest last.
constexpr const char* kCrashedFile = "crashed";
constexpr std::size_t kMaxCrashed = 16;

// What the run time said as it aborted, kept to one line of this many characters at most.
constexpr std::size_t kMaxAbortMessage = 300;

struct Record {
  std::string file;
  std::string digest;
  int failed_starts = 0;
  std::string aborted;  // the run time's fatal message, when it aborted while the code ran
  std::string crashed;  // the native crash that ended the start, when one did
};

// The digest in lowercase hexadecimal, as libsodium writes it.
std::string hex(const signing::Digest& digest) {
  std::string text(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), digest.data(), digest.size());
  text.pop_back();  // the terminating NUL
  return text;
}

std::string shown_path() {
  return data_dir_native() + "/" + std::string(kHotUpdateDir) + "/" + kTrialFile;
}

std::string text_of(const Record& record) {
  std::string text = "file: " + record.file + "\ndigest: " + record.digest +
                     "\nfailed starts: " + std::to_string(record.failed_starts) + "\n";
  if (!record.aborted.empty()) text += "run time aborted: " + record.aborted + "\n";
  if (!record.crashed.empty()) text += "native crash: " + record.crashed + "\n";
  return text;
}

// Mono's message as one line of printable ASCII: its first line that holds anything, each other
// byte written as '?', cut to kMaxAbortMessage.
std::string one_line(std::string_view message) {
  std::string line;
  for (const char c : message) {
    if (c == '\n' || c == '\r') {
      if (line.empty()) continue;
      break;
    }
    if (line.size() == kMaxAbortMessage) break;
    line += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return line.empty() ? std::string("(no message)") : line;
}

// None for a record that is missing or not one (it is then written afresh).
std::optional<Record> parse(const std::string& text) {
  Record record;
  bool has_count = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("file: ")) {
      record.file = line.substr(6);
    } else if (line.starts_with("digest: ")) {
      record.digest = line.substr(8);
    } else if (line.starts_with("failed starts: ")) {
      const std::string digits = line.substr(15);
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), record.failed_starts);
      has_count =
          error == std::errc() && end == digits.data() + digits.size() && record.failed_starts >= 0;
    } else if (line.starts_with("run time aborted: ")) {
      record.aborted = one_line(line.substr(18));
    } else if (line.starts_with("native crash: ")) {
      record.crashed = one_line(line.substr(14));
    }
  }
  if (record.file.empty() || record.digest.empty() || !has_count) return std::nullopt;
  return record;
}

std::vector<std::string> crashed_digests(int dir) {
  std::vector<std::string> digests;
  const std::optional<std::string> text =
      read_small_file_at(dir, kCrashedFile, kMaxCrashed * (2 * signing::kDigestBytes + 1));
  if (!text) return digests;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() == 2 * signing::kDigestBytes) digests.push_back(line);
  }
  return digests;
}

// Remembers that the code of this digest crashed, keeping the last kMaxCrashed.
void remember_crashed(int dir, const std::string& digest) {
  std::vector<std::string> digests = crashed_digests(dir);
  digests.push_back(digest);
  if (digests.size() > kMaxCrashed) digests.erase(digests.begin(), digests.end() - kMaxCrashed);
  std::string text;
  for (const std::string& d : digests) text += d + "\n";
  write_durably(dir, kCrashedFile, text,
                data_dir_native() + "/" + std::string(kHotUpdateDir) + "/" + kCrashedFile);
}

// The record this start wrote, until it is confirmed or withdrawn.
std::optional<Record> open_record;

// The code on trial in this process, for the run time's fatal error and crash listeners: the
// record, the hot-update folder held open, the path for messages, and for a crash, which is
// noted from a signal handler, the record's text and a temporary name, all made ready before
// the code runs, so that the dying process has only to write. Never freed: the listeners may
// run on any thread until the process ends, static destructors included.
struct CodeOnTrial {
  Record record;
  DirFd dir;
  std::string shown;
  std::string text;       // the record as this start wrote it, before a crash's own line
  std::string temp_name;  // for the crash's write: ".tmp-" and the process id
};

// Guards the record's writes, so that the one noting an abort or a crash is the last: once it
// is written, the other writers (confirmation, and the withdrawal of a run that ends in order)
// leave the record alone. A lock that a signal handler can take too: an owner's thread id in
// one atomic word, so a crash on the thread that holds it is seen, and a wait that is bounded.
class RecordLock {
 public:
  void lock() noexcept {
    const pid_t self = ::gettid();
    for (pid_t free = 0; !owner_.compare_exchange_weak(free, self); free = 0) ::sched_yield();
  }
  void unlock() noexcept { owner_.store(0); }
  // For a signal handler: takes the lock (true), or goes on without it (false) when the
  // crashed thread is the one holding it or another holder has not let go within about 2 s.
  bool try_lock_for_a_while() noexcept {
    const pid_t self = ::gettid();
    for (int wait = 0; wait < 2000; ++wait) {
      pid_t free = 0;
      if (owner_.compare_exchange_strong(free, self)) return true;
      if (free == self) return false;
      timespec pause{.tv_sec = 0, .tv_nsec = 1'000'000};
      ::nanosleep(&pause, nullptr);
    }
    return false;
  }

 private:
  std::atomic<pid_t> owner_{0};
};
RecordLock& record_lock() {
  static auto* lock = new RecordLock;
  return *lock;
}
std::atomic<CodeOnTrial*> code_on_trial{nullptr};  // replaced under record_lock()
std::atomic<bool> end_noted{false};  // an abort or a crash is written; under record_lock()

void watch_for_run_time_abort(const Record& record, DirFd dir) {
  auto* code = new CodeOnTrial{record, std::move(dir), shown_path(), text_of(record),
                               ".tmp-crash-" + std::to_string(::getpid())};
  {
    const std::lock_guard lock(record_lock());
    delete code_on_trial.exchange(code);
    end_noted = false;
  }
  runtime::set_fatal_error_listener(&note_run_time_abort);
  runtime::set_crash_listener(&note_native_crash);
}

// This start's open trial, held by the confirmation listener. A run that ends in order
// before the game scene started (the engine shuts down with the listener unfired: a run
// bounded in frames, say) did not die, so its count is withdrawn: the record goes back to
// what the next start would have found without it. Only a process that dies leaves its start
// counted.
class OpenTrial {
 public:
  explicit OpenTrial(Record record) : record_(std::move(record)) {}
  OpenTrial(const OpenTrial&) = delete;
  OpenTrial& operator=(const OpenTrial&) = delete;
  ~OpenTrial() {
    if (confirmed_) return;
    try {
      const std::lock_guard lock(record_lock());
      if (end_noted) return;
      const DirFd dir = open_hot_update_dir();
      if (record_.failed_starts == 0) {
        remove_durably(dir.get(), kTrialFile, shown_path());
      } else {
        Record before = record_;
        --before.failed_starts;
        write_durably(dir.get(), kTrialFile, text_of(before), shown_path());
      }
    } catch (const std::exception& fault) {
      // Left as it is, the start counts: the cautious way. Nothing leaves a destructor.
      try {
        engine::Engine::current().log().error(u"hot update: " + engine::from_utf8(fault.what()));
      } catch (...) {
      }
    } catch (...) {
    }
  }
  void confirm() { confirmed_ = true; }

 private:
  Record record_;
  bool confirmed_ = false;
};

}  // namespace

TrialStart begin_trial(const engine::Text& path, const signing::Digest& digest,
                       std::string* abort_message, std::string* last_crash) {
  DirFd dir = open_hot_update_dir();
  Record record{as_one_name(engine::to_utf8(path)), hex(digest), 0, {}, {}};
  // An updater may deliver the same broken code again: it is not tried again.
  const std::vector<std::string> crashed = crashed_digests(dir.get());
  if (std::find(crashed.begin(), crashed.end(), record.digest) != crashed.end()) {
    return TrialStart::crashed_before;
  }
  if (const std::optional<std::string> text =
          read_small_file_at(dir.get(), kTrialFile, kMaxRecordBytes)) {
    const std::optional<Record> last = parse(*text);
    if (last && last->file == record.file && last->digest == record.digest) {
      if (!last->aborted.empty()) {
        remember_crashed(dir.get(), record.digest);
        if (abort_message != nullptr) *abort_message = last->aborted;
        return TrialStart::aborted;
      }
      record.failed_starts = last->failed_starts + 1;
      if (last_crash != nullptr) *last_crash = last->crashed;
    }
  }
  if (record.failed_starts >= kFailedStartsToSetAside) {
    remember_crashed(dir.get(), record.digest);
    return TrialStart::crashing;
  }
  write_durably(dir.get(), kTrialFile, text_of(record), shown_path());
  open_record = record;
  watch_for_run_time_abort(record, std::move(dir));
  return TrialStart::on_trial;
}

void note_run_time_abort(std::string_view message) noexcept {
  try {
    const std::lock_guard lock(record_lock());
    const CodeOnTrial* code = code_on_trial.load();
    if (code == nullptr || end_noted) return;
    Record record = code->record;
    record.aborted = one_line(message);
    write_durably(code->dir.get(), kTrialFile, text_of(record), code->shown);
    end_noted = true;
  } catch (...) {
    // Nothing more can be done in a process about to end: the start counts as any crash.
  }
}

// What the run time's crash listener does while code is on trial, from the signal handler:
// writes the record this start began with, its count included, and a last line naming the
// crash. Whether the start was confirmed since (the record removed) or its run had ended in
// order (the count withdrawn), it ended in a crash and counts as failed.
void note_native_crash(const char* what) noexcept {
  const bool locked = record_lock().try_lock_for_a_while();
  const CodeOnTrial* code = code_on_trial.load();
  if (code != nullptr && !end_noted.load()) {
    std::size_t length = 0;
    while (what[length] != '\0' && what[length] != '\n') ++length;
    const std::array<std::string_view, 4> parts{
        code->text, "native crash: ", std::string_view(what, length), "\n"};
    // Once written, the other writers leave the record alone.
    if (files::replace_from_signal_handler(code->dir.get(), kTrialFile, code->temp_name.c_str(),
                                           parts)) {
      end_noted = true;
    }
  }
  if (locked) record_lock().unlock();
}

void confirm_when_next_scene_starts(std::uint64_t release) {
  if (!open_record) return;
  auto trial = std::make_shared<OpenTrial>(*std::exchange(open_record, std::nullopt));
  engine::Engine::current().scenes().when_next_scene_started([release, trial](engine::TextView) {
    // A fault below leaves the record, and the start counts, as a crash would.
    trial->confirm();
    // The release first: a crash between the two steps costs one counted start, never a
    // forgotten release.
    record_started_release(release);
    clear_trial();
  });
}

void clear_trial() {
  try {
    const std::lock_guard lock(record_lock());
    if (end_noted) return;
    const DirFd dir = open_hot_update_dir();
    remove_durably(dir.get(), kTrialFile, shown_path());
  } catch (const Fault& fault) {
    engine::Engine::current().log().error(u"hot update: " + engine::from_utf8(fault.what()));
  }
}

}  // namespace tarn::boot
