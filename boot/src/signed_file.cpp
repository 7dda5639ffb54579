#include "signed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <utility>

#include "boot_aot_path.h"
#include "boot_aot_res.h"
#include "boot_fault.h"
#include "bundle_unload_guard.h"
#include "one_line.h"
#include "signed_entries.h"
#include "tarn/engine/bundle.h"
#include "tarn/engine/engine.h"
#include "tarn/engine/fault.h"
#include "tarn/files/descriptor.h"
#include "tarn/files/file_error.h"
#include "tarn/files/read.h"
#include "tarn/signing/entry_index.h"
#include "tarn/signing/release_statement.h"

namespace tarn::boot {
namespace {

CheckedCode refused(std::string reason) {
  CheckedCode code;
  code.verdict = CodeVerdict::refused;
  code.reason = std::move(reason);
  return code;
}

CheckedCode not_a_file(const std::string& what) {
  CheckedCode code;
  code.verdict = CodeVerdict::not_a_file;
  code.reason = "it is " + what + ", not a plain file";
  return code;
}

std::string kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "an entry of another kind";
}

// Every byte of `file` from its start, at most `cap` of them; none when there are more (the
// file may grow while it is read). Raises boot::Fault when it cannot be read.
std::optional<std::vector<std::byte>> read_capped(const files::Descriptor& file, std::uint64_t cap,
                                                  const std::string& name) {
  try {
    return files::read_whole(file, name, cap);
  } catch (const files::FileError& error) {
    if (error.kind() == files::FileError::Kind::too_large) return std::nullopt;
    throw Fault(error.what());
  }
}

// A small file as found beside a code file (a .minisig, an entry index): its bytes (none when
// there is no such file), or what keeps it from being read.
struct BesideFile {
  std::optional<std::vector<std::byte>> bytes;
  std::string problem;
};

// Reads the write-root file `name`, which `what` names in a problem, at most `cap` bytes.
BesideFile read_beside(const engine::Text& name, std::uint64_t cap, const std::string& what) {
  const std::string path = engine::to_utf8(BootAotPath::GetWritePath(name));
  // Opened from the data directory down without following a link at any step and without
  // waiting on a pipe; `error` says why not (ENOENT also for a link on the way).
  int error = 0;
  const std::optional<files::Descriptor> file = BootAotPath::OpenWriteFile(name, error);
  if (!file) {
    if (error == ENOENT || error == ENOTDIR || error == EINVAL) return {};
    return {std::nullopt, what + " " + path + " cannot be opened: " + std::strerror(error)};
  }
  struct stat st {};
  if (fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return {std::nullopt, what + " " + path + " is not a plain file"};
  }
  std::optional<std::vector<std::byte>> bytes = read_capped(*file, cap, path);
  if (!bytes) return {std::nullopt, what + " " + path + " is too large to be one"};
  return {std::move(bytes), {}};
}

BesideFile read_signature(const engine::Text& name) {
  return read_beside(name + engine::Text(kSignatureSuffix), signing::kMaxSignatureFileBytes,
                     "its signature");
}

// A text in quotes on one line.
std::string quoted(const std::string& text) {
  constexpr std::size_t kMaxQuotedBytes = 120;
  return "\"" + one_line(text, kMaxQuotedBytes) + "\"";
}

}  // namespace

std::optional<std::vector<signing::PublicKey>> code_signing_keys() {
  const std::optional<engine::Text> text =
      engine::Engine::current().resources().find(kCodeSigningKeyResource);
  if (!text) return std::nullopt;
  return signing::parse_public_keys(engine::to_utf8(*text));
}

std::uint64_t started_release() {
  const std::optional<engine::Text> stored =
      engine::Engine::current().settings().get(kStartedReleaseSetting);
  if (!stored) return 0;
  const std::string digits = engine::to_utf8(*stored);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Only this module writes it; anything else there is treated as the most cautious value a
  // release can have, so that a damaged store never lets an older release through.
  if (error != std::errc() || end != digits.data() + digits.size()) return signing::kMaxRelease;
  return value;
}

void record_started_release(std::uint64_t release) {
  engine::Settings& settings = engine::Engine::current().settings();
  if (release > started_release() || !settings.has_key(kStartedReleaseSetting)) {
    settings.set(kStartedReleaseSetting, engine::from_utf8(std::to_string(release)));
  }
  // Saved even when the value was there: an earlier save of it may have failed.
  settings.save();
}

void forget_started_release() {
  engine::Engine::current().settings().remove(kStartedReleaseSetting);
}

CheckedCode judge_code(std::vector<std::byte> bytes,
                       const std::optional<std::vector<std::byte>>& signature) {
  const std::optional<std::vector<signing::PublicKey>> keys = code_signing_keys();
  if (!keys) return refused("the app has no usable CodeSigningKey resource");
  if (!signature) return refused("it has no signature");
  std::string why;
  const std::optional<signing::Minisig> minisig = signing::parse_minisig(*signature, &why);
  if (!minisig) return refused("its signature is not a minisign signature: " + why);
  const signing::Digest digest = signing::digest(bytes);
  switch (signing::verify(*minisig, *keys, digest)) {
    case signing::Verdict::ok:
      break;
    case signing::Verdict::unknown_key:
      return refused("it is signed by key id " + signing::key_id_text(minisig->key_id) +
                     ", which is not among the app's keys");
    case signing::Verdict::bad_signature:
      return refused("its signature does not verify");
  }
  const std::optional<signing::ReleaseStatement> statement =
      signing::parse_release_statement(minisig->trusted_comment, &why);
  if (!statement) return refused("its trusted comment is not a release statement: " + why);

  CheckedCode code;
  const std::string running = engine::to_utf8(BootAotRes::AppVersion());
  if (statement->app != running) {
    code.verdict = CodeVerdict::stale;
    code.reason = "it is signed for app version " + quoted(statement->app) +
                  ", and this app is version " + quoted(running);
    return code;
  }
  const std::uint64_t started = started_release();
  if (statement->release < started) {
    return refused("its release " + std::to_string(statement->release) + " is lower than release " +
                   std::to_string(started) + ", which has already started");
  }
  code.verdict = CodeVerdict::usable;
  code.bytes = std::move(bytes);
  code.digest = digest;
  code.release = statement->release;
  return code;
}

namespace {

// The bundle `name`, open as `file`, judged by the entry index beside it; none when there is
// no index.
std::optional<CheckedCode> check_entry_index(const engine::Text& name,
                                             const files::Descriptor& file,
                                             const engine::Text& path) {
  const engine::Text index_name = name + engine::Text(kEntryIndexSuffix);
  BesideFile index = read_beside(index_name, signing::kMaxEntryIndexBytes, "its entry index");
  if (!index.bytes && index.problem.empty()) return std::nullopt;
  if (!index.problem.empty()) return refused(index.problem);
  const BesideFile signature =
      read_beside(index_name + engine::Text(kSignatureSuffix), signing::kMaxSignatureFileBytes,
                  "its entry index's signature");
  if (!signature.problem.empty()) return refused(signature.problem);
  CheckedCode code = judge_code(std::move(*index.bytes), signature.bytes);
  if (code.verdict == CodeVerdict::refused) code.reason = "its entry index: " + code.reason;
  if (code.verdict != CodeVerdict::usable) return code;

  std::string why;
  std::optional<std::vector<signing::IndexedEntry>> entries =
      signing::parse_entry_index(code.bytes, &why);
  code.bytes = {};
  if (!entries) return refused("its entry index is not one: " + why);
  // Read in place through a duplicate of this very descriptor: a rename or a new file under
  // the name reaches nothing, and what the file's bytes become shows in each entry's digest.
  const BundleHandle bundle =
      engine::Bundle::open_fd(file.get(), path, kBundleDataOffset, kNoChecksum, why);
  if (!bundle) return refused("it is not the code bundle its entry index lists: " + why);
  auto closes = std::make_shared<BundleUnloadGuard>(bundle);
  auto signed_entries = std::make_shared<SignedEntries>(std::move(*entries));
  if (std::optional<std::string> mismatch = signed_entries->directory_mismatch(bundle->entries())) {
    return refused(std::move(*mismatch));
  }
  code.bundle = bundle;
  code.closes_bundle = std::move(closes);
  code.entries = std::move(signed_entries);
  return code;
}

}  // namespace

CheckedCode check_write_root_code(const engine::Text& name, CodeFile kind) {
  // No file has the empty name: it names the write root itself.
  if (name.empty()) return CheckedCode{};
  const std::string native = engine::to_utf8(BootAotPath::GetWritePath(name));
  int error = 0;
  const std::optional<files::Descriptor> file = BootAotPath::OpenWriteFile(name, error);
  if (!file) {
    // Nothing there, a link on the way, or a name that would leave the write root: the read
    // root is used, as for any bundle. ELOOP: a link in the file's own place.
    if (error == ENOENT || error == ENOTDIR || error == EINVAL || error == EISDIR) {
      return CheckedCode{};
    }
    if (error == ELOOP) return not_a_file("a symbolic link");
    // A socket cannot be opened at all.
    if (error == ENXIO) return not_a_file("a socket or a device without a driver");
    return refused(std::string("it cannot be opened: ") + std::strerror(error));
  }
  struct stat st {};
  if (fstat(file->get(), &st) != 0) return refused("it cannot be examined");
  if (S_ISDIR(st.st_mode)) return CheckedCode{};
  if (!S_ISREG(st.st_mode)) return not_a_file(kind_of(st.st_mode));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxWriteRootCodeBytes) {
    return refused("it has " + std::to_string(st.st_size) + " bytes, more than the " +
                   std::to_string(kMaxWriteRootCodeBytes) + " that write-root code may have");
  }
  BesideFile signature = read_signature(name);
  if (kind == CodeFile::bundle) {
    if (std::optional<CheckedCode> indexed =
            check_entry_index(name, *file, BootAotPath::GetWritePath(name))) {
      const bool whole_file_signature = signature.bytes || !signature.problem.empty();
      if (indexed->verdict == CodeVerdict::usable || !whole_file_signature) {
        return std::move(*indexed);
      }
    }
  }
  std::optional<std::vector<std::byte>> bytes = read_capped(*file, kMaxWriteRootCodeBytes, native);
  if (!bytes) return refused("it grew past the size write-root code may have while it was read");
  if (!signature.problem.empty()) return refused(signature.problem);
  return judge_code(std::move(*bytes), signature.bytes);
}

}  // namespace tarn::boot
