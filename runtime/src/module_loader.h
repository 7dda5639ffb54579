#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assembly_table.h"
#include "managed_cache.h"
#include "mono_api.h"

namespace tarn::runtime {

class PendingCheck;
class PendingImage;
class ValidatedImage;

// The module loader and the expected-module table, and behind Mono's three assembly hooks:
// search finds a name in the table of loaded assemblies, preload loads a module from the
// managed folder (checked like any other image), load records what Mono loaded.
class ModuleLoader {
 public:
  ModuleLoader(std::filesystem::path managed_dir, const std::vector<std::string>& expected);
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  // Installs the hooks; before Mono starts, so that the class library is recorded too.
  void install_hooks();
  // Needed by load(); set once the run time runs.
  void set_run_time(MonoDomain* domain, const ManagedCache* cache);

  // Loads a module from bytes and runs its initializer; returns its name. See Host::load_module.
  // With `passed_before`, the image check is taken as done (ValidatedImage::passed_before).
  std::string load(std::span<const std::byte> image, bool passed_before = false);
  // The same, taking the bytes: Mono reads the image in place, without a copy of its own, and
  // the loader keeps them for as long as the process runs.
  std::string load(std::vector<std::byte>&& image, bool passed_before);
  // The same for an image whose full check may have run ahead (check_ahead.h): waits for it
  // to end, or runs it here when no thread has begun it, then loads those very bytes.
  std::string load(PendingImage&& image);
  // A loaded assembly of that name, or else one the hooks can find (managed folder, class
  // library), loaded now; null when there is none.
  MonoAssembly* find_or_load(std::string_view name);

  bool is_loaded(std::string_view name) const { return assemblies_.find(name) != nullptr; }
  // An assembly of that name the run time has loaded already (any kind); null otherwise.
  MonoAssembly* find_loaded(std::string_view name) const { return assemblies_.find(name); }
  bool is_expected(std::string_view name) const { return expected_.contains(name); }
  std::vector<std::string> loaded_modules() const;
  // The modules a name could mean, for a "did you mean" in a message: those loaded, and those
  // in the managed folder (NAME.dll; a folder of a huge number of files is looked at only so
  // far).
  std::vector<std::string> known_module_names() const;

  // The hooks' work, one job each; they never throw.
  MonoAssembly* search(MonoAssemblyName* name) noexcept;
  MonoAssembly* preload(MonoAssemblyName* name) noexcept;
  void record(MonoAssembly* assembly) noexcept;

 private:
  MonoAssembly* load_from_managed_dir(const std::string& name);
  // Both load()s: `kept` holds the bytes Mono reads in place, or is null when Mono copies them.
  std::string load_checked(const ValidatedImage& checked,
                           std::unique_ptr<const std::vector<std::byte>> kept);

  const std::filesystem::path managed_dir_;
  const std::set<std::string, std::less<>> expected_;
  MonoDomain* domain_ = nullptr;
  const ManagedCache* cache_ = nullptr;

  AssemblyTable assemblies_;
  // Serialises load(): the check for a name and its load are one step. The hooks never take
  // it, so Mono's loader lock and this one cannot be taken in opposite orders.
  std::mutex load_mutex_;
  mutable std::mutex order_mutex_;
  std::vector<std::string> loaded_order_;
  // Images that Mono reads in place; never freed, as Mono never lets go of a loaded image.
  std::vector<std::unique_ptr<const std::vector<std::byte>>> kept_images_;
};

}  // namespace tarn::runtime
