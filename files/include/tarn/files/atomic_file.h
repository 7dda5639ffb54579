#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "tarn/files/descriptor.h"

// Writing a file so that a reader, a crash or a full disk never leaves half of it: the bytes go
// to a new temporary file in the target's own folder, which is synced and then renamed over the
// target, and the folder is synced so the rename lasts. Until then the old file (or none) stays.
namespace tarn::files {

// Which permissions the written file gets.
enum class ModeRule {
  exact,  // exactly the mode given, whatever the umask
  umask,  // the mode given, narrowed by the umask (as open() would)
  keep,   // a replaced regular file's own permissions; a new file as for `umask`
};

enum class Replace {
  yes,  // an existing file at the target is replaced (a link there is replaced, not followed)
  no,   // an existing entry at the target is left alone and the write fails with EEXIST
};

struct WriteOptions {
  mode_t mode = 0644;
  ModeRule mode_rule = ModeRule::exact;
  Replace replace = Replace::yes;
};

// One atomic write in progress. The temporary file has a short name of its own (".tmp-" and
// 12 random letters), not one made from the target's, so any name that a plain write accepts
// works here too; it is created with O_EXCL, and a name already taken (a leftover of a killed
// writer, or another writer's) is simply passed over for a fresh one. The temporary file is
// removed unless commit() succeeds. Every failure raises FileError naming the target.
class AtomicFile {
 public:
  AtomicFile(const std::filesystem::path& target, const WriteOptions& options);
  // The same in an open folder: the file `name` (no '/') in `folder`, which need not have a path
  // anyone can trust (the folder was reached without following links, say). `shown` names the
  // file in errors only.
  AtomicFile(const Descriptor& folder, const std::string& name, const std::filesystem::path& shown,
             const WriteOptions& options);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void write(std::span<const std::byte> bytes);
  void write(std::string_view text) { write(std::as_bytes(std::span(text.data(), text.size()))); }
  // Syncs the file, puts it in the target's place and syncs the folder. Call once.
  void commit();

  // The temporary file itself, for a writer that seeks, truncates or writes at positions: what
  // it holds at commit() is the new file. Never close it.
  const Descriptor& descriptor() const noexcept { return file_; }
  const std::filesystem::path& target() const noexcept { return target_; }
  const std::filesystem::path& temporary_path() const noexcept { return temp_; }

 private:
  void create_temporary();

  std::filesystem::path target_;  // as shown in errors
  std::filesystem::path temp_;    // as shown
  WriteOptions options_;
  Descriptor folder_;
  std::string name_;
  std::string temp_name_;
  Descriptor file_;
  bool committed_ = false;
};

// Writes `bytes` as the whole new content of `target`, atomically (see AtomicFile).
void write_atomic(const std::filesystem::path& target, std::span<const std::byte> bytes,
                  const WriteOptions& options);
inline void write_atomic(const std::filesystem::path& target, std::string_view text,
                         const WriteOptions& options) {
  write_atomic(target, std::as_bytes(std::span(text.data(), text.size())), options);
}
// The same for the file `name` in an open folder (see AtomicFile).
void write_atomic_at(const Descriptor& folder, const std::string& name,
                     const std::filesystem::path& shown, std::span<const std::byte> bytes,
                     const WriteOptions& options);

}  // namespace tarn::files
