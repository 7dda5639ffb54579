#include "boot_aot_path.h"

#include <cerrno>
#include <exception>
#include <utility>

#include "boot_explain.h"
#include "culture_suffix.h"
#include "path_below.h"
#include "tarn/engine/engine.h"
#include "tarn/engine/fault.h"
#include "tarn/files/file_error.h"
#include "write_root.h"

namespace tarn::boot {

namespace {

// A sub-folder name longer than this is not taken as the write root.
constexpr std::size_t kMaxWritePathUnits = 19;

// Directories whose names end with this survive a wipe of the write root.
constexpr engine::TextView kKeptDirSuffix = u"persistent_data";

// Runs `operation`, turning the file module's FileError into the engine's IoFault with the same
// message, as the boot's callers expect of a file operation.
template <class Operation>
decltype(auto) as_io_fault(Operation&& operation) {
  try {
    return std::forward<Operation>(operation)();
  } catch (const files::FileError& error) {
    throw engine::IoFault(error.what());
  }
}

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
  as_io_fault([] { DataTree().create_directories(engine::to_utf8(*_writeSub)); });
  return *_writePath;
}

engine::Text BootAotPath::DataDir() {
  return engine::Engine::current().persistent_data_path();
}

const files::FileTree& BootAotPath::DataTree() {
  return as_io_fault([]() -> const files::FileTree& { return existing_data_directory(); });
}

engine::Text BootAotPath::WriteRelative(const std::optional<engine::Text>& file) {
  WritePath();
  std::optional<engine::Text> plain = below_write_root(*_writeSub, file.value_or(engine::Text()));
  // A refused name goes as it is, for the walk to refuse in turn.
  return plain ? std::move(*plain) : *_writeSub + u"/" + file.value_or(engine::Text());
}

WriteRoot BootAotPath::Root() {
  WritePath();
  return WriteRoot(DataTree(), *_writeSub);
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
  const files::FileTree& tree = DataTree();
  const std::string sub = engine::to_utf8(*_writeSub);
  const files::FileTree::Listing listing = as_io_fault([&] { return tree.list(sub); });
  // Every top-level file goes before any directory. A link, even one to a directory, is
  // listed as a file and removed as a link.
  for (const std::string& file : listing.files) {
    as_io_fault([&] { tree.remove_entry(sub + "/" + file); });
  }
  for (const std::string& dir : listing.directories) {
    // The keep test is on the full path, as listed; it ends in the directory's own name.
    if (!culture_ends_with(root + u"/" + engine::from_utf8(dir), kKeptDirSuffix)) {
      as_io_fault([&] { tree.delete_directory(sub + "/" + dir); });
    }
  }
}

void BootAotPath::DeleteFile(const std::optional<engine::Text>& fileName) {
  const std::string relative = engine::to_utf8(WriteRelative(fileName));
  // Without a data directory there is nothing to delete.
  as_io_fault([&] {
    if (const files::FileTree* tree = data_directory()) tree->delete_file(relative);
  });
}

void BootAotPath::DeleteDir(const std::optional<engine::Text>& dirName) {
  const std::string relative = engine::to_utf8(WriteRelative(dirName));
  as_io_fault([&] {
    if (const files::FileTree* tree = data_directory()) tree->delete_directory(relative);
  });
}

std::optional<files::Descriptor> BootAotPath::OpenWriteFile(const std::optional<engine::Text>& file,
                                                            int& error) {
  const std::string relative = engine::to_utf8(WriteRelative(file));
  if (_readRootOnly) {
    error = ENOENT;
    return std::nullopt;
  }
  const files::FileTree* tree = as_io_fault([] { return data_directory(); });
  if (tree == nullptr) {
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
    const files::FileTree* tree = data_directory();
    if (tree == nullptr) return {};
    std::vector<engine::Text> names;
    for (const std::string& name : tree->list(engine::to_utf8(*_writeSub)).files) {
      names.push_back(engine::from_utf8(name));
    }
    return names;
  } catch (const std::exception&) {
    return {};  // a write root that cannot be listed holds nothing to go with the update
  }
}

}  // namespace tarn::boot
