#pragma once

#include <span>
#include <string_view>

// The atomic writer's steps for a process that is dying in a signal handler: only calls that
// are safe there (openat, write, fsync, renameat, close), no memory allocated, no lock taken,
// nothing thrown. Everything it needs is made ready beforehand by the caller: the folder held
// open, the names, the text.
namespace tarn::files {

// Replaces `name` in the open folder `folder` with `parts` written one after the other: a new
// temporary file `temp_name` (owner-only; a leftover of that name is removed first), synced,
// renamed over `name`, and the folder synced. A reader sees the old file or the new one, never
// a part. Whether every step succeeded; on a failure the temporary file is removed and `name`
// is left as it was.
bool replace_from_signal_handler(int folder, const char* name, const char* temp_name,
                                 std::span<const std::string_view> parts) noexcept;

}  // namespace tarn::files
