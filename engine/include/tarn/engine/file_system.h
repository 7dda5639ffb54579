#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "tarn/engine/text.h"

// The device's file system, on paths in the engine's text. Every failure raises IoFault naming
// the path and the reason. Nothing here follows a symbolic link when deleting.
namespace tarn::engine::fs {

bool file_exists(TextView path);       // a plain file (or a link to one)
bool directory_exists(TextView path);  // a directory (or a link to one)

std::vector<std::byte> read_all_bytes(TextView path);
// Creates or replaces the file. Atomic: the bytes go to a temporary file beside it, which is
// then renamed over the target, so a failed or interrupted write leaves the old file (or none).
// A replaced file keeps its permissions; a link at `path` is replaced, its target untouched.
void write_all_bytes_atomic(TextView path, std::span<const std::byte> bytes);

void delete_file(TextView path);
// Deletes a directory with everything beneath it. A symbolic link (at the top or anywhere
// below) is removed as a link; its target is never touched.
void delete_directory_recursive(TextView path);
// Creates the directory and any missing parents.
void create_directories(TextView path);

// Entries directly in `dir`, each as `dir` + "/" + name, in the order the directory lists
// them. Files: everything that is not a directory (a link to a directory counts as a file
// here, so it is deleted as a link). Directories: real directories only.
std::vector<Text> list_files(TextView dir);
std::vector<Text> list_directories(TextView dir);

}  // namespace tarn::engine::fs
