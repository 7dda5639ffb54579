#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "boot_aot_res.h"
#include "tarn/engine/text.h"
#include "tarn/signing/signing.h"

namespace tarn::boot {

class BundleUnloadGuard;
class SignedEntries;

// The built-in resource that holds the publisher's public keys: a public-key file as
// `minisign -G` writes it, or just key lines; several keys for rotation.
inline constexpr engine::TextView kCodeSigningKeyResource = u"CodeSigningKey";
// A file's signature lives beside it, under its name with this ending.
inline constexpr engine::TextView kSignatureSuffix = u".minisig";
// A code bundle may instead have an entry index beside it, under its name with this ending,
// signed in turn (<name>.digests.minisig): each entry's name, size and BLAKE2b-512 digest
// (entry_index.h), so that the entries are checked as they are read.
inline constexpr engine::TextView kEntryIndexSuffix = u".digests";
// The stored setting that holds the highest release started for the running app version; the
// version reset clears it.
inline constexpr engine::TextView kStartedReleaseSetting = u"hotUpdateRelease";
// The largest write-root code file (a code bundle or a loose module) that is read: it is held
// whole in memory, and checked against this before a byte is read.
inline constexpr std::uint64_t kMaxWriteRootCodeBytes = std::uint64_t{128} << 20;

// The publisher's keys; none when the resource is missing or is not minisign public keys.
std::optional<std::vector<signing::PublicKey>> code_signing_keys();

// The highest release started for the running app version; 0 when none was.
std::uint64_t started_release();
// Raises the stored highest release to `release` (never lowers it) and saves the settings
// at once, so that a process killed right after still remembers it. Raises the store's fault
// when they cannot be saved (the value stays set in memory).
void record_started_release(std::uint64_t release);
// Forgets the highest release (the version reset: a new app version starts from 0).
void forget_started_release();

// What write-root code is good for.
enum class CodeVerdict {
  absent,      // nothing there (or a directory): the read root is used
  usable,      // verified, made for this app version, not older than what started
  stale,       // verified, but made for another app version: set aside, the read root is used
  refused,     // anything else: set aside, and the start gives 12
  not_a_file,  // a pipe, socket, device or link in its place: set aside, the read root is used
};

struct CheckedCode {
  CodeVerdict verdict = CodeVerdict::absent;
  // Why it is stale or refused, in words for the log and the set-aside record.
  std::string reason;
  // When usable: the very bytes that verified, their digest and their release.
  std::vector<std::byte> bytes;
  signing::Digest digest{};
  std::uint64_t release = 0;
  // When usable through an entry index (then `bytes` is empty and `digest` is the index's):
  // the bundle open on the file's descriptor, whose directory matched the index, what closes
  // it when nothing else has, and the index every entry read from it must match.
  BundleHandle bundle;
  std::shared_ptr<BundleUnloadGuard> closes_bundle;
  std::shared_ptr<SignedEntries> entries;
};

// What a write-root code file is: a code bundle may be signed entry by entry, a loose module
// only whole.
enum class CodeFile { bundle, module };

// Judges `bytes` with `signature` (a .minisig's content; none when there is none): the
// signature must verify with one of the publisher's keys, its trusted comment must be a
// release statement naming the running "AppVersion" text exactly, and its release must not be
// lower than the highest one started. `bytes` is moved into the result.
CheckedCode judge_code(std::vector<std::byte> bytes,
                       const std::optional<std::vector<std::byte>>& signature);

// Reads the file `name` under the write root once into memory, with its <name>.minisig, and
// judges it. The file is opened from the data directory down without following a link at any
// step, checked with fstat to be a plain file of at most kMaxWriteRootCodeBytes before
// anything is read, and read through that one descriptor: the bytes judged are the bytes
// returned, whatever happens to the file afterwards. Only a plain file counts: a directory is
// nothing there, and a pipe, socket, device or link is not_a_file, found without waiting on
// it. Raises boot::Fault when a file that opened cannot be
// read.
//
// A code bundle with <name>.digests beside it is judged by that index first: the index and
// its signature are read and judged as above (the index is what is signed), and when it is
// usable the bundle is opened on that same descriptor, without reading it whole, and its
// directory must be the index's. When the index is not usable and a <name>.minisig is there,
// the bundle is judged whole by that instead; without one, the index's verdict stands.
CheckedCode check_write_root_code(const engine::Text& name, CodeFile kind = CodeFile::module);

}  // namespace tarn::boot
