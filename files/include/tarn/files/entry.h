#pragma once

#include <filesystem>

// What is at a path, looked at without following a link there.
namespace tarn::files {

// Whether anything (a file, a folder, a link even when it leads nowhere) has the path's name.
// Only "nothing there" is false: a folder on the way that cannot be searched raises FileError,
// so an unreadable place never looks empty.
bool entry_present(const std::filesystem::path& path);

}  // namespace tarn::files
