/*
 * Resolves the running engine's data directory to one opened folder, kept in a process-wide slot,
 * and turns file names into plain paths relative to it.
 */
#include "write_root.h"

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>

#include "path_below.h"
#include "tarn/engine/engine.h"
#include "tarn/files/file_error.h"

namespace tarn::boot {
namespace {

// The folder opened, and the path it was opened at: a new engine on another data directory
// (a test making one after another) opens its own.
struct OpenedDataDirectory {
  std::string path;
  std::optional<files::FileTree> tree;
};

OpenedDataDirectory& opened() {
  static OpenedDataDirectory kept;
  return kept;
}

}  // namespace

const files::FileTree* data_directory() {
  static std::mutex lock;
  const std::lock_guard<std::mutex> held(lock);
  const std::string path = engine::to_utf8(engine::Engine::current().persistent_data_path());
  OpenedDataDirectory& kept = opened();
  // A folder not found leaves the tree empty, so the next call looks again even though the path is
  // unchanged.
  if (!kept.tree || kept.path != path) {
    kept.tree = files::FileTree::open_if_present(path);
    kept.path = path;
  }
  // Points into the static slot, which keeps ownership: callers must not delete it.
  return kept.tree ? &*kept.tree : nullptr;
}

const files::FileTree& existing_data_directory() {
  const files::FileTree* tree = data_directory();
  if (tree == nullptr) {
    files::raise_errno("cannot open",
                       engine::to_utf8(engine::Engine::current().persistent_data_path()), ENOENT);
  }
  return *tree;
}

std::optional<engine::Text> below_write_root(engine::TextView prefix, engine::TextView file) {
  // With an empty prefix the joined text starts with a slash ("/code.bundle"), so callers need
  // path_below's plain form, not this text.
  engine::Text joined(prefix);
  joined += u"/";
  joined += file;
  PathBelow below = path_below(joined);
  return std::move(below.path);
}

std::optional<std::string> WriteRoot::relative(engine::TextView file) const {
  const std::optional<engine::Text> plain = below_write_root(prefix_, file);
  if (!plain || plain->empty()) return std::nullopt;
  return engine::to_utf8(*plain);
}

}  // namespace tarn::boot
