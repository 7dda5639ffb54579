#pragma once

#include <optional>

#include "tarn/engine/text.h"

namespace tarn::boot {

class BootAotPathTestPeer;

// Where the boot module's files live: the write root (the app's data directory, or a
// sub-folder of it named by the built-in resource "WritePath") and the read root (the files
// shipped in the package). Each root and its "/"-terminated form is computed on first use and
// kept for the life of the process; nothing resets them. Paths are joined by plain
// concatenation with "/" and never normalised. Everything here runs on the main thread.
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

  static engine::Text WritePath();

 public:
  // The write root, "/" and `file` (absent counts as empty). Touches no file once the root
  // is known.
  static engine::Text GetWritePath(const std::optional<engine::Text>& file);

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
};

}  // namespace tarn::boot
