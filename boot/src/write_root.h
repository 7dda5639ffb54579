#pragma once

#include "tarn/files/file_tree.h"

namespace tarn::boot {

// The data directory of the running engine, opened on first use and kept while the engine's
// data directory stays the same, so that every walk below it in one start begins at one
// descriptor: a folder swapped in at its path later is never walked. None while nothing is at
// that path (it is looked for again next time). Raises files::FileError when something is
// there that cannot be opened as a folder.
const files::FileTree* data_directory();

// The same, raising files::FileError (ENOENT) when nothing is there.
const files::FileTree& existing_data_directory();

}  // namespace tarn::boot
