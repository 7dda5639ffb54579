#include "boot_aot_path.h"

#include <cerrno>
#include <exception>
#include <utility>

#include "boot_explain.h"
#include "culture_suffix.h"
#include "path_below.h"
#include "tarn/engine/engine.h"

namespace tarn::boot {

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
  _writeSub = engine::Text();
  const std::optional<engine::Text> sub = engine.resources().find(u"WritePath");
  if (!sub) return *_writePath;
  if (sub->size() > kMaxWritePathUnits) {
    explain::write_path_text(*sub, "is longer than 19 characters");
    return *_writePath;
  }
  PathBelow below = path_below(*sub);
  if (!below.path) {
    explain::write_path_text(*sub, below.refusal);
    return *_writePath;
  }
  // Stored before the directory is touched: a failed creation is not retried later. The
  // text is joined unchanged; the walks below are given its plain form ("a//b/" is a/b).
  _writePath = *_writePath + u"/" + *sub;
  _writeSub = std::move(*below.path);
  explain::write_path_text(*sub, nullptr);
  // Made from the data directory down; a link or a file in the way is a fault.
  DataTree().create_directories(*_writeSub);
  return *_writePath;
}

engine::Text BootAotPath::DataDir() {
  return engine::Engine::current().persistent_data_path();
}

engine::fs::FileTree BootAotPath::DataTree() {
  return engine::fs::FileTree(DataDir());
}

engine::Text BootAotPath::WriteRelative(const std::optional<engine::Text>& file) {
  WritePath();
  const engine::Text joined = *_writeSub + u"/" + file.value_or(engine::Text());
  // A refused name goes as it is, for the walk to refuse in turn.
  PathBelow below = path_below(joined);
  return below.path ? std::move(*below.path) : joined;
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
  const engine::fs::FileTree tree = DataTree();
  const engine::fs::FileTree::Listing listing = tree.list(*_writeSub);
  // Every top-level file goes before any directory. A link, even one to a directory, is
  // listed as a file and removed as a link.
  for (const engine::Text& file : listing.files) tree.remove_entry(*_writeSub + u"/" + file);
  for (const engine::Text& dir : listing.directories) {
    // The keep test is on the full path, as listed; it ends in the directory's own name.
    if (!culture_ends_with(root + u"/" + dir, kKeptDirSuffix)) {
      tree.delete_directory(*_writeSub + u"/" + dir);
    }
  }
}

void BootAotPath::DeleteFile(const std::optional<engine::Text>& fileName) {
  const engine::Text relative = WriteRelative(fileName);
  // Without a data directory there is nothing to delete.
  if (const auto tree = engine::fs::FileTree::open_if_present(DataDir())) {
    tree->delete_file(relative);
  }
}

void BootAotPath::DeleteDir(const std::optional<engine::Text>& dirName) {
  const engine::Text relative = WriteRelative(dirName);
  if (const auto tree = engine::fs::FileTree::open_if_present(DataDir())) {
    tree->delete_directory(relative);
  }
}

std::optional<engine::fs::FileDescriptor> BootAotPath::OpenWriteFile(
    const std::optional<engine::Text>& file, int& error) {
  const engine::Text relative = WriteRelative(file);
  if (_readRootOnly) {
    error = ENOENT;
    return std::nullopt;
  }
  const auto tree = engine::fs::FileTree::open_if_present(DataDir());
  if (!tree) {
    error = ENOENT;
    return std::nullopt;
  }
  return tree->open_file(relative, error);
}

}  // namespace tarn::boot

namespace tarn::boot {

std::vector<engine::Text> BootAotPath::WriteRootFiles() {
  if (_readRootOnly) return {};
  WritePath();
  try {
    const auto tree = engine::fs::FileTree::open_if_present(DataDir());
    if (!tree) return {};
    return tree->list(*_writeSub).files;
  } catch (const std::exception&) {
    return {};  // a write root that cannot be listed holds nothing to go with the update
  }
}

}  // namespace tarn::boot
