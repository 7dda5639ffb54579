#pragma once

#include <optional>
#include <vector>

#include "tarn/engine/text.h"
#include "tarn/files/descriptor.h"

// Work below one trusted directory (the app's data directory) that can never leave it.
// Every path below the root is walked one component at a time from the root's descriptor
// with O_NOFOLLOW, so a symbolic link found on the way is an entry, never the way: whatever
// is renamed or linked into the tree while this runs, nothing outside the root is read,
// created or deleted. Relative names are "/"-separated; empty components are skipped and a
// "." or ".." component is refused (IoFault). Every failure raises IoFault naming the path.
namespace tarn::engine::fs {

// The file module's descriptor owner, under the name the engine's callers know.
using FileDescriptor = files::Descriptor;

class FileTree {
 public:
  // Opens the root itself; a link on the way to the root is followed (the root is trusted).
  explicit FileTree(TextView root);
  // The same; none when nothing is at `root`.
  static std::optional<FileTree> open_if_present(TextView root);

  // Creates every missing directory of `relative` below the root. A link, or anything but a
  // directory, in the place of one of them is a fault: it is never followed.
  void create_directories(TextView relative) const;

  // Deletes the entry `relative` when it is a plain file, or a link to one (the link
  // itself goes). Nothing happens when it is missing, is a directory, or its way passes a
  // link. An entry that is already gone counts as deleted.
  void delete_file(TextView relative) const;

  // Deletes the directory `relative` with everything beneath it, when it is a directory or a
  // link to one (the link itself goes). Nothing happens when it is missing, is a plain
  // file, or its way passes a link. Entries already gone count as deleted; links below are
  // removed as links.
  void delete_directory(TextView relative) const;

  // Removes the entry `relative` itself when it is anything but a real directory: a link
  // goes as a link, whatever it names. Nothing happens when it is missing or its way passes
  // a link.
  void remove_entry(TextView relative) const;

  // The names of the entries directly in `relative`, in the order the directory lists them:
  // everything that is not a real directory (links to directories included), and the real
  // directories. Faults when `relative` is not a directory reached without a link.
  struct Listing {
    std::vector<Text> files;
    std::vector<Text> directories;
  };
  Listing list(TextView relative) const;

  // Opens the file `relative` for reading, without blocking and without following a link
  // at any component: the descriptor, or none with the reason in `error` (an errno value:
  // ENOENT also when a link is on the way, ELOOP for a link in the file's place, EINVAL for
  // a "." or ".." component). The caller checks the kind with fstat.
  std::optional<FileDescriptor> open_file(TextView relative, int& error) const;

  const Text& root() const { return root_; }

 private:
  FileTree(Text root, FileDescriptor fd);
  Text root_;
  FileDescriptor fd_;
};

}  // namespace tarn::engine::fs
