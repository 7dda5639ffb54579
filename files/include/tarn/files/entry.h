#pragma once

#include <filesystem>

#include "tarn/files/read.h"

// What is at a path, looked at without following a link there.
namespace tarn::files {

// Whether anything (a file, a folder, a link even when it leads nowhere) has the path's name.
// Only "nothing there" is false: a folder on the way that cannot be searched raises FileError,
// so an unreadable place never looks empty.
bool entry_present(const std::filesystem::path& path);

// Whether the path names a regular file, a link to one followed (with Links::refuse a link at
// the path is no file): for finding which of some candidate places holds a file, never as a
// promise about a later open (which judges the file again). False when nothing, or anything
// else, is there, or the place cannot be looked at.
bool regular_file_present(const std::filesystem::path& path, Links links = Links::follow);

}  // namespace tarn::files
