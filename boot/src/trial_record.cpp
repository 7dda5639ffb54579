#include "trial_record.h"

#include <fcntl.h>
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

#include "boot_aot_path.h"
#include "boot_fault.h"
#include "developer_line.h"
#include "hot_update_dir.h"
#include "one_line.h"
#include "signed_file.h"
#include "start_faults.h"
#include "tarn/engine/engine.h"
#include "tarn/engine/fault.h"
#include "tarn/files/signal_safe_write.h"
#include "tarn/runtime/fatal_error.h"
#include "tarn/signing/release_statement.h"

namespace tarn::boot {
namespace {

constexpr const char* kTrialFile = "trial";
constexpr std::size_t kMaxRecordBytes = 4096;
// The digests of code set aside as crashing, one per line, the newest last.
constexpr const char* kCrashedFile = "crashed";
constexpr std::size_t kMaxCrashed = 16;

// What the run time said as it aborted, kept to one line of this many characters at most.
constexpr std::size_t kMaxAbortMessage = 300;

// A count read from the record stops here: far past any limit, and never wraps to a retry.
constexpr int kMaxCountedStarts = 1000000;

struct Record {
  std::string file;
  std::string digest;
  int failed_starts = 0;
  std::string aborted;  // the run time's fatal message, when it aborted while the code ran
  std::string failure;  // the newest words of a failed start with this code
  std::optional<std::uint64_t> confirmed_release;  // confirmed, but not yet saved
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
  if (!record.failure.empty()) text += "failure: " + record.failure + "\n";
  if (record.confirmed_release) {
    text += "confirmed release: " + std::to_string(*record.confirmed_release) + "\n";
  }
  return text;
}

// Mono's message as one line: its first line that holds anything, escaped as one_line does
// and cut to kMaxAbortMessage bytes.
std::string first_line(std::string_view message) {
  std::size_t start = message.find_first_not_of("\r\n");
  if (start == std::string_view::npos) return "(no message)";
  const std::size_t end = message.find_first_of("\r\n", start);
  return one_line(message.substr(start, end == std::string_view::npos ? end : end - start),
                  kMaxAbortMessage);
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
      // Saturates: a count too large for any integer is as many starts as matter.
      std::uint64_t count = 0;
      const std::string digits = line.substr(15);
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), count);
      has_count = (error == std::errc() || error == std::errc::result_out_of_range) &&
                  end == digits.data() + digits.size() && end != digits.data();
      if (error == std::errc::result_out_of_range || count > kMaxCountedStarts) {
        count = kMaxCountedStarts;
      }
      record.failed_starts = static_cast<int>(count);
    } else if (line.starts_with("run time aborted: ")) {
      record.aborted = first_line(line.substr(18));
    } else if (line.starts_with("failure: ")) {
      record.failure = first_line(line.substr(9));
    } else if (line.starts_with("confirmed release: ")) {
      std::uint64_t release = 0;
      const std::string digits = line.substr(19);
      const auto [end, error] =
          std::from_chars(digits.data(), digits.data() + digits.size(), release);
      // A release too large to read is the most cautious one.
      if (error == std::errc::result_out_of_range) release = signing::kMaxRelease;
      if ((error == std::errc() || error == std::errc::result_out_of_range) &&
          end == digits.data() + digits.size() && end != digits.data()) {
        record.confirmed_release = std::min(release, signing::kMaxRelease);
      }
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
// the code runs (and again whenever the record changes), so that the dying process has only
// to write. Never freed: the listeners may run on any thread until the process ends, static
// destructors included.
struct CodeOnTrial {
  Record record;
  DirFd dir;
  std::string shown;
  bool failure_noted = false;   // this start's first failure is in the record
  int begun_failed_starts = 0;  // the count this start began with: a crash counts it whenever
  std::string crash_text;       // the record for a crash, all but its failure line
  std::string temp_name;        // for the crash's write: ".tmp-crash-" and the process id
};

// Makes the record a crash writes: as it is now, with the count this start began with (a
// start that ends in a crash counts as failed, confirmed or not), and the failure line left
// for the crash's words unless this start noted words of its own first.
void prepare_crash_text(CodeOnTrial& code) {
  Record crashed = code.record;
  crashed.failed_starts = code.begun_failed_starts;
  crashed.failure = code.failure_noted ? code.record.failure : std::string();
  code.crash_text = text_of(crashed);
}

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
RecordLock& record_mutex() {
  static auto* lock = new RecordLock;
  return *lock;
}
CodeOnTrial* code_on_trial = nullptr;  // under record_mutex()
// An abort or a crash is written; under record_mutex(), read by a crash without it too.
std::atomic<bool> abort_noted{false};

void watch_for_run_time_abort(const Record& record, DirFd dir) {
  {
    const std::lock_guard lock(record_mutex());
    auto* code = new CodeOnTrial{record,
                                 std::move(dir),
                                 shown_path(),
                                 false,
                                 record.failed_starts,
                                 {},
                                 ".tmp-crash-" + std::to_string(::getpid())};
    prepare_crash_text(*code);
    delete std::exchange(code_on_trial, code);
    abort_noted = false;
  }
  runtime::set_fatal_error_listener(&note_run_time_abort);
  runtime::set_crash_listener(&note_native_crash);
  // FailFast is the game's own end: the start counts as any crash, now with its words.
  runtime::set_fail_fast_listener(&note_start_failure);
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
      const std::lock_guard lock(record_mutex());
      if (abort_noted) return;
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

// After a healthy start, the failed starts before it no longer count for words noted later in
// this run. A native crash (FailFast's abort included) is the exception: it writes the count
// the start began with (note_native_crash), so two starts in a row that end in one set the
// code aside, however long each ran.
void start_count_afresh() {
  const std::lock_guard lock(record_mutex());
  if (code_on_trial == nullptr) return;
  code_on_trial->record.failed_starts = 0;
  code_on_trial->record.failure.clear();
  prepare_crash_text(*code_on_trial);
}

// A healthy start whose release cannot be saved: it is kept in the record for the next start,
// and the start is not counted against the code. When even the record cannot be written, it
// is removed, so that nothing counts against the code either.
void keep_confirmed_release(std::uint64_t release, const std::string& why) {
  developer_line("the start is healthy, but its release " + std::to_string(release) +
                 " cannot be saved now (" + why + "); it is saved at the next start that can");
  try {
    const std::lock_guard lock(record_mutex());
    if (code_on_trial == nullptr || abort_noted) return;
    Record record = code_on_trial->record;
    record.failed_starts = 0;
    record.failure.clear();
    record.confirmed_release = release;
    try {
      write_durably(code_on_trial->dir.get(), kTrialFile, text_of(record), code_on_trial->shown);
      code_on_trial->record = record;
      prepare_crash_text(*code_on_trial);
    } catch (const Fault&) {
      remove_durably(code_on_trial->dir.get(), kTrialFile, code_on_trial->shown);
    }
  } catch (const std::exception& fault) {
    developer_line(std::string("the trial record cannot be updated: ") + fault.what());
  }
}

}  // namespace

TrialStart begin_trial(const engine::Text& path, const signing::Digest& digest,
                       std::string* abort_message, std::string* last_failure) {
  DirFd dir = open_hot_update_dir();
  Record record;
  record.file = as_one_name(engine::to_utf8(path));
  record.digest = hex(digest);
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
      record.failure = last->failure;
      if (last_failure != nullptr) *last_failure = last->failure;
      if (last->confirmed_release) {
        // Its last start was healthy; only the settings could not be saved.
        record.confirmed_release = last->confirmed_release;
      } else {
        record.failed_starts = std::min(last->failed_starts, kMaxCountedStarts - 1) + 1;
      }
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
    const std::lock_guard lock(record_mutex());
    if (code_on_trial == nullptr || abort_noted) return;
    Record record = code_on_trial->record;
    record.aborted = first_line(message);
    write_durably(code_on_trial->dir.get(), kTrialFile, text_of(record), code_on_trial->shown);
    abort_noted = true;
  } catch (...) {
    // Nothing more can be done in a process about to end: the start counts as any crash.
  }
}

// What the run time's crash listener does while code is on trial, from the signal handler:
// writes the record made ready for it, the count this start began with included, and the
// crash's words as its failure unless the start noted its own first. Whether the start was
// confirmed since (the record removed) or its run had ended in order (the count withdrawn), it
// ended in a crash and counts as failed.
void note_native_crash(const char* what) noexcept {
  const bool locked = record_mutex().try_lock_for_a_while();
  const CodeOnTrial* code = code_on_trial;
  if (code != nullptr && !abort_noted) {
    std::size_t length = 0;
    while (what[length] != '\0' && what[length] != '\n') ++length;
    std::array<std::string_view, 4> parts{
        code->crash_text, "failure: native crash: ", std::string_view(what, length), "\n"};
    // The start's own words, noted first, are already in the text.
    const std::size_t count = code->failure_noted ? 1 : parts.size();
    // Once written, the other writers leave the record alone.
    if (files::replace_from_signal_handler(code->dir.get(), kTrialFile, code->temp_name.c_str(),
                                           std::span(parts.data(), count))) {
      abort_noted = true;
    }
  }
  if (locked) record_mutex().unlock();
}

bool trial_open() {
  const std::lock_guard lock(record_mutex());
  return code_on_trial != nullptr;
}

void note_start_failure(std::string_view words) noexcept {
  try {
    const std::lock_guard lock(record_mutex());
    if (code_on_trial == nullptr || abort_noted) return;
    // The first words of a start are its cause; later ones follow from them.
    if (code_on_trial->failure_noted) return;
    code_on_trial->failure_noted = true;
    code_on_trial->record.failure = first_line(words);
    prepare_crash_text(*code_on_trial);
    write_durably(code_on_trial->dir.get(), kTrialFile, text_of(code_on_trial->record),
                  code_on_trial->shown);
  } catch (...) {
    // The start still counts; only its words are lost.
  }
}

void settle_confirmed_release() {
  // A start that may not trust what lies under the data directory settles nothing.
  if (BootAotPath::ReadRootOnly()) return;
  std::optional<Record> last;
  DirFd dir;
  try {
    // Looked at only when there: nothing is made for a start without an update.
    std::optional<DirFd> hot = open_hot_update_dir_if_present();
    if (!hot) return;
    dir = std::move(*hot);
    if (const std::optional<std::string> text =
            read_small_file_at(dir.get(), kTrialFile, kMaxRecordBytes)) {
      last = parse(*text);
    }
  } catch (const std::exception&) {
    return;  // begin_trial meets the same folder and says why
  }
  if (!last || !last->confirmed_release) return;
  try {
    record_started_release(*last->confirmed_release);
  } catch (const std::exception& fault) {
    developer_line("the release " + std::to_string(*last->confirmed_release) +
                   " confirmed before still cannot be saved: " + fault.what());
    return;
  }
  try {
    remove_durably(dir.get(), kTrialFile, shown_path());
  } catch (const Fault& fault) {
    engine::Engine::current().log().error(u"hot update: " + engine::from_utf8(fault.what()));
  }
}

void judge_when_next_scene_starts(std::uint64_t release) {
  if (!open_record) return;
  auto trial = std::make_shared<OpenTrial>(*std::exchange(open_record, std::nullopt));
  engine::Engine::current().scenes().when_next_scene_started(
      [release, trial](const engine::SceneStartReport& report) {
        // Either way the start is judged now: a run that ends in order later withdraws nothing.
        trial->confirm();
        const std::string fault = !first_start_fault().empty() ? first_start_fault()
                                  : !report.healthy()          ? scene_fault_words(report)
                                                               : std::string();
        if (!fault.empty()) {
          note_start_failure(fault);
          developer_line("this start with code on trial failed: " + fault);
          return;
        }
        // The release first: a crash between the two steps costs one counted start, never a
        // forgotten release.
        try {
          record_started_release(release);
        } catch (const std::exception& cannot_save) {
          keep_confirmed_release(release, cannot_save.what());
          return;
        }
        clear_trial();
        start_count_afresh();
      });
}

void clear_trial() {
  try {
    const std::lock_guard lock(record_mutex());
    if (abort_noted) return;
    const DirFd dir = open_hot_update_dir();
    remove_durably(dir.get(), kTrialFile, shown_path());
  } catch (const Fault& fault) {
    engine::Engine::current().log().error(u"hot update: " + engine::from_utf8(fault.what()));
  }
}

}  // namespace tarn::boot
