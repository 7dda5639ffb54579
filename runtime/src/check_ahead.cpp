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

CheckOutcome full_image_check(std::span<const std::byte> image, unsigned threads) noexcept {
  return threads == 0 ? image::validate_image(image, image::kRunTimeLoadRules)
                      : image::validate_image_on_threads(image, threads, image::kRunTimeLoadRules);
}

PendingCheck::PendingCheck(std::vector<std::byte>&& image, std::shared_ptr<CheckQueue> queue)
    : bytes_(std::make_unique<const std::vector<std::byte>>(std::move(image))),
      queue_(std::move(queue)) {}

bool PendingCheck::claim() {
  const std::lock_guard lock(mutex_);
  if (state_ != State::waiting) return false;
  state_ = State::running;
  return true;
}

void PendingCheck::run(unsigned threads) noexcept {
  Outcome outcome = queue_ ? queue_->check(*bytes_, threads) : full_image_check(*bytes_, threads);
  {
    const std::lock_guard lock(mutex_);
    outcome_.emplace(std::move(outcome));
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

unsigned ImageCheckAhead::threads_for_machine() noexcept {
  const unsigned usable = image::usable_processors();
  return usable <= 1 ? 0 : std::min(usable - 1, kMostThreads);
}

ImageCheckAhead::ImageCheckAhead(unsigned threads)
    : ImageCheckAhead(threads, std::make_shared<CheckQueue>()) {}

ImageCheckAhead::ImageCheckAhead(unsigned threads, std::shared_ptr<CheckQueue> queue)
    : queue_(std::move(queue)), most_threads_(threads) {}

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

PendingImage ImageCheckAhead::submit(std::vector<std::byte>&& image) {
  auto check = std::make_shared<PendingCheck>(std::move(image), queue_);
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
