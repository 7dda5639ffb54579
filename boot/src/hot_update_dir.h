#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tarn/engine/text.h"
#include "tarn/files/descriptor.h"
#include "tarn/files/file_tree.h"

namespace tarn::boot {

// The folder under the app's data directory where the boot module keeps what it knows about
// hot updates: the trial record and the set-aside copies. Whatever can write the write root
// can write here too, so nothing here is trusted for more than bookkeeping (see
// docs/hot-updates.md).
inline constexpr std::string_view kHotUpdateDir = "hot-update";

// An open directory: the file module's descriptor owner.
using DirFd = files::Descriptor;

// The folder open as `dir` as a tree whose walks start there, shown in errors as `shown`; the
// caller keeps `dir`. Raises files::FileError when no second descriptor can be had.
files::FileTree tree_at(int dir, const std::string& shown);
// The directory `name` inside `parent`, made (owner only) when missing; never a link. Raises
// boot::Fault naming `shown` and the reason.
DirFd open_or_make_dir(int parent, const std::string& name, const std::string& shown);
// <data dir>/hot-update, made when missing.
DirFd open_hot_update_dir();
// <data dir>/hot-update when it is there as a folder (reached without a link); none when the
// data directory or the folder is missing, or the folder is a link or a file.
std::optional<DirFd> open_hot_update_dir_if_present();
// The data directory of the running engine (<home>/files), as a native path.
std::string data_dir_native();

// Replaces `name` in `dir` with `text` so that it survives a crash or a power cut, through the
// file module's atomic writer (owner-only mode): a reader sees the old file or the new one,
// never a part, and a leftover temporary file is no obstacle. Raises boot::Fault.
void write_durably(int dir, const std::string& name, std::string_view text,
                   const std::string& shown);
// The plain file `name` in `dir` (not a link), when it is there and at most `cap` bytes.
std::optional<std::string> read_small_file_at(int dir, const std::string& name, std::size_t cap);
// Removes `name` from `dir` and syncs the directory; nothing when it is not there.
void remove_durably(int dir, const std::string& name, const std::string& shown);

// Removes the temporary files (".tmp-*") that writes killed part-way left in
// <data dir>/hot-update: plain files only, nothing else. Failures are ignored: a leftover is
// no obstacle to any write, only clutter.
void remove_leftover_temp_files();

// A relative path as one file name on one line: '%', '/' and control characters (a line end)
// written as %XX (%25, %2F, %0A).
std::string as_one_name(std::string_view relative);

}  // namespace tarn::boot
