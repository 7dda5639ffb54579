// BootAotRes: bundles and code modules.
#include <thread>

#include "boot_aot_path.h"
#include "boot_aot_res.h"
#include "bundle_unload_guard.h"
#include "manifest_lines.h"
#include "tarn/engine/bundle.h"
#include "tarn/engine/engine.h"
#include "tarn/engine/file_request.h"
#include "tarn/engine/file_system.h"
#include "tarn/runtime/host.h"

namespace tarn::boot {

namespace fs = engine::fs;

namespace {

// Every bundle file starts with four bytes of the packer's choosing; the data follows.
constexpr std::uint64_t kBundleDataOffset = 4;
// Zero tells the engine to verify no checksum.
constexpr std::uint32_t kNoChecksum = 0;

}  // namespace

BundleHandle BootAotRes::LoadBundle(const std::optional<engine::Text>& bundleName) {
  engine::Text path = BootAotPath::GetWritePath(bundleName);
  // Only a plain file under the write root counts; the read root is not tested, its open
  // fails by itself when nothing is there.
  if (!fs::file_exists(path)) path = BootAotPath::GetReadPath(bundleName);
  return engine::Bundle::open(path, kBundleDataOffset, kNoChecksum);
}

std::int32_t BootAotRes::LoadDll(const std::optional<engine::Text>& bundleName,
                                 const std::optional<engine::Text>& name) {
  BundleHandle bundle = LoadBundle(bundleName);
  if (!bundle) return kBundleNotOpened;
  // Closed on every way out, a fault leaving LoadAllDll included; modules already handed to
  // the loader stay loaded.
  BundleUnloadGuard close_bundle(bundle);
  return LoadAllDll(name, bundle);
}

std::int32_t BootAotRes::LoadAllDll(const std::optional<engine::Text>& name,
                                    const BundleHandle& ab) {
  const std::shared_ptr<engine::TextResource> manifest = ab->load_text(name);
  if (!manifest) return kNoManifest;
  const engine::Text& text = manifest->text();
  ManifestLines lines(text);
  while (std::optional<engine::Text> line = lines.next()) {
    const std::int32_t result = LoadOneDll(*line, ab);
    if (result != kLoadOk) return result;
  }
  return kLoadOk;
}

std::int32_t BootAotRes::LoadOneDll(const engine::Text& name, const BundleHandle& ab) {
  const std::shared_ptr<engine::TextResource> module = ab->load_text(name);
  if (!module) return kNoModuleResource;
  const ByteBuffer& bytes = module->bytes();
  if (!bytes) return kNoModuleBytes;
  if (bytes->empty()) return kEmptyModule;
  runtime::Host::get().load_module(*bytes);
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
  if (fs::file_exists(path)) return fs::read_all_bytes(path);

  const std::shared_ptr<engine::FileRequest> request =
      engine::FileRequest::get(BootAotPath::GetReadPath(filePath));
  // The request runs on its own thread; giving up the processor between polls lets it run
  // even on a single core. No sleep and no time limit: it always finishes.
  while (!request->is_done()) std::this_thread::yield();
  if (const std::optional<engine::Text> error = request->error()) {
    engine::Engine::current().log().error(*error);
    return std::nullopt;
  }
  std::vector<std::byte> data = request->data();
  // Written whole or not at all, so a later call never reads a truncated copy.
  fs::write_all_bytes_atomic(path, data);
  return data;
}

}  // namespace tarn::boot
