#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/files/atomic_file.h"
#include "tarn/files/descriptor.h"

// Work below one trusted directory (the app's data directory) that can never leave it.
// Every path below the root is walked one component at a time from the root's descriptor
// with O_NOFOLLOW, so a symbolic link found on the way is an entry, never the way: whatever
// is renamed or linked into the tree while this runs, nothing outside the root is read,
// created, replaced or deleted. Relative names are "/"-separated UTF-8; empty components are
// skipped and a "." or ".." component, or a NUL, is refused. Every failure raises FileError
// naming the root and the relative name.
namespace tarn::files {

class FileTree {
 public:
  // Opens the root itself; a link on the way to the root is followed (the root is trusted).
  explicit FileTree(const std::filesystem::path& root);
  // The same; none when nothing is at `root`.
  static std::optional<FileTree> open_if_present(const std::filesystem::path& root);
  // A tree over the directory already open as `directory` (taken over), shown in errors as
  // `shown`: for a folder reached by an earlier walk, so that it is not walked again.
  static FileTree over(Descriptor directory, std::filesystem::path shown);

  // Creates every missing directory of `relative` below the root (new ones with `mode` as the
  // umask narrows it). A link, or anything but a directory, in the place of one of them is
  // refused: it is never followed.
  void create_directories(std::string_view relative, mode_t mode = 0777) const;

  // Creates the one directory `relative` in its folder, which must exist: true when this call
  // made it, false when an entry of that name was there already (of any kind: nothing is
  // followed). The creation is the claim: of two callers making the same name, one gets true.
  bool make_directory(std::string_view relative, mode_t mode = 0777) const;

  // Opens the directory `relative` (the root itself when it names nothing), following no
  // link on the way or at its end. A missing folder raises ENOENT, a link ELOOP, a file in
  // the way ENOTDIR, each as FileError::error().
  Descriptor open_directory(std::string_view relative) const;

  // Deletes the entry `relative` when it is a plain file, or a link to one (the link
  // itself goes). Nothing happens when it is missing, is a directory, or its way passes a
  // link. An entry that is already gone counts as deleted.
  void delete_file(std::string_view relative) const;

  // Deletes the directory `relative` with everything beneath it, when it is a directory or a
  // link to one (the link itself goes). Nothing happens when it is missing, is a plain
  // file, or its way passes a link. Entries already gone count as deleted; links below are
  // removed as links.
  void delete_directory(std::string_view relative) const;

  // Removes the entry `relative` itself when it is anything but a real directory: a link
  // goes as a link, whatever it names. Nothing happens when it is missing or its way passes
  // a link.
  void remove_entry(std::string_view relative) const;

  // Puts the entry `from` at `to`, both below the root; the folders on both ways must exist
  // and are walked without following a link. The entry moves as it is (a link moves as a
  // link). With Replace::yes an entry at `to` is replaced as rename() replaces (a link there
  // goes, its target untouched); with Replace::no an entry there fails the move with EEXIST.
  // Both folders are synced afterwards (where the file system can), so the move lasts.
  void rename(std::string_view from, std::string_view to, Replace replace = Replace::yes) const;

  // Writes `bytes` as the whole new file `relative`, atomically (see AtomicFile), in the
  // folder reached without following a link; that folder must exist. A link at the target
  // is replaced, never written through; a directory there fails the write and stays.
  void write_atomic(std::string_view relative, std::span<const std::byte> bytes,
                    const WriteOptions& options) const;

  // The names of the entries directly in `relative`, in the order the directory lists them:
  // everything that is not a real directory (links to directories included), and the real
  // directories. Raises FileError when `relative` is not a directory reached without a link.
  struct Listing {
    std::vector<std::string> files;
    std::vector<std::string> directories;
  };
  Listing list(std::string_view relative) const;

  // Opens the file `relative` for reading, without blocking and without following a link
  // at any component: the descriptor, or none with the reason in `error` (an errno value:
  // ENOENT also when a link is on the way, ELOOP for a link in the file's place, EINVAL for
  // a "." or ".." component). The caller checks the kind with fstat.
  std::optional<Descriptor> open_file(std::string_view relative, int& error) const;

  // What the entry `relative` is, looked at without following a link there or on the way
  // (a link is reported as a link): its status, or none when nothing is there or its way is
  // missing, a file or a link.
  std::optional<struct stat> entry_status(std::string_view relative) const;

  // The root and `relative` joined, as errors show it.
  std::filesystem::path shown(std::string_view relative) const;
  const std::filesystem::path& root() const noexcept { return root_; }
  const Descriptor& descriptor() const noexcept { return fd_; }

 private:
  FileTree(std::filesystem::path root, Descriptor fd);
  std::filesystem::path root_;
  Descriptor fd_;
};

}  // namespace tarn::files
