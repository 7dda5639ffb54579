#include "boot_aot_path.h"

#include "culture_suffix.h"
#include "tarn/engine/engine.h"
#include "tarn/engine/file_system.h"

namespace tarn::boot {

namespace fs = engine::fs;

namespace {

// A sub-folder name longer than this is not taken as the write root.
constexpr std::size_t kMaxWritePathUnits = 19;

// Directories whose names end with this survive a wipe of the write root.
constexpr engine::TextView kKeptDirSuffix = u"persistent_data";

}  // namespace

engine::Text BootAotPath::WritePath() {
  if (_writePath) return *_writePath;
  auto& engine = engine::Engine::current();
  // Stored before the resource is consulted: a failed lookup leaves the bare data directory.
  _writePath = engine.persistent_data_path();
  const std::optional<engine::Text> sub = engine.resources().find(u"WritePath");
  if (sub && sub->size() <= kMaxWritePathUnits) {
    // Stored before the directory is touched: a failed creation is not retried later.
    _writePath = *_writePath + u"/" + *sub;
    if (!fs::directory_exists(*_writePath)) fs::create_directories(*_writePath);
  }
  return *_writePath;
}

engine::Text BootAotPath::GetWritePath(const std::optional<engine::Text>& file) {
  if (!_writeDir) _writeDir = WritePath() + u"/";
  return *_writeDir + file.value_or(engine::Text());
}

engine::Text BootAotPath::ReadPath() {
  if (!_readPath) _readPath = engine::Engine::current().streaming_assets_path();
  return *_readPath;
}

engine::Text BootAotPath::GetReadPath(const std::optional<engine::Text>& file) {
  if (!_readDir) _readDir = ReadPath() + u"/";
  return *_readDir + file.value_or(engine::Text());
}

void BootAotPath::DelData() {
  if (engine::Engine::current().is_editor()) return;
  const engine::Text root = WritePath();
  if (culture_ends_with(root, EditorWritableDir)) return;
  // Every top-level file goes before any directory. A link, even one to a directory, is
  // listed as a file and removed as a link.
  for (const engine::Text& file : fs::list_files(root)) fs::delete_file(file);
  for (const engine::Text& dir : fs::list_directories(root)) {
    if (!culture_ends_with(dir, kKeptDirSuffix)) fs::delete_directory_recursive(dir);
  }
}

void BootAotPath::DeleteFile(const std::optional<engine::Text>& fileName) {
  const engine::Text path = GetWritePath(fileName);
  if (fs::file_exists(path)) fs::delete_file(path);
}

void BootAotPath::DeleteDir(const std::optional<engine::Text>& dirName) {
  const engine::Text path = GetWritePath(dirName);
  if (fs::directory_exists(path)) fs::delete_directory_recursive(path);
}

}  // namespace tarn::boot
