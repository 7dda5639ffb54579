/*
 * Wraps the file module's tree in the engine's text and faults: each operation turns its relative
 * path into UTF-8, runs on tree_, and lets a FileError leave as IoFault. The tree is opened once,
 * by the constructor or by open_if_present, and later calls go through that same object.
 */
#include "tarn/engine/file_tree.h"

#include <string>
#include <utility>

#include "file_io.h"

namespace tarn::engine::fs {

using detail::as_io_fault;

FileTree::FileTree(TextView root)
    : root_(root), tree_(as_io_fault([&] { return files::FileTree(to_utf8(root)); })) {}

FileTree::FileTree(Text root, files::FileTree tree)
    : root_(std::move(root)), tree_(std::move(tree)) {}

std::optional<FileTree> FileTree::open_if_present(TextView root) {
  std::optional<files::FileTree> tree =
      as_io_fault([&] { return files::FileTree::open_if_present(to_utf8(root)); });
  // An empty result is passed on as none rather than raised; only a FileError becomes a fault
  // here.
  if (!tree) return std::nullopt;
  return FileTree(Text(root), std::move(*tree));
}

void FileTree::create_directories(TextView relative) const {
  as_io_fault([&] { tree_.create_directories(to_utf8(relative)); });
}

void FileTree::delete_file(TextView relative) const {
  as_io_fault([&] { tree_.delete_file(to_utf8(relative)); });
}

void FileTree::delete_directory(TextView relative) const {
  as_io_fault([&] { tree_.delete_directory(to_utf8(relative)); });
}

void FileTree::remove_entry(TextView relative) const {
  as_io_fault([&] { tree_.remove_entry(to_utf8(relative)); });
}

FileTree::Listing FileTree::list(TextView relative) const {
  // The names arrive in UTF-8 and are converted one by one, in the order the file module gave
  // them.
  const files::FileTree::Listing names = as_io_fault([&] { return tree_.list(to_utf8(relative)); });
  Listing listing;
  for (const std::string& name : names.files) listing.files.push_back(from_utf8(name));
  for (const std::string& name : names.directories) listing.directories.push_back(from_utf8(name));
  return listing;
}

std::optional<FileDescriptor> FileTree::open_file(TextView relative, int& error) const {
  return as_io_fault([&] { return tree_.open_file(to_utf8(relative), error); });
}

}  // namespace tarn::engine::fs
