#include "tarn/player/wiring.h"

#include <filesystem>
#include <ostream>

#include "tarn/boot/boot.h"
#include "tarn/crash_report_extern/crash_report_extern.h"
#include "tarn/runtime/host.h"
#include "tarn/sdk_extern/sdk_extern.h"

namespace tarn::player {

void wire_app(engine::Engine& engine, const engine::PackageManifest& manifest) {
  runtime::HostOptions options;
  // A package without a managed folder simply has no modules of its own to offer.
  const std::filesystem::path managed = engine.config().package_dir / "managed";
  if (std::filesystem::is_directory(managed)) options.managed_dir = managed;
  options.expected_modules = manifest.expected_modules;
  runtime::Host& host = runtime::Host::start(options);

  // The facades' implementations are in place before any game module can call them.
  host.register_native_methods(sdk_extern::native_methods());
  host.register_native_methods(crash_report_extern::native_methods());
  engine.components().set_managed_provider(&host.component_provider());
  boot::register_components(engine.components());
}

void print_loaded_modules(std::ostream& out) {
  if (!runtime::Host::is_started()) return;
  for (const std::string& name : runtime::Host::get().loaded_modules()) {
    out << "module: " << name << '\n';
  }
  out.flush();
}

}  // namespace tarn::player
