#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace tarn::runtime {

class ModuleLoader;
class PendingCheck;
struct CheckQueue;
struct PendingImageAccess;
struct CheckAheadAccess;

// A module image whose full check (the one Host::load_module runs for ImageCheck::full) may run
// ahead of its load, on a thread of an ImageCheckAhead. It owns the bytes, on the heap; they are
// never written once handed over, and the load takes these very bytes: the only way from here to
// the run time is Host::load_module, which waits for the check, or runs it itself when no thread
// has started it, and loads only what passed. Move-only; dropping it drops a check not yet begun.
class PendingImage {
 public:
  PendingImage(PendingImage&&) noexcept;
  PendingImage& operator=(PendingImage&&) noexcept;
  ~PendingImage();
  PendingImage(const PendingImage&) = delete;
  PendingImage& operator=(const PendingImage&) = delete;

  // The image's length in bytes; 0 once taken by the loader.
  std::size_t size() const;

 private:
  friend class ImageCheckAhead;
  friend class ModuleLoader;
  friend struct PendingImageAccess;
  explicit PendingImage(std::shared_ptr<PendingCheck> check);
  std::shared_ptr<PendingCheck> check_;
};

// A few threads that run the full check of images handed over in load order, while the caller
// loads the earlier ones. They run the check alone, a pure function of the bytes: nothing of
// Mono or the engine. Each check they run uses one thread, so that several checks at once do not
// compete for the machine; a check the loading thread runs itself while none is running on the
// threads may still use several (validate_image). Destroying it stops the threads: checks not
// begun are left to the loader, the ones running end, and every thread is joined before the
// destructor returns.
class ImageCheckAhead {
 public:
  // How many threads suit this machine: its hardware threads less the one that loads, at most
  // two; none on a single core.
  static unsigned threads_for_machine() noexcept;

  // Up to `threads` threads, started one per check handed over (submit) until there are that
  // many; a thread the system will not start is simply not there, and none is tried after it.
  explicit ImageCheckAhead(unsigned threads);
  ~ImageCheckAhead();
  ImageCheckAhead(const ImageCheckAhead&) = delete;
  ImageCheckAhead& operator=(const ImageCheckAhead&) = delete;

  // The threads there may be: `threads`, until one would not start, then those started.
  unsigned most_threads() const { return most_threads_; }
  // The threads started so far.
  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }

  // Queues the image's check for the threads, in the order of the calls.
  PendingImage submit(std::vector<std::byte>&& image);
  // Leaves the image's check to the loader, which runs it when it loads the image (on one
  // thread while the threads here are busy, else on several).
  PendingImage keep_for_loader(std::vector<std::byte>&& image);

 private:
  friend struct CheckAheadAccess;
  ImageCheckAhead(unsigned threads, std::shared_ptr<CheckQueue> queue);
  void start_thread();

  std::shared_ptr<CheckQueue> queue_;
  unsigned most_threads_;
  std::vector<std::thread> threads_;
};

}  // namespace tarn::runtime
