#pragma once

#include <functional>
#include <iosfwd>

#include "tarn/engine/engine.h"
#include "tarn/engine/package.h"

namespace tarn::player {

// Connects what the package needs to a new engine before its boot scene loads: starts the
// run time, registers the native components and the facades.
void wire_app(engine::Engine& engine, const engine::PackageManifest& manifest);

// One line "module: <name>" per module loaded through the run time's module loader, in load
// order; nothing when the run time was never started.
void print_loaded_modules(std::ostream& out);

// When explanations are wanted, at the end of the boot: notes the expected modules (from
// app.json) that the module loader never loaded, and the modules it loaded that app.json
// does not expect. Nothing when the run time never started.
void explain_module_set(engine::Engine& engine, const engine::PackageManifest& manifest);

// The shape of wire_app; tests run the player with their own wiring.
using WireFunction =
    std::function<void(engine::Engine& engine, const engine::PackageManifest& manifest)>;

}  // namespace tarn::player
