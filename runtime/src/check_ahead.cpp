#include "tarn/runtime/check_ahead.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "pending_check.h"
#include "tarn/image/validate_threads.h"

namespace tarn::runtime {

namespace {

// Each thread that checks keeps a heap of its own, and what a check leaves at the top of it stays
// resident for the process's life. Measured on 48 class-library modules: with two threads (and
// reading far enough ahead) the boot is about as fast as with four and its peak memory is what
// it was without threads of its own; four add some 2 MB.
constexpr unsigned kMostThreads = 2;
// A gate (a digest compared) allocates nothing: more threads cost only their stacks. Measured
// on 24 class-library modules of a bundle signed entry by entry: four threads take about 2 ms
// off the boot that two leave waiting on digests.
constexpr unsigned kMostGateThreads = 4;

// A queue thread's life: the next check handed over, in order, until told to stop.
void work(const std::shared_ptr<CheckQueue>& queue) {
  for (;;) {
    std::shared_ptr<PendingCheck> next;
    {
      std::unique_lock lock(queue->mutex);
      queue->wake.wait(lock, [&] { return queue->stopping || !queue->waiting.empty(); });
      if (queue->stopping) return;
      next = queue->waiting.front().lock();
      queue->waiting.pop_front();
    }
    // None: the loader dropped it (the boot ended before its line).
    if (next) next->run_if_unclaimed(1);
  }
}

// The next check handed over that is still wanted, taken off the queue; none when there is none.
std::shared_ptr<PendingCheck> take_next(CheckQueue& queue) {
  const std::lock_guard lock(queue.mutex);
  while (!queue.waiting.empty()) {
    std::shared_ptr<PendingCheck> next = queue.waiting.front().lock();
    queue.waiting.pop_front();
    if (next) return next;
  }
  return nullptr;
}

}  // namespace

PendingCheck::PendingCheck(std::vector<std::byte>&& image, std::shared_ptr<CheckQueue> queue,
                           BytesGate gate, bool passed_before)
    : bytes_(std::make_unique<const std::vector<std::byte>>(std::move(image))),
      queue_(std::move(queue)),
      gate_(std::move(gate)),
      passed_before_(passed_before) {}

PendingCheck::PendingCheck(ImageMaker make, std::shared_ptr<CheckQueue> queue, BytesGate gate,
                           bool passed_before)
    : queue_(std::move(queue)),
      make_(std::move(make)),
      gate_(std::move(gate)),
      passed_before_(passed_before) {}

bool PendingCheck::claim() {
  const std::lock_guard lock(mutex_);
  if (state_ != State::waiting) return false;
  state_ = State::running;
  return true;
}

void PendingCheck::run(unsigned threads) noexcept {
  // Only the thread that claimed the check gets here: the bytes are its own to set.
  if (make_) {
    try {
      if (std::optional<std::vector<std::byte>> made = make_()) {
        bytes_ = std::make_unique<const std::vector<std::byte>>(std::move(*made));
      }
    } catch (...) {
      bytes_.reset();
    }
    make_ = nullptr;
    if (!bytes_) {
      {
        const std::lock_guard lock(mutex_);
        state_ = State::done;
      }
      done_.notify_all();
      return;
    }
  }
  // A gate that throws has not passed.
  bool gate_failed = false;
  if (gate_) {
    try {
      gate_failed = !gate_(*bytes_);
    } catch (...) {
      gate_failed = true;
    }
  }
  std::optional<Outcome> outcome;
  if (!gate_failed) {
    outcome.emplace(passed_before_ ? image::read_assembly_identity(*bytes_)
                    : threads == 0 ? image::validate_image(*bytes_, image::kRunTimeLoadRules)
                                   : image::validate_image_on_threads(*bytes_, threads,
                                                                      image::kRunTimeLoadRules));
  }
  {
    const std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
    gate_failed_ = gate_failed;
    state_ = State::done;
  }
  done_.notify_all();
}

void PendingCheck::run_if_unclaimed(unsigned threads) noexcept {
  if (!claim()) return;
  if (queue_) queue_->running.fetch_add(1);
  run(threads);
  if (queue_) queue_->running.fetch_sub(1);
}

void PendingCheck::finish() noexcept {
  if (claim()) {
    // A lone check may use the machine's threads (0); beside checks running on the queue's
    // threads it takes one, as they do.
    run(queue_ && queue_->running.load() > 0 ? 1 : 0);
    return;
  }
  // A queue thread has it. Rather than wait idle, the loader takes the checks queued after it,
  // one at a time, while it runs: where the checks are slower than the loads (few processors,
  // many unvouched modules) that is one more thread checking.
  while (queue_ && !is_done()) {
    const std::shared_ptr<PendingCheck> next = take_next(*queue_);
    if (!next) break;
    next->run_if_unclaimed(1);
  }
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return state_ == State::done; });
}

bool PendingCheck::begun() {
  const std::lock_guard lock(mutex_);
  return state_ != State::waiting;
}

bool PendingCheck::is_done() {
  const std::lock_guard lock(mutex_);
  return state_ == State::done;
}

PendingImage::PendingImage(std::shared_ptr<PendingCheck> check) : check_(std::move(check)) {}
PendingImage::PendingImage(PendingImage&&) noexcept = default;
PendingImage& PendingImage::operator=(PendingImage&&) noexcept = default;
PendingImage::~PendingImage() = default;

std::size_t PendingImage::size() const {
  return check_ ? check_->size() : 0;
}

bool PendingImage::passes_gate() {
  if (!check_) return false;
  check_->finish();
  return check_->has_bytes() && !check_->gate_failed();
}

bool PendingImage::has_bytes() {
  if (!check_) return false;
  check_->finish();
  return check_->has_bytes();
}

unsigned ImageCheckAhead::threads_for_machine() noexcept {
  const unsigned usable = image::usable_processors();
  return usable <= 1 ? 0 : std::min(usable - 1, kMostThreads);
}

unsigned ImageCheckAhead::threads_for_gates() noexcept {
  const unsigned usable = image::usable_processors();
  return usable <= 1 ? 0 : std::min(usable - 1, kMostGateThreads);
}

ImageCheckAhead::ImageCheckAhead(unsigned threads)
    : queue_(std::make_shared<CheckQueue>()), most_threads_(threads) {}

void ImageCheckAhead::start_thread() {
  if (threads_.size() >= most_threads_) return;
  try {
    threads_.reserve(most_threads_);
    threads_.emplace_back(work, queue_);
  } catch (const std::system_error&) {
    // No more threads: the ones started take the checks, and with none the loader does.
    most_threads_ = static_cast<unsigned>(threads_.size());
  } catch (const std::bad_alloc&) {
    most_threads_ = static_cast<unsigned>(threads_.size());
  }
}

ImageCheckAhead::~ImageCheckAhead() {
  {
    const std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->wake.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

PendingImage ImageCheckAhead::submit(std::vector<std::byte>&& image, BytesGate gate,
                                     bool passed_before) {
  return queue(
      std::make_shared<PendingCheck>(std::move(image), queue_, std::move(gate), passed_before));
}

PendingImage ImageCheckAhead::submit_to_make(ImageMaker make, BytesGate gate, bool passed_before) {
  return queue(
      std::make_shared<PendingCheck>(std::move(make), queue_, std::move(gate), passed_before));
}

PendingImage ImageCheckAhead::queue(std::shared_ptr<PendingCheck> check) {
  // One thread more for each check handed over, up to the most: nothing is started for a load
  // that hands none over.
  start_thread();
  if (!threads_.empty()) {
    {
      const std::lock_guard lock(queue_->mutex);
      queue_->waiting.push_back(check);
    }
    queue_->wake.notify_one();
  }
  return PendingImage(std::move(check));
}

PendingImage ImageCheckAhead::keep_for_loader(std::vector<std::byte>&& image) {
  return PendingImage(std::make_shared<PendingCheck>(std::move(image), queue_));
}

}  // namespace tarn::runtime
