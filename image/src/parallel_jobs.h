#pragma once

#include <cstddef>
#include <functional>

namespace tarn::image {

// How many threads a check may use: the machine's hardware threads, at most four. Beyond
// that the jobs of one image are too few and too small to gain.
unsigned check_threads() noexcept;

// Runs job(0) .. job(count - 1), each exactly once, on the calling thread and on up to
// `threads - 1` threads started for this call and joined before it returns: nothing is left
// running and no lock is held afterwards. Jobs take indexes in order from a shared counter,
// so put the longest first. A thread that cannot be started is simply not used; the calling
// thread runs whatever is left. `job` must not throw.
void run_jobs(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job);

}  // namespace tarn::image
