#pragma once

#include <optional>
#include <vector>

#include "tarn/engine/text.h"
#include "tarn/files/descriptor.h"
#include "tarn/files/file_tree.h"
#include "write_root.h"

namespace tarn::boot {

class BootAotPathTestPeer;

// Where the boot module's files live: the write root (the app's data directory, or a
// sub-folder of it named by the built-in resource "WritePath") and the read root (the files
// shipped in the package). Each root and its "/"-terminated form is computed on first use and
// kept for the life of the process; nothing resets them. Paths are joined by plain
// concatenation with "/" and never normalised. Everything here runs on the main thread.
//
// The write root never leaves the data directory: the "WritePath" text is joined as it is
// ("a/", "/a" and "a//b" stay inside), and one that path_below refuses (a ".." component, a
// NUL) is ignored like an over-long one. Every file
// operation on the write root (creating it, deleting, wiping, opening) walks from the data
// directory one folder at a time without following a link, so a link put in the place of
// the write root or of any folder on the way is an entry, never the way somewhere else.
class BootAotPath {
 public:
  BootAotPath() = delete;

 private:
  friend class BootAotPathTestPeer;

  static inline std::optional<engine::Text> _writePath;
  // A write root with this ending belongs to the authoring editor's simulated device.
  static constexpr engine::TextView EditorWritableDir = u"PersistentDataSim";
  static inline std::optional<engine::Text> _writeDir;
  static inline std::optional<engine::Text> _readPath;
  static inline std::optional<engine::Text> _readDir;
  // The write root relative to the data directory: the accepted "WritePath" text in the plain
  // form of path_below, or empty.
  static inline std::optional<engine::Text> _writeSub;

  static engine::Text WritePath();
  // The data directory, and the same as this start opened it, for walking below it (raises
  // engine::IoFault when it is not there).
  static engine::Text DataDir();
  static const files::FileTree& DataTree();
  // `file` under the write root, relative to the data directory, in the plain form of
  // path_below (as it is when that refuses it, for the walk to refuse).
  static engine::Text WriteRelative(const std::optional<engine::Text>& file);

 public:
  // The write root, "/" and `file` (absent counts as empty). Touches no file once the root
  // is known.
  static engine::Text GetWritePath(const std::optional<engine::Text>& file);
  // `file` under the write root, relative to the data directory, for a walk down from there.
  static engine::Text GetWriteRelative(const std::optional<engine::Text>& file) {
    return WriteRelative(file);
  }
  // The write root of this start: the open data directory and the write root's folder below
  // it, with the one rule for paths under it. Raises engine::IoFault when the data directory
  // is not there.
  static WriteRoot Root();

 private:
  static engine::Text ReadPath();

 public:
  // The read root, "/" and `file` (absent counts as empty).
  static engine::Text GetReadPath(const std::optional<engine::Text>& file);
  // Wipes the write root, keeping the directories whose names end in "persistent_data".
  // Does nothing inside the editor or on the editor's simulated write root.
  static void DelData();
  // Deletes the plain file of that name under the write root, if there is one.
  static void DeleteFile(const std::optional<engine::Text>& fileName);
  // Deletes the directory of that name under the write root with its contents, if there is
  // one. A symbolic link is removed as a link.
  static void DeleteDir(const std::optional<engine::Text>& dirName);
  // Opens the file `file` under the write root for reading, without following a link and
  // without waiting on a pipe; none with the errno value in `error` (ENOENT when nothing, or
  // a link, is on the way; ELOOP when a link is in the file's place). The caller checks
  // the kind on the descriptor.
  static std::optional<files::Descriptor> OpenWriteFile(const std::optional<engine::Text>& file,
                                                        int& error);

  // From now on for the rest of the run, nothing under the write root is opened or kept:
  // OpenWriteFile finds nothing there, and files fetched from the read root are not copied.
  // For a start whose version reset could not finish (what lies there may be the old
  // version's) or whose write root cannot be made.
  static void UseReadRootOnly() { _readRootOnly = true; }
  static bool ReadRootOnly() { return _readRootOnly; }
  // The names of the plain files directly in the write root; none when it cannot be listed.
  static std::vector<engine::Text> WriteRootFiles();

 private:
  static inline bool _readRootOnly = false;
};

}  // namespace tarn::boot
