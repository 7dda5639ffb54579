#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tarn::tools::cli {

// A progress line on standard error for work that may take a while ("pack: 42%"), shown only
// when standard error is a terminal and only once the work has run for about a second, so
// that quick commands and scripts see nothing. The line is cleared when the work ends.
class ProgressLine {
 public:
  explicit ProgressLine(std::string what);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // `fraction` of the work is done, 0 to 1.
  void update(double fraction);
  // Clears the line before something else is written to standard error; the next update
  // draws it again.
  void clear();

 private:
  std::string what_;
  bool terminal_;
  bool shown_ = false;
  int last_percent_ = -1;
  std::chrono::steady_clock::time_point start_;
};

// A line on standard error for a wait whose share done cannot be known (scrypt deriving a key
// from a password: a few seconds), "sign: opening the secret key with its password (scrypt)...
// 2 s", counting seconds, shown only when standard error is a terminal, cleared when the wait
// ends (when this goes).
class WaitLine {
 public:
  explicit WaitLine(std::string what);
  ~WaitLine();
  WaitLine(const WaitLine&) = delete;
  WaitLine& operator=(const WaitLine&) = delete;

 private:
  void draw(long seconds) const;

  std::string what_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;  // under mutex_
  std::thread ticker_;
};

}  // namespace tarn::tools::cli
