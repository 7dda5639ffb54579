/*
 * Draws temporary status lines on standard error by returning to the line's start and erasing to
 * its end, and draws nothing when that is not a terminal. ProgressLine moves only when its caller
 * reports progress, while WaitLine runs a thread that redraws every second until the destructor
 * sets a flag and joins it.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace tarn::tools::cli {

namespace {
constexpr std::chrono::milliseconds kQuietFor{1000};
}  // namespace

ProgressLine::ProgressLine(std::string what)
    : what_(std::move(what)),
      terminal_(isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() {
  clear();
}

void ProgressLine::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
  // Lets an update with the same percent draw again. start_ is kept, so there is no second quiet
  // period.
  last_percent_ = -1;
}

void ProgressLine::update(double fraction) {
  if (!terminal_) return;
  const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
  if (percent == last_percent_) return;
  // The delay applies only while nothing is shown; once the line is up, each new whole percent is
  // drawn at once.
  if (!shown_ && std::chrono::steady_clock::now() - start_ < kQuietFor) return;
  last_percent_ = percent;
  shown_ = true;
  std::fprintf(stderr, "\r%s: %d%%\033[K", what_.c_str(), percent);
  std::fflush(stderr);
}

WaitLine::WaitLine(std::string what) : what_(std::move(what)) {
  if (isatty(STDERR_FILENO) != 1) return;
  draw(0);
  ticker_ = std::thread([this] {
    std::unique_lock lock(mutex_);
    for (long seconds = 1;; ++seconds) {
      // The wait releases the mutex and ends early once done_ is set, so the destructor need not
      // sit out the second.
      if (done_changed_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) return;
      draw(seconds);
    }
  });
}

WaitLine::~WaitLine() {
  if (!ticker_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    done_ = true;
  }
  done_changed_.notify_all();
  // Joined before erasing, so that the ticker cannot redraw the line afterwards.
  ticker_.join();
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
}

void WaitLine::draw(long seconds) const {
  if (seconds == 0) {
    std::fprintf(stderr, "\r%s...\033[K", what_.c_str());
  } else {
    std::fprintf(stderr, "\r%s... %ld s\033[K", what_.c_str(), seconds);
  }
  std::fflush(stderr);
}

}  // namespace tarn::tools::cli
