#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "tarn/image/image.h"
#include "tarn/runtime/check_ahead.h"

namespace tarn::runtime {

class PendingCheck;

// What an ImageCheckAhead's threads share with the checks handed to them.
struct CheckQueue {
  std::mutex mutex;
  std::condition_variable wake;
  // Checks in the order they were handed over; one the loader dropped, or ran itself, is
  // skipped when its turn comes.
  std::deque<std::weak_ptr<PendingCheck>> waiting;
  bool stopping = false;
  // Checks running on the queue's threads now.
  std::atomic<unsigned> running{0};
};

// The full check of one image, run once, by whichever thread claims it first: a thread of the
// queue, or the loader when it needs the image and no thread has begun it. The bytes are owned
// here and never written after construction; the outcome is only ever the check of them.
class PendingCheck {
 public:
  using Outcome = std::variant<image::AssemblyIdentity, image::ImageError>;

  // `queue` is none for a check that only the loader runs. `gate`, when given, runs first, on
  // the same thread; when it fails nothing else is checked and the image never loads.
  // `passed_before` reads only the assembly record (Host::ImageCheck::passed_before).
  PendingCheck(std::vector<std::byte>&& image, std::shared_ptr<CheckQueue> queue,
               BytesGate gate = {}, bool passed_before = false);
  // The same for an image `make` makes first, on the thread that runs the check.
  PendingCheck(ImageMaker make, std::shared_ptr<CheckQueue> queue, BytesGate gate,
               bool passed_before);
  PendingCheck(const PendingCheck&) = delete;
  PendingCheck& operator=(const PendingCheck&) = delete;

  // Runs the check on this thread, on `threads` threads, unless another thread claimed it.
  void run_if_unclaimed(unsigned threads) noexcept;
  // Returns once the check has ended: runs it here when no thread has claimed it, else runs
  // the checks queued after it until the thread that claimed it is done.
  void finish() noexcept;

  // Whether a thread has claimed the check, and whether it has ended.
  bool begun();
  bool is_done();

  // Only after finish() for an image to be made: the maker's thread sets the bytes.
  std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
  // The bytes checked; valid until take_bytes().
  std::span<const std::byte> bytes() const { return *bytes_; }
  // Whether the gate failed; only after finish().
  bool gate_failed() const { return gate_failed_; }
  // Whether there are bytes: false only when the maker made none; only after finish().
  bool has_bytes() const { return bytes_ != nullptr; }
  // The check's outcome; only after finish(), and only when the gate did not fail.
  const Outcome& outcome() const { return *outcome_; }
  // Hands the bytes over, unchanged and where they are, after finish().
  std::unique_ptr<const std::vector<std::byte>> take_bytes() { return std::move(bytes_); }

 private:
  enum class State { waiting, running, done };
  // Claims the check for the calling thread; false when another thread has.
  bool claim();
  void run(unsigned threads) noexcept;

  std::unique_ptr<const std::vector<std::byte>> bytes_;
  const std::shared_ptr<CheckQueue> queue_;
  std::mutex mutex_;
  std::condition_variable done_;
  State state_ = State::waiting;
  std::optional<Outcome> outcome_;
  ImageMaker make_;
  const BytesGate gate_;
  const bool passed_before_;
  bool gate_failed_ = false;
};

// The check behind a PendingImage, for the run time's own tests.
struct PendingImageAccess {
  static PendingCheck* of(const PendingImage& image) { return image.check_.get(); }
};

}  // namespace tarn::runtime
