#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tarn/engine/text.h"

namespace tarn::engine {
class Bundle;
}
namespace tarn::image {
struct ModuleVerdicts;
}
namespace tarn::runtime {
class ImageCheckAhead;
class PendingImage;
}  // namespace tarn::runtime

namespace tarn::boot {

class BootAotResTestPeer;
class SignedEntries;
struct CheckedCode;

// A byte buffer, or none.
using ByteBuffer = std::optional<std::vector<std::byte>>;
// The engine's handle on an open bundle; null stands for none.
using BundleHandle = std::shared_ptr<engine::Bundle>;

// Every bundle file starts with four bytes of the packer's choosing; the data follows.
inline constexpr std::uint64_t kBundleDataOffset = 4;
// Zero tells the engine to verify no checksum.
inline constexpr std::uint32_t kNoChecksum = 0;

// Loader result codes: 0 success; the tens digit names the stage that failed.
inline constexpr std::int32_t kLoadOk = 0;
inline constexpr std::int32_t kBundleNotOpened = 11;     // the code bundle opened from no root
inline constexpr std::int32_t kBundleNotVerified = 12;   // the write-root copy failed verification
inline constexpr std::int32_t kNoManifest = 21;          // no resource of the manifest's name
inline constexpr std::int32_t kManifestUnreadable = 22;  // the manifest's bytes cannot be read
inline constexpr std::int32_t kNoModuleResource = 31;    // no resource of a line's name
inline constexpr std::int32_t kEmptyModule = 32;         // the resource's bytes have length 0
inline constexpr std::int32_t kNoModuleBytes = 33;       // the resource yields no bytes at all

// A loader result code in words, for the trial record and set-aside reasons.
std::string loader_code_words(std::int32_t code);

// The boot module's start-time work: the once-per-process guard, the version check with its
// reset, the hot-update switch, and the loading of bundles and code modules. Failures it
// detects are results; it catches no fault, so a fault below ends the caller's step.
class BootAotRes {
 public:
  BootAotRes() = delete;

  // Set by the first start step of the process; never cleared.
  static inline bool IsInit = false;

  // Runs the version reset when no "originVersion" is stored or it differs from AppVersion().
  static void CheckVersion();
  // The "AppVersion" resource's whole text; empty when the resource is missing.
  static engine::Text AppVersion();
  // True unless the "HotUpate" resource is missing or its whole text is exactly "0".
  static bool HotUpate();

  // Opens the bundle from the write root when a plain file is there, else from the read
  // root, at byte offset 4 without a checksum. Null when the engine does not open it.
  static BundleHandle LoadBundle(const std::optional<engine::Text>& bundleName);
  // Opens the code bundle, loads every module its manifest `name` lists, in order, and closes
  // the bundle on every way out. Returns a loader result code. A code bundle under the write
  // root is used only when it carries the publisher's signature for the running app version
  // and a release not lower than the highest started (on the whole file, or on an entry index
  // beside it whose every entry is compared as it is read, signed_file.h); its bytes are read
  // once and loaded from there, on trial until the first game scene has started. A copy signed for
  // another app version is set aside and the read root is used; any other refusal sets it aside and
  // gives 12 (the read root is not tried; when the copy cannot be set aside, the read root is used
  // instead); one that failed two starts in a row is set aside and the read root is used.
  static std::int32_t LoadDll(const std::optional<engine::Text>& bundleName,
                              const std::optional<engine::Text>& name);

  // The scene bundle that goes with write-root code as one update: set aside with it. Set by
  // the start step before LoadDll.
  static inline std::optional<engine::Text> UnitSceneBundle;
  // As LoadBundle; when a write-root copy is there but passed over for the read root (it does
  // not open, is not a plain file, cannot be read), `write_root_problem` says why.
  static BundleHandle LoadBundle(const std::optional<engine::Text>& bundleName,
                                 std::string& write_root_problem);
  // Opens the scene bundle for the start step, putting a write-root copy on trial: see
  // boot_aot_res_scenes.cpp. None when no bundle opened.
  static BundleHandle OpenSceneBundle(const std::optional<engine::Text>& bundleName,
                                      const std::optional<engine::Text>& sceneName);

 private:
  friend class BootAotResTestPeer;

  // Loads the checked write-root code bundle `file` (at `path`) on trial; none when it is not tried
  // after all (crashing, or no trial record could be written), so that the read root is used.
  static std::optional<std::int32_t> TryWriteRootCode(const engine::Text& file,
                                                      const engine::Text& path,
                                                      const std::optional<engine::Text>& name,
                                                      CheckedCode& code);
  // The write-root files (names under it) that go aside with the code `code_file`: the scene bundle
  // (UnitSceneBundle) and loose modules beside their signatures.
  static std::vector<engine::Text> UnitCompanions(const engine::Text& code_file);
  // With `signed_entries` (a write-root bundle signed entry by entry), every entry read is
  // compared with its signed digest before it is used, and one that differs gives 12.
  static std::int32_t LoadAllDll(const std::optional<engine::Text>& name, const BundleHandle& ab,
                                 SignedEntries* signed_entries = nullptr);
  // With `verdicts` (the bundle's own, read by LoadAllDll), a module they vouch for is not
  // checked again; any other module's full check goes through `checks` when given (on one
  // thread while its threads check the modules read ahead).
  static std::int32_t LoadOneDll(const engine::Text& name, const BundleHandle& ab,
                                 const image::ModuleVerdicts* verdicts = nullptr,
                                 runtime::ImageCheckAhead* checks = nullptr,
                                 SignedEntries* signed_entries = nullptr);
  // Loads a module whose entry was read ahead (ModuleReadAhead) and whose check may be done.
  static std::int32_t LoadReadAhead(const engine::Text& name, const BundleHandle& ab,
                                    runtime::PendingImage&& image,
                                    SignedEntries* signed_entries = nullptr);
  // Loads the loose module `name` + ".dll"; true when nothing was loaded (a copy under the
  // write root without the publisher's signature loads nothing).
  static bool CheckOneDll(const std::optional<engine::Text>& name);
  // The file's bytes from the write root, only when <file>.minisig holds the publisher's
  // signature for the running app version and a release not lower than the highest started
  // (a copy signed for another version is set aside and the read root is asked; any other
  // copy is set aside and gives none); or else fetched from the read root, with its
  // signature, and kept under the write root when the pair would be accepted there. None
  // when the fetch reports an error (which is logged).
  static ByteBuffer ReadAllBytes(const engine::Text& filePath);
};

}  // namespace tarn::boot
