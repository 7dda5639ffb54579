#pragma once

#include <cstddef>
#include <functional>

namespace tarn::image {

// How many threads a check may use: the machine's hardware threads, at most four. Beyond
// that the jobs of one image are too few and too small to gain.
unsigned check_threads() noexcept;

// Runs job(0) .. job(count - 1), each exactly once, on the calling thread and on up to
// `threads - 1` helper threads started for this call, and returns when every job has
// finished. The caller waits for the jobs, not for the helpers: a helper the system has not
// run yet by then finds nothing left to take and ends on its own, touching nothing of the
// caller's. Jobs take indexes in order from a shared counter, so put the longest first. A
// helper that cannot be started is simply not used. `job` must not throw.
void run_jobs(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& job);

}  // namespace tarn::image
