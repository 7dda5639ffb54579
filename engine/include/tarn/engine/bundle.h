#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "tarn/engine/text.h"

namespace tarn::engine {

class Bundle;

// A text resource loaded from a bundle: decoded text and raw bytes. Raw bytes are absent when
// the entry cannot be read (bad compressed data, CRC mismatch, unsupported method); present
// and empty for an empty entry. Once its bundle is unloaded every accessor raises Fault.
class TextResource {
 public:
  const Text& text() const;
  const std::optional<std::vector<std::byte>>& bytes() const;
  const Text& name() const { return name_; }
  bool is_loaded() const { return loaded_; }

 private:
  friend class Bundle;
  TextResource(Text name, std::optional<std::vector<std::byte>> bytes);
  void check_loaded() const;

  Text name_;
  Text text_;
  std::optional<std::vector<std::byte>> bytes_;
  bool loaded_ = true;
};

// The engine's handle on an open bundle: four bytes chosen by the packer, then a ZIP archive.
// The archive is read in place from the file; the payload is never read into memory at open.
class Bundle : public std::enable_shared_from_this<Bundle> {
 public:
  // Opens the bundle in the file at `path`, its archive starting at byte `offset`. When
  // `expected_crc` is not 0, the CRC-32 of the bytes from `offset` to the end must equal it.
  // Returns none (no fault) for a missing file, a directory, a file shorter than the offset,
  // bytes that are not a ZIP archive, or a CRC mismatch.
  static std::shared_ptr<Bundle> open(TextView path, std::uint64_t offset,
                                      std::uint32_t expected_crc);
  // The same, on a file the caller has already opened: the bundle reads through its own
  // duplicate of `fd` (from its start), so the caller may close `fd` at once. `path` is used
  // in messages only.
  static std::shared_ptr<Bundle> open_fd(int fd, TextView path, std::uint64_t offset,
                                         std::uint32_t expected_crc);

  ~Bundle();
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  // Looks up a text resource by entry name. Raises Fault for an absent or empty name, or when
  // the bundle is unloaded; returns none when no entry has that name.
  std::shared_ptr<TextResource> load_text(std::optional<TextView> name);
  bool contains(TextView name) const;
  std::vector<Text> names() const;

  // Closes the archive. With `unload_loaded_objects`, every resource loaded from this bundle
  // is unloaded too. A second unload does nothing.
  void unload(bool unload_loaded_objects);
  bool is_open() const;
  const Text& path() const { return path_; }

  // Every bundle that is open in this process, in order of opening (scenes are found there).
  static std::vector<std::shared_ptr<Bundle>> all_open();

 private:
  struct Impl;
  explicit Bundle(Text path);
  Text path_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarn::engine
