#include "module_loader.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "managed_call.h"
#include "module_initializer.h"
#include "pending_check.h"
#include "tarn/engine/limits.h"
#include "tarn/files/file_error.h"
#include "tarn/files/read.h"
#include "tarn/runtime/check_ahead.h"
#include "tarn/runtime/fault.h"
#include "validated_image.h"

namespace tarn::runtime {

namespace {

constexpr const char* kPlaceholderReload = "reloading placeholder assembly is not supported!";

// The hooks run inside Mono and must not throw; what goes wrong there is reported here.
void report(const std::filesystem::path& path, const std::string& reason) {
  std::fprintf(stderr, "run time: %s: not loaded: %s\n", path.string().c_str(), reason.c_str());
  std::fflush(stderr);
}

// A name that can stand for a file directly in the managed folder, and nothing outside it.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

struct AssemblyNameDeleter {
  void operator()(MonoAssemblyName* name) const {
    mono_assembly_name_free(name);  // frees the members only
    mono_free(name);
  }
};

MonoAssembly* search_hook(MonoAssemblyName* name, void* loader) {
  return static_cast<ModuleLoader*>(loader)->search(name);
}

MonoAssembly* preload_hook(MonoAssemblyName* name, char** /*assemblies_path*/, void* loader) {
  return static_cast<ModuleLoader*>(loader)->preload(name);
}

void load_hook(MonoAssembly* assembly, void* loader) {
  static_cast<ModuleLoader*>(loader)->record(assembly);
}

}  // namespace

ModuleLoader::ModuleLoader(std::filesystem::path managed_dir,
                           const std::vector<std::string>& expected)
    : managed_dir_(std::move(managed_dir)), expected_(expected.begin(), expected.end()) {}

void ModuleLoader::install_hooks() {
  mono_install_assembly_search_hook(search_hook, this);
  mono_install_assembly_preload_hook(preload_hook, this);
  mono_install_assembly_load_hook(load_hook, this);
}

void ModuleLoader::set_run_time(MonoDomain* domain, const ManagedCache* cache) {
  domain_ = domain;
  cache_ = cache;
}

namespace {

ValidatedImage check_image(std::span<const std::byte> image, bool passed_before) {
  return passed_before ? ValidatedImage::passed_before(image) : ValidatedImage::check(image);
}

}  // namespace

std::string ModuleLoader::load(std::span<const std::byte> image, bool passed_before) {
  return load_checked(check_image(image, passed_before), nullptr);
}

std::string ModuleLoader::load(std::vector<std::byte>&& image, bool passed_before) {
  // On the heap, so that the bytes checked stay where they are while Mono reads them.
  auto kept = std::make_unique<const std::vector<std::byte>>(std::move(image));
  const ValidatedImage checked = check_image(*kept, passed_before);
  return load_checked(checked, std::move(kept));
}

std::string ModuleLoader::load(PendingImage&& image) {
  const std::shared_ptr<PendingCheck> pending = std::move(image.check_);
  if (!pending) throw Fault("module image already handed to the loader");
  // Waits, like the lock below, outside the run time, in the GC-safe mode, so that a
  // collection need not wait for the check.
  pending->finish();
  if (!pending->has_bytes()) throw Fault("module image could not be made");
  if (pending->gate_failed()) {
    throw Fault("module image refused: its bytes are not the ones it was handed over with");
  }
  const ValidatedImage checked = ValidatedImage::checked_ahead(*pending);
  return load_checked(checked, pending->take_bytes());
}

std::string ModuleLoader::load_checked(const ValidatedImage& checked,
                                       std::unique_ptr<const std::vector<std::byte>> kept) {
  const std::string& name = checked.identity().name;
  MonoAssembly* assembly = nullptr;
  {
    // Waits for the lock in the GC-safe mode, so that a collection need not wait for us.
    const std::lock_guard lock(load_mutex_);
    const RunTimeScope scope;
    // One name never means two modules: whatever loaded it first (this loader, a reference
    // resolved from the managed folder, the class library) stays the module of that name.
    if (assemblies_.find(name) != nullptr) {
      if (is_expected(name)) throw Fault(kPlaceholderReload);
      throw Fault("module " + name + " is already loaded");
    }
    if (kept) {
      // Kept from before Mono sees them, whatever becomes of the load: Mono may hold on to
      // an image it opened even when the assembly then fails to load.
      kept_images_.push_back(std::move(kept));
      assembly = open_assembly(checked, ImageBytes::read_in_place);
    } else {
      assembly = open_assembly(checked, ImageBytes::copied);
    }
    if (assemblies_.find(name) != assembly) {
      throw Fault("module " + name + ": the run time did not record it as loaded");
    }
    const std::lock_guard order_lock(order_mutex_);
    loaded_order_.push_back(name);
  }
  // Outside the lock: the initializer is managed code and may take its time or load more.
  // The module counts as loaded from here on, whatever its initializer does.
  const RunTimeScope scope;
  run_module_initializer(*cache_, domain_, assembly, name);
  return name;
}

MonoAssembly* ModuleLoader::find_or_load(std::string_view name) {
  if (MonoAssembly* found = assemblies_.find(name)) return found;
  const RunTimeScope scope;
  const std::string text(name);
  std::unique_ptr<MonoAssemblyName, AssemblyNameDeleter> assembly_name(
      mono_assembly_name_new(text.c_str()));
  if (assembly_name == nullptr) return nullptr;
  MonoImageOpenStatus status = MONO_IMAGE_OK;
  return mono_assembly_load(assembly_name.get(), nullptr, &status);
}

std::vector<std::string> ModuleLoader::loaded_modules() const {
  const std::lock_guard lock(order_mutex_);
  return loaded_order_;
}

std::vector<std::string> ModuleLoader::known_module_names() const {
  std::vector<std::string> names = loaded_modules();
  if (managed_dir_.empty()) return names;
  std::error_code error;
  std::filesystem::directory_iterator it(managed_dir_, error), end;
  for (int looked = 0; !error && it != end && looked < 4096; it.increment(error), ++looked) {
    if (it->path().extension() == ".dll") names.push_back(it->path().stem().string());
  }
  return names;
}

MonoAssembly* ModuleLoader::search(MonoAssemblyName* name) noexcept {
  const char* text = mono_assembly_name_get_name(name);
  // The name alone decides: a module loaded from bytes is the module of its name, whatever
  // version a reference to it asks for.
  return text != nullptr ? assemblies_.find(text) : nullptr;
}

MonoAssembly* ModuleLoader::preload(MonoAssemblyName* name) noexcept {
  const char* text = mono_assembly_name_get_name(name);
  const char* culture = mono_assembly_name_get_culture(name);
  // The managed folder holds culture-neutral modules only.
  if (managed_dir_.empty() || text == nullptr || (culture != nullptr && *culture != '\0')) {
    return nullptr;
  }
  std::string wanted(text);
  // Some callers hand over a file name rather than an assembly name.
  if (wanted.size() > 4 && wanted.compare(wanted.size() - 4, 4, ".dll") == 0) {
    wanted.resize(wanted.size() - 4);
  }
  if (!is_plain_file_name(wanted)) return nullptr;
  try {
    return load_from_managed_dir(wanted);
  } catch (const std::exception& e) {
    report(managed_dir_ / (wanted + ".dll"), e.what());
  } catch (...) {
    report(managed_dir_ / (wanted + ".dll"), "unexpected failure");
  }
  return nullptr;
}

void ModuleLoader::record(MonoAssembly* assembly) noexcept {
  try {
    assemblies_.record(assembly);
  } catch (...) {
    // Out of memory for the table: the assembly stays loaded in Mono, only unnamed to us.
  }
}

MonoAssembly* ModuleLoader::load_from_managed_dir(const std::string& name) {
  const std::filesystem::path path = managed_dir_ / (name + ".dll");
  // One open, its kind judged on the descriptor, and no more bytes held than a module may
  // have: what is checked is what was opened. Anything but a regular file is no module here.
  std::optional<std::vector<std::byte>> raw;
  try {
    raw = files::read_file_if_present(path, files::Links::follow, engine::limits::kModuleImage);
  } catch (const files::FileError& error) {
    if (error.kind() == files::FileError::Kind::not_regular || error.error() == EISDIR) {
      return nullptr;
    }
    throw Fault(error.what());
  }
  if (!raw) return nullptr;
  const std::span<const std::byte> bytes(*raw);
  const ValidatedImage checked = ValidatedImage::check(bytes);
  if (checked.identity().name != name) {
    throw Fault("the file holds module " + checked.identity().name + ", not " + name);
  }
  return open_assembly(checked);
}

}  // namespace tarn::runtime
