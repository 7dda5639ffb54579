#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace tarn::runtime {

class ModuleLoader;

// A test of an image's bytes themselves that must pass before anything else is done with them
// (a comparison with a signed digest, say). It runs on the thread that runs the image's check,
// before it, and must be safe to call on any thread.
using BytesGate = std::function<bool(std::span<const std::byte>)>;
// Makes an image's bytes on the thread that checks it (inflates them, say); none when it cannot.
// It must be safe to call on any thread.
using ImageMaker = std::function<std::optional<std::vector<std::byte>>()>;
class PendingCheck;
struct CheckQueue;
struct PendingImageAccess;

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

  // The image's length in bytes; 0 once taken by the loader. For an image handed over to be
  // made, only once has_bytes() has returned (a thread may be making it until then).
  std::size_t size() const;
  // Waits for the check to end (or runs it here when it has not begun) and says whether the
  // image has bytes: false only for one handed over to be made whose maker made none. Such an
  // image never loads (Host::load_module refuses it); its entry is to be read again as usual.
  bool has_bytes();
  // Waits for the check to end (or runs it here when it has not begun) and says whether the
  // bytes passed the gate they were handed over with (true without one). An image that did
  // not pass never loads: Host::load_module refuses it.
  bool passes_gate();

 private:
  friend class ImageCheckAhead;
  friend class ModuleLoader;

  // A test of an image's bytes themselves that must pass before anything else is done with them
  // (a comparison with a signed digest, say). It runs on the thread that runs the image's check,
  // before it, and must be safe to call on any thread.
  using BytesGate = std::function<bool(std::span<const std::byte>)>;
  // Makes an image's bytes on the thread that checks it (inflates them, say); none when it cannot.
  // It must be safe to call on any thread.
  using ImageMaker = std::function<std::optional<std::vector<std::byte>>()>;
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
  // The same for checks that are mostly gates over bytes (their images vouched for before):
  // those keep no heap to speak of, so up to four threads.
  static unsigned threads_for_gates() noexcept;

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

  // Queues the image's check for the threads, in the order of the calls: `gate` first when
  // given, then the full check, or only the reading of the assembly record when
  // `passed_before` (a trusted verdict vouches for these bytes, but the gate is still wanted).
  PendingImage submit(std::vector<std::byte>&& image, BytesGate gate = {},
                      bool passed_before = false);
  // The same for an image that `make` makes on the thread that checks it, before the gate.
  PendingImage submit_to_make(ImageMaker make, BytesGate gate = {}, bool passed_before = false);
  // Leaves the image's check to the loader, which runs it when it loads the image (on one
  // thread while the threads here are busy, else on several).
  PendingImage keep_for_loader(std::vector<std::byte>&& image);

 private:
  void start_thread();
  PendingImage queue(std::shared_ptr<PendingCheck> check);

  std::shared_ptr<CheckQueue> queue_;
  unsigned most_threads_;
  std::vector<std::thread> threads_;
};

}  // namespace tarn::runtime
