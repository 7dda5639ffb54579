#pragma once

#include <sys/types.h>

#include <filesystem>

#include "tarn/files/descriptor.h"

// A file kept open for reading and writing in place (a lock file, say), as opposed to one
// replaced whole (see atomic_file.h).
namespace tarn::files {

// Opens the regular file at `path` for reading and writing, creating it with `mode` (narrowed
// by the umask) when nothing is there. A link at the path is refused (ELOOP), never followed;
// the open never waits on a pipe, and anything but a regular file is refused with "it is not a
// regular file" (Kind::not_regular) or "it is a directory". Close-on-exec, never the
// controlling terminal. Raises FileError.
Descriptor open_read_write(const std::filesystem::path& path, mode_t mode);

// The process's controlling terminal, open for reading and writing (close-on-exec): to ask
// the person at it, never the standard streams a pipe may hold. None when there is no
// terminal; errno then says why.
Descriptor open_controlling_terminal();

}  // namespace tarn::files
