#pragma once

#include <optional>
#include <string>
#include <utility>

#include "tarn/engine/text.h"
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

// The one rule for a path under the write root: `file` joined to the write root's `prefix`
// (relative to the data directory, in path_below's plain form, empty for the data directory
// itself) and brought to path_below's plain form ("a//b/" is "a/b"); none when path_below
// refuses the joined text (a ".." component, a NUL).
std::optional<engine::Text> below_write_root(engine::TextView prefix, engine::TextView file);

// The write root of this start: the data directory as this start opened it, and the write
// root's folder below it. Every path under the write root is a relative one made here by the
// one rule, and walked from the open data directory without following a link.
class WriteRoot {
 public:
  WriteRoot(const files::FileTree& data, engine::Text prefix)
      : data_(&data), prefix_(std::move(prefix)) {}

  const files::FileTree& data() const noexcept { return *data_; }
  const engine::Text& prefix() const noexcept { return prefix_; }
  // `file` under the write root, relative to the data directory, as UTF-8; none when the rule
  // refuses it or it names the data directory itself.
  std::optional<std::string> relative(engine::TextView file) const;

 private:
  const files::FileTree* data_;
  engine::Text prefix_;
};

}  // namespace tarn::boot
