// BootAotRes: bundles and code modules.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "boot_aot_path.h"
#include "boot_aot_res.h"
#include "boot_explain.h"
#include "boot_fault.h"
#include "bundle_unload_guard.h"
#include "code_run_record.h"
#include "kept_copy.h"
#include "module_read_ahead.h"
#include "set_aside.h"
#include "signed_entries.h"
#include "signed_file.h"
#include "start_faults.h"
#include "tarn/engine/bundle.h"
#include "tarn/engine/engine.h"
#include "tarn/engine/fault.h"
#include "tarn/engine/file_request.h"
#include "tarn/engine/limits.h"
#include "tarn/engine/manifest_lines.h"
#include "tarn/image/image.h"
#include "tarn/image/module_verdicts.h"
#include "tarn/runtime/host.h"
#include "trial_record.h"

namespace tarn::boot {

namespace {

// Runs a GET to its end on the calling thread.
std::shared_ptr<engine::FileRequest> fetch(const engine::Text& url) {
  const std::shared_ptr<engine::FileRequest> request = engine::FileRequest::get(url);
  // The request runs on its own thread; giving up the processor between polls lets it run
  // even on a single core. No sleep and no time limit: it always finishes.
  while (!request->is_done()) std::this_thread::yield();
  return request;
}

// The verdicts the bundle's packer recorded, when it recorded any for this build's check.
// Whatever is wrong with them, the modules are checked in full, as in a bundle without them.
// With `signed_entries`, verdicts whose bytes are not the signed ones set `not_signed` instead.
std::optional<image::ModuleVerdicts> read_verdicts(const BundleHandle& bundle,
                                                   SignedEntries* signed_entries,
                                                   bool& not_signed) {
  const engine::Text entry = engine::from_utf8(std::string(image::kVerdictsEntry));
  if (!bundle->contains(entry)) return std::nullopt;
  // Verdicts over the cap are left unread here, before the read would log the refusal as an
  // error: without them the boot is what it is without the entry, not a failed one.
  for (const engine::BundleEntryInfo& info : bundle->entries()) {
    if (info.name == entry && info.size > engine::limits::kManifest) {
      explain::verdicts_unused(bundle, "it cannot be read: declares " + std::to_string(info.size) +
                                           " bytes, more than the " +
                                           std::to_string(engine::limits::kManifest) + " allowed");
      return std::nullopt;
    }
  }
  const std::shared_ptr<engine::TextResource> resource =
      bundle->load_text(entry, engine::limits::kManifest);
  if (resource && signed_entries != nullptr &&
      !signed_entries->vouch(entry, resource->bytes(), engine::limits::kManifest)) {
    not_signed = true;
    return std::nullopt;
  }
  if (!resource || !resource->bytes()) {
    explain::verdicts_unused(
        bundle, "it cannot be read: " + (resource ? resource->unreadable_reason() : "gone"));
    return std::nullopt;
  }
  const std::vector<std::byte>& bytes = *resource->bytes();
  std::string why_not;
  std::optional<image::ModuleVerdicts> verdicts = image::parse_verdicts(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), why_not);
  if (!verdicts) {
    explain::verdicts_unused(bundle, "it is not in the verdicts format: " + why_not);
  } else if (verdicts->check != image::check_id()) {
    explain::verdicts_unused(bundle, "they were made by another build's image check");
    verdicts.reset();
  }
  return verdicts;
}

}  // namespace

BundleHandle BootAotRes::LoadBundle(const std::optional<engine::Text>& bundleName) {
  const engine::Text path = BootAotPath::GetWritePath(bundleName);
  // Opened once, without following a link or waiting on a pipe, and its kind read from that
  // descriptor: the file whose kind was checked is the file the bundle reads. Only a plain
  // file under the write root counts; nothing there, a directory, a link, a pipe and the
  // like send the open to the read root, which is not tested: its open fails by itself when
  // nothing is there.
  std::string ignored;
  return LoadBundle(bundleName, ignored);
}

BundleHandle BootAotRes::LoadBundle(const std::optional<engine::Text>& bundleName,
                                    std::string& write_root_problem) {
  const engine::Text path = BootAotPath::GetWritePath(bundleName);
  int error = 0;
  if (const std::optional<files::Descriptor> file = BootAotPath::OpenWriteFile(bundleName, error)) {
    struct stat info {};
    if (::fstat(file->get(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (BundleHandle bundle =
              engine::Bundle::open_fd(file->get(), path, kBundleDataOffset, kNoChecksum)) {
        return bundle;
      }
      write_root_problem = "it does not open as a bundle (cut short or damaged)";
    } else if (::fstat(file->get(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      write_root_problem = S_ISFIFO(info.st_mode) ? "it is a named pipe, not a plain file"
                                                  : "it is not a plain file";
    }
  } else if (error == ELOOP) {
    write_root_problem = "it is a symbolic link, not a plain file";
  } else if (error == ENXIO) {
    write_root_problem = "it is a socket, not a plain file";
  } else if (error != ENOENT && error != ENOTDIR && error != EINVAL && error != EISDIR) {
    write_root_problem = std::string("it cannot be opened: ") + std::strerror(error);
  }
  return engine::Bundle::open(BootAotPath::GetReadPath(bundleName), kBundleDataOffset, kNoChecksum);
}

std::vector<engine::Text> BootAotRes::UnitCompanions(const engine::Text& code_file) {
  std::vector<engine::Text> with;
  if (UnitSceneBundle && !UnitSceneBundle->empty() && *UnitSceneBundle != code_file) {
    with.push_back(*UnitSceneBundle);
  }
  // Loose modules the update kept beside its code, each with its signature.
  const std::vector<engine::Text> files = BootAotPath::WriteRootFiles();
  for (const engine::Text& file : files) {
    if (!file.ends_with(u".dll")) continue;
    const engine::Text signature = file + engine::Text(kSignatureSuffix);
    if (std::find(files.begin(), files.end(), signature) == files.end()) continue;
    if (file != code_file) with.push_back(file);
  }
  return with;
}

std::int32_t BootAotRes::LoadDll(const std::optional<engine::Text>& bundleName,
                                 const std::optional<engine::Text>& name) {
  // Resolved as LoadBundle does, but the write root is looked at only once, here: a file that
  // appears there later cannot slip past the checks.
  const engine::Text code_file = bundleName.value_or(engine::Text());
  const engine::Text write_path = BootAotPath::GetWritePath(code_file);
  // Code under the write root was downloaded, and anyone who reaches the app's storage can
  // write there too, so it runs only when the publisher signed it for this app version and it
  // is no older than what already started. Signed whole, it is read once into memory and
  // checked there, and the bundle reads that copy; signed entry by entry, each entry is read
  // once into its own buffer and compared with its signed digest before it is used. Either way
  // the bytes checked are the bytes loaded.
  // A release confirmed at a start that could not save it counts from now on.
  settle_confirmed_release();
  CheckedCode code = check_write_root_code(bundleName.value_or(engine::Text()), CodeFile::bundle);
  switch (code.verdict) {
    case CodeVerdict::absent:
      break;
    case CodeVerdict::refused:
      // One refused start: the copy goes aside with what came with it, and the next start
      // runs the shipped code. A copy that cannot be moved (the error line says why) would be
      // met again on every start, so the shipped code runs now instead.
      explain::code_refused(write_path, code.reason);
      if (set_aside(code_file, SetAsideKind::refused, code.reason, UnitCompanions(code_file))) {
        chose_no_code();
        return kBundleNotVerified;
      }
      break;
    case CodeVerdict::stale:
      // Every device has one after an app-store update: the shipped code is newer.
      if (set_aside(code_file, SetAsideKind::stale, code.reason, UnitCompanions(code_file))) {
        explain::code_set_aside(write_path, "stale", code.reason);
      }
      break;
    case CodeVerdict::not_a_file:
      // Only a plain file is code: anything else there is passed over for the shipped code,
      // and moved out of the way when it can be.
      if (set_aside(code_file, SetAsideKind::refused, code.reason)) {
        explain::code_set_aside(write_path, "refused", code.reason);
      }
      break;
    case CodeVerdict::usable:
      if (std::optional<std::int32_t> result =
              TryWriteRootCode(code_file, write_path, name, code)) {
        return *result;
      }
      break;
  }
  // A write-root bundle opened for its check and not used is closed before the read root opens.
  code = CheckedCode{};
  // The read root ships inside the signed app package and is trusted as it is.
  chose_shipped_code(BootAotPath::GetReadPath(bundleName));
  const BundleHandle bundle =
      engine::Bundle::open(BootAotPath::GetReadPath(bundleName), kBundleDataOffset, kNoChecksum);
  explain::code_bundle(bundle, bundleName);
  if (!bundle) return kBundleNotOpened;
  // Closed on every way out, a fault leaving LoadAllDll included; modules already handed to
  // the loader stay loaded.
  BundleUnloadGuard close_bundle(bundle);
  return LoadAllDll(name, bundle);
}

std::optional<std::int32_t> BootAotRes::TryWriteRootCode(const engine::Text& file,
                                                         const engine::Text& path,
                                                         const std::optional<engine::Text>& name,
                                                         CheckedCode& code) {
  engine::Log& log = engine::Engine::current().log();
  TrialStart trial = TrialStart::on_trial;
  std::string abort_message;
  std::string last_failure;
  try {
    trial = begin_trial(path, code.digest, &abort_message, &last_failure);
  } catch (const Fault& fault) {
    // Code that could not be rolled back is not tried; the next start tries again.
    log.error(u"hot update: " + engine::from_utf8(fault.what()) + u"; the shipped code runs");
    return std::nullopt;
  }
  if (trial != TrialStart::on_trial) {
    const std::string reason =
        trial == TrialStart::crashing
            ? std::to_string(kFailedStartsToSetAside) + " starts in a row with it failed" +
                  (last_failure.empty() ? std::string(" before the first game scene had started")
                                        : "; the last failure noted: " + last_failure)
        : trial == TrialStart::aborted
            ? "the run time aborted while it ran: " + abort_message
            : std::string("the same code was set aside as crashing before");
    if (set_aside(file, SetAsideKind::crashing, reason, UnitCompanions(file))) {
      clear_trial();
      explain::code_set_aside(path, "crashing", reason);
    }
    return std::nullopt;
  }
  chose_update_code(path, code.digest, code.release);
  // Signed entry by entry, it is open on the file already; signed whole, it is read from the
  // copy that verified.
  const BundleHandle bundle =
      code.bundle ? code.bundle
                  : engine::Bundle::open_bytes(
                        std::make_shared<const std::vector<std::byte>>(std::move(code.bytes)), path,
                        kBundleDataOffset, kNoChecksum);
  // A signed copy that is no bundle counts as a failed start, like one that crashes.
  if (!bundle) {
    note_start_failure(loader_code_words(kBundleNotOpened));
    return kBundleNotOpened;
  }
  std::int32_t result = kLoadOk;
  try {
    BundleUnloadGuard close_bundle(bundle);
    result = LoadAllDll(name, bundle, code.entries.get());
  } catch (const std::exception& fault) {
    // A module the run time refused, an initializer that threw: the start ends here.
    note_start_failure(std::string("a module did not load: ") + fault.what());
    throw;
  }
  if (result == kBundleNotVerified && code.entries && code.entries->refusal()) {
    // An entry that was not the signed one: refused as a copy whose signature fails, though the
    // modules before it (signed ones) have loaded. Its trial ends with it: the record names
    // code that is no longer there.
    explain::code_refused(path, *code.entries->refusal());
    if (set_aside(file, SetAsideKind::refused, *code.entries->refusal(), UnitCompanions(file))) {
      clear_trial();
    }
    return result;
  }
  // Judged once the first game scene has started: confirmed only when every module loaded
  // and the start was healthy. A loader code is this start's failure already.
  if (result == kLoadOk) {
    judge_when_next_scene_starts(code.release);
  } else {
    note_start_failure(loader_code_words(result));
  }
  return result;
}

std::string loader_code_words(std::int32_t code) {
  const std::string prefix = "loader result " + std::to_string(code) + ": ";
  switch (code) {
    case kBundleNotOpened:
      return prefix + "the code bundle did not open";
    case kBundleNotVerified:
      return prefix + "the write-root code bundle was refused";
    case kNoManifest:
      return prefix + "the code bundle has no entry of the manifest's name";
    case kManifestUnreadable:
      return prefix + "the manifest cannot be read";
    case kNoModuleResource:
      return prefix + "a manifest line names no entry of the code bundle";
    case kEmptyModule:
      return prefix + "a module entry is empty";
    case kNoModuleBytes:
      return prefix + "a module entry yields no bytes";
    default:
      return prefix + "the code modules did not load";
  }
}

std::int32_t BootAotRes::LoadAllDll(const std::optional<engine::Text>& name, const BundleHandle& ab,
                                    SignedEntries* signed_entries) {
  const std::shared_ptr<engine::TextResource> manifest =
      ab->load_text(name, engine::limits::kManifest);
  explain::manifest_entry(ab, name, manifest);
  if (!manifest) return kNoManifest;
  if (signed_entries != nullptr &&
      !signed_entries->vouch(*name, manifest->bytes(), engine::limits::kManifest)) {
    return kBundleNotVerified;
  }
  // Bytes that cannot be read (damaged, over the cap) are a failure, never an empty list.
  if (!manifest->bytes()) return kManifestUnreadable;
  const engine::Text& text = manifest->text();
  // Only the two bundles that reach here are trusted whole: the app package's own, and a
  // write-root copy whose signature covers every byte. Their packer's verdicts spare a
  // second check of what it checked.
  bool verdicts_not_signed = false;
  const std::optional<image::ModuleVerdicts> verdicts =
      read_verdicts(ab, signed_entries, verdicts_not_signed);
  if (verdicts_not_signed) return kBundleNotVerified;
  // The modules load one at a time, in manifest order, while the checks of the next ones run
  // ahead on a few threads (with the comparison of each with its signed digest, when signed
  // entry by entry); every way out of here stops and joins them.
  ModuleReadAhead modules(ab, text, verdicts ? &*verdicts : nullptr, signed_entries);
  while (std::optional<ModuleReadAhead::Line> line = modules.next()) {
    const explain::AtManifestLine at_line(line->name);
    // An entry whose inflation ahead gave nothing is read in its turn: that read says why.
    const std::int32_t result =
        line->image && line->image->has_bytes()
            ? LoadReadAhead(line->name, ab, std::move(*line->image), signed_entries)
            : LoadOneDll(line->name, ab, verdicts ? &*verdicts : nullptr, &modules.checks(),
                         signed_entries);
    if (result != kLoadOk) return result;
  }
  return kLoadOk;
}

std::int32_t BootAotRes::LoadReadAhead(const engine::Text& name, const BundleHandle& ab,
                                       runtime::PendingImage&& image,
                                       SignedEntries* signed_entries) {
  // Read cleanly and not empty: what LoadOneDll would have found, so only the comparison with
  // the signed digest (when there is one) and the load itself are left.
  if (signed_entries != nullptr && !image.passes_gate()) {
    signed_entries->note_mismatch(name);
    return kBundleNotVerified;
  }
  const engine::ExplainIfFaulted refused = explain::loading_module(ab, name);
  runtime::Host::get().load_module(std::move(image));
  return kLoadOk;
}

std::int32_t BootAotRes::LoadOneDll(const engine::Text& name, const BundleHandle& ab,
                                    const image::ModuleVerdicts* verdicts,
                                    runtime::ImageCheckAhead* checks,
                                    SignedEntries* signed_entries) {
  const std::shared_ptr<engine::TextResource> module =
      ab->load_text(name, engine::limits::kModuleImage);
  explain::module_entry(ab, name, module);
  if (!module) return kNoModuleResource;
  if (signed_entries != nullptr &&
      !signed_entries->vouch(name, module->bytes(), engine::limits::kModuleImage)) {
    return kBundleNotVerified;
  }
  const ByteBuffer& bytes = module->bytes();
  if (!bytes) return kNoModuleBytes;
  if (bytes->empty()) return kEmptyModule;
  const engine::ExplainIfFaulted refused = explain::loading_module(ab, name);
  // The verdict holds for these very bytes: the ones read, checked against the CRC-32 the
  // archive declares, which the verdict records with their size.
  const bool vouched =
      verdicts != nullptr && module->verified_crc32() &&
      verdicts->vouches_for(engine::to_utf8(name), bytes->size(), *module->verified_crc32());
  // The run time takes the bytes and reads the image where they are: no copy of its own.
  if (!vouched && checks != nullptr) {
    // Checked here, on one thread while the check threads are busy with the next modules.
    runtime::Host::get().load_module(checks->keep_for_loader(std::move(*module->take_bytes())));
    return kLoadOk;
  }
  runtime::Host::get().load_module(
      std::move(*module->take_bytes()),
      vouched ? runtime::Host::ImageCheck::passed_before : runtime::Host::ImageCheck::full);
  return kLoadOk;
}

bool BootAotRes::CheckOneDll(const std::optional<engine::Text>& name) {
  const ByteBuffer bytes = ReadAllBytes(name.value_or(engine::Text()) + u".dll");
  if (!bytes || bytes->empty()) return true;
  runtime::Host::get().load_module(*bytes);
  return false;
}

ByteBuffer BootAotRes::ReadAllBytes(const engine::Text& filePath) {
  const engine::Text path = BootAotPath::GetWritePath(filePath);
  // A copy under the write root is code anyone with access to the app's storage could have
  // put there: it is used under the same rules as a write-root code bundle, and the bytes
  // returned are the bytes that were checked. A refused copy is none (the read root is not
  // asked instead); a stale one gives way to the read root.
  CheckedCode code = check_write_root_code(filePath);
  switch (code.verdict) {
    case CodeVerdict::usable:
      return std::move(code.bytes);
    case CodeVerdict::refused:
      set_aside(filePath, SetAsideKind::refused, code.reason);
      return std::nullopt;
    case CodeVerdict::stale:
    case CodeVerdict::not_a_file:
      set_aside(filePath,
                code.verdict == CodeVerdict::stale ? SetAsideKind::stale : SetAsideKind::refused,
                code.reason);
      break;
    case CodeVerdict::absent:
      break;
  }

  const std::shared_ptr<engine::FileRequest> request = fetch(BootAotPath::GetReadPath(filePath));
  if (const std::optional<engine::Text> error = request->error()) {
    explain::fetch_failed(BootAotPath::GetReadPath(filePath), *error);
    engine::Engine::current().log().error(*error);
    return std::nullopt;
  }
  std::vector<std::byte> data = request->data();

  // The read root ships in the package: its bytes are returned as they are. A copy is kept
  // only beside a signature that a later call would accept (verified, for this app version,
  // not older than what started); without it the next call fetches from the read root again.
  const std::shared_ptr<engine::FileRequest> signature_request =
      fetch(BootAotPath::GetReadPath(filePath + engine::Text(kSignatureSuffix)));
  if (signature_request->error()) return data;
  const std::vector<std::byte> signature = signature_request->data();
  if (judge_code(data, signature).verdict != CodeVerdict::usable) return data;
  // Nothing is kept under a write root this start does not use.
  if (BootAotPath::ReadRootOnly()) return data;

  // Each file is written whole or not at all, the signature first, and never through a link.
  keep_code_copy(filePath, data, signature);
  return data;
}

}  // namespace tarn::boot
