#include "tarn/runtime/check_ahead.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "pending_check.h"
#include "tarn/image/validate_threads.h"

namespace tarn::runtime {

namespace {

constexpr unsigned kMostThreads = 4;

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

}  // namespace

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
  Outcome outcome =
      threads == 0 ? image::validate_image(*bytes_, image::kRunTimeLoadRules)
                   : image::validate_image_on_threads(*bytes_, threads, image::kRunTimeLoadRules);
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
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return state_ == State::done; });
}

PendingImage::PendingImage(std::shared_ptr<PendingCheck> check) : check_(std::move(check)) {}
PendingImage::PendingImage(PendingImage&&) noexcept = default;
PendingImage& PendingImage::operator=(PendingImage&&) noexcept = default;
PendingImage::~PendingImage() = default;

std::size_t PendingImage::size() const {
  return check_ ? check_->size() : 0;
}

unsigned ImageCheckAhead::threads_for_machine() noexcept {
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware <= 1 ? 0 : std::min(hardware - 1, kMostThreads);
}

ImageCheckAhead::ImageCheckAhead(unsigned threads) : queue_(std::make_shared<CheckQueue>()) {
  try {
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back(work, queue_);
  } catch (const std::system_error&) {
    // No more threads now: the ones started take the checks, and with none the loader does.
  } catch (const std::bad_alloc&) {
  }
}

ImageCheckAhead::~ImageCheckAhead() {
  {
    const std::lock_guard lock(queue_->mutex);
    queue_->stopping = true;
  }
  queue_->wake.notify_all();
  for (std::thread& thread : threads_) thread.join();
#if defined(__GLIBC__)
  // What the checks allocated on the threads was freed in the threads' own heaps, which the
  // loading thread does not reuse: given back now, it does not add to the process's peak.
  if (!threads_.empty()) ::malloc_trim(0);
#endif
}

PendingImage ImageCheckAhead::submit(std::vector<std::byte>&& image) {
  auto check = std::make_shared<PendingCheck>(std::move(image), queue_);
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
