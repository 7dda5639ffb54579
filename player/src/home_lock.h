#pragma once

#include <chrono>
#include <filesystem>

#include "tarn/files/descriptor.h"
#include "tarn/player/player.h"

namespace tarn::player {

// An exclusive lock on an app's home for one run: two players on one home would reset,
// load and save over each other. The lock is a record lock on <home>/player.lock, which the
// operating system drops when the holder exits however it ends, so a crashed player never
// leaves the home locked. The file is created without following a link.
class HomeLock {
 public:
  // Creates the home when missing and takes the lock, retrying until `wait` has passed.
  // Raises HomeBusy, naming the home and the holder's pid, when it stays held; raises
  // std::runtime_error naming the path when the home or the lock file cannot be used.
  HomeLock(const std::filesystem::path& home, std::chrono::milliseconds wait);
  ~HomeLock();
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;

 private:
  files::Descriptor fd_;  // closing it drops the lock
};

}  // namespace tarn::player
