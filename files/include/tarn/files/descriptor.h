#pragma once

#include <utility>

namespace tarn::files {

// Owns one open file descriptor and closes it exactly once: when it goes, on reset() or on
// close(). Move-only, so no copy can close the same descriptor a second time.
class Descriptor {
 public:
  Descriptor() noexcept = default;
  // Takes `fd` (a negative value owns nothing).
  explicit Descriptor(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  ~Descriptor() { reset(); }

  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up to the caller, who closes it.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any), ignoring errors, and takes `fd`.
  void reset(int fd = -1) noexcept;
  // Closes now; 0, or the errno value of a failed close (on some file systems the last write
  // error shows only here). The descriptor is gone either way.
  int close() noexcept;

  // A second descriptor for the same open file (its own offset is shared), close-on-exec.
  // Owns nothing when the system refuses; errno says why.
  Descriptor duplicate() const noexcept;

 private:
  int fd_ = -1;
};

}  // namespace tarn::files
