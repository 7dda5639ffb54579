#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tarn/engine/limits.h"
#include "tarn/engine/text.h"

namespace tarn::engine {

class Bundle;

// What the archive's directory says about one entry (nothing here has been read or verified).
struct BundleEntryInfo {
  Text name;
  std::uint64_t size = 0;             // uncompressed, as declared
  std::uint64_t compressed_size = 0;  // as declared
  std::uint16_t method = 0;           // ZIP compression method: 0 store, 8 deflate
  bool encrypted = false;
};

// A text resource loaded from a bundle: decoded text and raw bytes. Raw bytes are absent when
// the entry cannot be read (bad compressed data, CRC mismatch, a method other than store or
// deflate, encryption, a declared size over the caller's cap); the text is then empty and
// unreadable_reason() says why. They are present and empty for an empty entry. Once its
// bundle is unloaded with its loaded objects, text() and bytes() raise Fault.
class TextResource {
 public:
  const Text& text() const;
  const std::optional<std::vector<std::byte>>& bytes() const;
  const Text& name() const { return name_; }
  bool is_loaded() const { return loaded_; }
  // Why bytes() is absent, in words ("CRC mismatch", "declares 2147483648 bytes, more than
  // the 268435456 allowed"); empty when they are present.
  const std::string& unreadable_reason() const { return unreadable_reason_; }
  // The CRC-32 that the archive's directory declares for the entry and that the bytes were
  // verified against as they were read; none when there are no bytes or nothing was declared.
  std::optional<std::uint32_t> verified_crc32() const { return verified_crc32_; }
  // Hands the bytes over to a reader that keeps them (the module loader gives them to the run
  // time, which reads a module in place) and leaves the resource as an unload does: text()
  // and bytes() raise Fault from then on. Raises Fault when it is unloaded already.
  std::optional<std::vector<std::byte>> take_bytes();

 private:
  friend class Bundle;
  TextResource(Text name, Text bundle_path, std::optional<std::vector<std::byte>> bytes,
               std::string unreadable_reason, std::optional<std::uint32_t> verified_crc32);
  void check_loaded() const;
  void mark_unloaded();

  Text name_;
  Text bundle_path_;  // for messages
  // Decoded on first use: a code module is looked up for its bytes, and decoding a large
  // binary entry as text would cost more than reading it.
  mutable std::once_flag decoded_;
  mutable Text text_;
  std::optional<std::vector<std::byte>> bytes_;
  std::string unreadable_reason_;
  std::optional<std::uint32_t> verified_crc32_;
  bool loaded_ = true;
};

// A deflated entry's compressed bytes, read as they lie in the archive, to be inflated later on
// any thread without the bundle, so that inflation runs beside other work.
class DeflatedEntry {
 public:
  // As the archive's directory declares them.
  std::uint64_t size() const { return size_; }
  std::uint32_t crc32() const { return crc32_; }
  // The entry's bytes, inflated in one pass: exactly the declared size, with the declared CRC-32.
  // None otherwise; load_text then reads the entry, and its streaming read decides.
  std::optional<std::vector<std::byte>> inflate() const;

 private:
  friend class Bundle;
  std::vector<std::byte> compressed_;
  std::uint64_t size_ = 0;
  std::uint32_t crc32_ = 0;
};

// The engine's handle on an open bundle: four bytes chosen by the packer, then a ZIP archive.
// The archive is read in place from the file; the payload is never read into memory at open.
// An open bundle stays open, and listed by all_open(), until unload() is called, whether or
// not anyone keeps its handle: the engine holds it, so scenes in it can still be found.
// A bundle's operations may be called from any thread; a resource must not be used on one
// thread while its bundle unloads it on another.
class Bundle : public std::enable_shared_from_this<Bundle> {
 public:
  // Opens the bundle in the file at `path`, its archive starting at byte `offset`. When
  // `expected_crc` is not 0, the CRC-32 of the bytes from `offset` to the end must equal it.
  // Returns none (no fault) for a missing file, a directory, a file shorter than the offset,
  // bytes that are not a ZIP archive, or a CRC mismatch.
  static std::shared_ptr<Bundle> open(TextView path, std::uint64_t offset,
                                      std::uint32_t expected_crc);
  // The same, on a file the caller has already opened: the bundle reads through its own
  // duplicate of `fd`, at absolute file positions (`offset` counts from the file's start,
  // whatever the position of `fd`, which is left unchanged), so the caller may close `fd` at
  // once. `path` is used in messages only.
  static std::shared_ptr<Bundle> open_fd(int fd, TextView path, std::uint64_t offset,
                                         std::uint32_t expected_crc);
  // The same, over bytes already held in memory (a checked copy of a file): the bundle reads
  // only `bytes`, which it keeps alive, so nothing done to the file afterwards reaches it.
  // `path` is used in messages only.
  static std::shared_ptr<Bundle> open_bytes(std::shared_ptr<const std::vector<std::byte>> bytes,
                                            TextView path, std::uint64_t offset,
                                            std::uint32_t expected_crc);
  // The same two, saying in `why_not` why there is none (for tools and diagnostics).
  static std::shared_ptr<Bundle> open(TextView path, std::uint64_t offset,
                                      std::uint32_t expected_crc, std::string& why_not);
  static std::shared_ptr<Bundle> open_fd(int fd, TextView path, std::uint64_t offset,
                                         std::uint32_t expected_crc, std::string& why_not);

  ~Bundle();
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  // Looks up a text resource by entry name and reads the entry whole. Raises Fault for an
  // absent or empty name, or when the bundle is unloaded; returns none when no entry has that
  // name. An entry that declares more than `max_size` bytes (limits.h has the cap of each
  // kind of data) is not read at all: its resource has no bytes. contains() and names()
  // answer false and nothing once unloaded.
  std::shared_ptr<TextResource> load_text(std::optional<TextView> name,
                                          std::uint64_t max_size = limits::kBundleEntry);
  // The entry `name` as it lies, when it is deflated with its sizes and CRC-32 declared,
  // declares at most `max_size` bytes and one pass may inflate it; none otherwise (and when no
  // entry has that name), and load_text reads it instead. Raises Fault as load_text does.
  std::optional<DeflatedEntry> read_deflated(TextView name,
                                             std::uint64_t max_size = limits::kBundleEntry);
  bool contains(TextView name) const;
  // Entry names in archive order (an archive may, unusually, hold one name twice).
  std::vector<Text> names() const;
  // The directory of the archive, in archive order; empty once unloaded.
  std::vector<BundleEntryInfo> entries() const;

  // Closes the archive. With `unload_loaded_objects`, every resource loaded from this bundle
  // is unloaded too. A second unload does nothing.
  void unload(bool unload_loaded_objects);
  bool is_open() const;
  const Text& path() const { return path_; }

  // Every bundle that is open in this process, in order of opening (scenes are found there).
  static std::vector<std::shared_ptr<Bundle>> all_open();

 private:
  struct Impl;
  Bundle(Text path, std::unique_ptr<Impl> impl);
  static std::shared_ptr<Bundle> register_open(Text path, std::unique_ptr<Impl> impl);
  Text path_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarn::engine
