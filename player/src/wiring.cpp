/*
 * Connects a freshly built engine to the managed run time and reports on its modules. wire_app
 * starts the one runtime::Host and hooks it into the engine; the two reporting functions later
 * reach that same host through Host::get() and do nothing when it was never started.
 * explain_module_set compares the host's loaded modules with the manifest's expected list, so it
 * tells something useful only once the boot is over.
 */
#include "tarn/player/wiring.h"

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tarn/boot/boot.h"
#include "tarn/crash_report_extern/crash_report_extern.h"
#include "tarn/runtime/host.h"
#include "tarn/sdk_extern/sdk_extern.h"

namespace tarn::player {

// Leaves managed_dir unset when the package has no managed folder; the host is started either way.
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

namespace tarn::player {

namespace {

// Joins names with ", " and no trailing separator: {"A", "B"} gives "A, B".
engine::Text listed(const std::vector<std::string>& names) {
  engine::Text list;
  for (const std::string& name : names) {
    list += (list.empty() ? u"" : u", ") + engine::from_utf8(name);
  }
  return list;
}

}  // namespace

// Checks both directions, since a module can be expected yet absent, or loaded yet unexpected.
// Returns before copying the module list when nobody wants explanations.
void explain_module_set(engine::Engine& engine, const engine::PackageManifest& manifest) {
  engine::Explanations& explanations = engine.log().explanations();
  if (!explanations.wanted() || !runtime::Host::is_started()) return;
  const std::vector<std::string> loaded = runtime::Host::get().loaded_modules();
  std::vector<std::string> never_loaded;
  for (const std::string& name : manifest.expected_modules) {
    if (std::find(loaded.begin(), loaded.end(), name) == loaded.end()) never_loaded.push_back(name);
  }
  std::vector<std::string> unexpected;
  for (const std::string& name : loaded) {
    const auto& expected = manifest.expected_modules;
    if (std::find(expected.begin(), expected.end(), name) == expected.end())
      unexpected.push_back(name);
  }
  // With three expected modules and one absent, the note reads "1 of the 3 modules".
  if (!never_loaded.empty()) {
    explanations.note(u"at the end of the boot, " +
                      engine::from_utf8(std::to_string(never_loaded.size())) + u" of the " +
                      engine::from_utf8(std::to_string(manifest.expected_modules.size())) +
                      u" modules app.json expects never loaded: " + listed(never_loaded));
  }
  if (!unexpected.empty()) {
    explanations.note(u"at the end of the boot, loaded modules that app.json does not expect: " +
                      listed(unexpected));
  }
}

}  // namespace tarn::player
