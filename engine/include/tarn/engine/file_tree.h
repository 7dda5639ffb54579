#pragma once

#include <optional>
#include <vector>

#include "tarn/engine/text.h"
#include "tarn/files/descriptor.h"
#include "tarn/files/file_tree.h"

// The file module's tree below one trusted directory (tarn/files/file_tree.h), on names in the
// engine's text: every walk follows no link, and every failure raises IoFault naming the path.
namespace tarn::engine::fs {

// The file module's descriptor owner, under the name the engine's callers know.
using FileDescriptor = files::Descriptor;

class FileTree {
 public:
  // Opens the root itself; a link on the way to the root is followed (the root is trusted).
  explicit FileTree(TextView root);
  // The same; none when nothing is at `root`.
  static std::optional<FileTree> open_if_present(TextView root);

  // See files::FileTree for each of these.
  void create_directories(TextView relative) const;
  void delete_file(TextView relative) const;
  void delete_directory(TextView relative) const;
  void remove_entry(TextView relative) const;

  struct Listing {
    std::vector<Text> files;
    std::vector<Text> directories;
  };
  Listing list(TextView relative) const;

  std::optional<FileDescriptor> open_file(TextView relative, int& error) const;

  const Text& root() const { return root_; }
  // The tree itself, for the walks that have no engine form.
  const files::FileTree& files() const { return tree_; }

 private:
  FileTree(Text root, files::FileTree tree);
  Text root_;
  files::FileTree tree_;
};

}  // namespace tarn::engine::fs
