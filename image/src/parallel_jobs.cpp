#include "parallel_jobs.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "tarn/image/validate_threads.h"

namespace tarn::image {

namespace {

// What the calling thread and its helpers share. Helpers hold it by shared_ptr, so a helper
// that starts late, after every job has been taken, still finds it, sees there is nothing
// left, and ends without touching anything of the caller's.
struct Batch {
  explicit Batch(std::size_t jobs, const std::function<void(std::size_t)>& run)
      : count(jobs), job(&run) {}
  const std::size_t count;
  // Valid while some job is unfinished: the caller waits for all of them before it returns.
  const std::function<void(std::size_t)>* const job;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};

  void work() {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      (*job)(i);
      if (finished.fetch_add(1) + 1 == count) finished.notify_all();
    }
  }
};

}  // namespace

unsigned usable_processors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

unsigned check_threads() noexcept {
  constexpr unsigned most = 4;
  return std::clamp(usable_processors(), 1u, most);
}

void run_jobs(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job) {
  if (count == 0) return;
  const auto batch = std::make_shared<Batch>(count, job);
  const std::size_t helpers = std::min<std::size_t>(threads > 0 ? threads - 1 : 0, count - 1);
  try {
    for (std::size_t i = 0; i < helpers; ++i) {
      // Detached: the caller waits for the jobs, not for the threads. A helper the system
      // has not yet run when the jobs are done costs the caller nothing.
      std::thread([batch] { batch->work(); }).detach();
    }
  } catch (const std::system_error&) {
    // No more threads now: the ones started and this one share the jobs.
  } catch (const std::bad_alloc&) {
  }
  batch->work();
  for (std::size_t done = batch->finished.load(); done < count; done = batch->finished.load()) {
    batch->finished.wait(done);
  }
}

}  // namespace tarn::image
