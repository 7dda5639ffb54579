/*
 * Holds a home folder for one player for as long as the HomeLock object lives. The constructor
 * makes the folder, opens the lock file and polls for the record lock until it has it or the wait
 * is over. Only the winner then writes its pid, so a waiting player never overwrites the holder's.
 */
#include "home_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "tarn/files/file_error.h"
#include "tarn/files/read_write.h"

namespace tarn::player {
namespace {

constexpr std::chrono::milliseconds kRetryEvery{50};

std::string quoted(const std::filesystem::path& path) {
  return "\"" + path.generic_string() + "\"";
}

flock whole_file_write_lock() {
  flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // Start 0 with length 0 covers the file to whatever end it has, so the lock also works on a file
  // that is still empty.
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

}  // namespace

HomeLock::HomeLock(const std::filesystem::path& home, std::chrono::milliseconds wait) {
  std::error_code error;
  std::filesystem::create_directories(home, error);
  if (error || !std::filesystem::is_directory(home)) {
    throw std::runtime_error("cannot use the home " + quoted(home) + ": " +
                             (error ? error.message() : std::string("a file is in the way")));
  }
  const std::filesystem::path file = home / "player.lock";
  try {
    // Nothing else in this process may open and close this file during the run: closing any
    // descriptor of it drops the process's record locks on it.
    fd_ = files::open_read_write(file, 0600);
  } catch (const files::FileError& refused) {
    if (refused.kind() == files::FileError::Kind::not_regular || refused.error() == EISDIR) {
      throw std::runtime_error("cannot use the lock file " + quoted(file) +
                               ": it is not a regular file");
    }
    throw std::runtime_error("cannot open the lock file " + quoted(file) + ": " +
                             std::strerror(refused.error()));
  }

  const auto give_up = std::chrono::steady_clock::now() + wait;
  for (;;) {
    flock lock = whole_file_write_lock();
    if (::fcntl(fd_.get(), F_SETLK, &lock) == 0) break;
    const int lock_error = errno;
    // A lock held elsewhere may be reported as EAGAIN or EACCES; these and an interrupted call are
    // tried again, other errors fail at once.
    if (lock_error != EAGAIN && lock_error != EACCES && lock_error != EINTR) {
      throw std::runtime_error("cannot lock " + quoted(file) + ": " + std::strerror(lock_error));
    }
    // Checked after an attempt, so a wait of 0 still tries once. With 120 ms the tries come at
    // about 0, 50, 100 and 150 ms.
    if (std::chrono::steady_clock::now() >= give_up) {
      flock holder = whole_file_write_lock();
      // F_GETLK sets F_UNLCK when the holder has let go in the meantime; l_pid then names nobody
      // and is left out.
      const bool known = ::fcntl(fd_.get(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
      throw HomeBusy("the home " + quoted(home) + " is in use by another player" +
                     (known ? " (pid " + std::to_string(holder.l_pid) + ")" : std::string()) +
                     "; gave up after " + std::to_string(wait.count()) + " ms");
    }
    std::this_thread::sleep_for(kRetryEvery);
  }
  // For people looking at the home: who holds it. The lock itself is what counts.
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Without emptying the file first, "812" written over "40312" would leave a stray "2" line.
  if (::ftruncate(fd_.get(), 0) == 0) {
    [[maybe_unused]] ssize_t ignored = ::pwrite(fd_.get(), pid.data(), pid.size(), 0);
  }
}

HomeLock::~HomeLock() = default;

}  // namespace tarn::player
