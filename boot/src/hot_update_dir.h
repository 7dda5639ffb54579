#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarn/engine/text.h"

namespace tarn::boot {

// The folder under the app's data directory where the boot module keeps what it knows about
// hot updates: the trial record and the set-aside copies. Whatever can write the write root
// can write here too, so nothing here is trusted for more than bookkeeping (see README).
inline constexpr std::string_view kHotUpdateDir = "hot-update";

// An open directory, closed when it goes; -1 stands for none.
class DirFd {
 public:
  explicit DirFd(int fd = -1) : fd_(fd) {}
  ~DirFd();
  DirFd(DirFd&& other) noexcept;
  DirFd& operator=(DirFd&& other) noexcept;
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The directory `name` inside `parent`, made (owner only) when missing; never a link. Raises
// engine::IoFault naming `shown` and the reason.
DirFd open_or_make_dir(int parent, const std::string& name, const std::string& shown);
// <data dir>/hot-update, made when missing.
DirFd open_hot_update_dir();
// The data directory of the running engine (<home>/files), as a native path.
std::string data_dir_native();

// Replaces `name` in `dir` with `text` so that it survives a crash or a power cut: a
// temporary file is written and synced, renamed over `name`, and the directory is synced. A
// reader sees the old file or the new one, never a part. Raises engine::IoFault.
void write_durably(int dir, const std::string& name, std::string_view text,
                   const std::string& shown);
// The plain file `name` in `dir` (not a link), when it is there and at most `cap` bytes.
std::optional<std::string> read_small_file_at(int dir, const std::string& name, std::size_t cap);
// Removes `name` from `dir` and syncs the directory; nothing when it is not there.
void remove_durably(int dir, const std::string& name, const std::string& shown);

// The path of a file under the data directory, relative to it ("code.bundle",
// "game/code.bundle"); none when `path` is not beneath it or has an empty, "." or ".."
// component, so that nothing outside the data directory is ever moved.
std::optional<std::string> relative_to_data_dir(const engine::Text& path);
// A relative path as one file name on one line: '%', '/' and control characters (a line end)
// written as %XX (%25, %2F, %0A).
std::string as_one_name(std::string_view relative);

}  // namespace tarn::boot
