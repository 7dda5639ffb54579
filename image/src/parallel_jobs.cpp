#include "parallel_jobs.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace tarn::image {

unsigned check_threads() noexcept {
  constexpr unsigned most = 4;
  const unsigned hardware = std::thread::hardware_concurrency();
  return std::clamp(hardware, 1u, most);
}

void run_jobs(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job) {
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) job(i);
  };
  std::vector<std::jthread> helpers;
  const std::size_t wanted = std::min<std::size_t>(threads > 0 ? threads - 1 : 0, count);
  try {
    helpers.reserve(wanted);
    for (std::size_t i = 1; i < wanted + 1; ++i) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads now: the ones started and this one share the jobs.
  } catch (const std::bad_alloc&) {
  }
  work();
  // jthread joins on destruction: every job has finished when this returns.
}

}  // namespace tarn::image
