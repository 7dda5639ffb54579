#include "tarn/player/wiring.h"

namespace tarn::player {

void wire_app(engine::Engine& /*engine*/, const engine::PackageManifest& /*manifest*/) {
  // Nothing is wired yet: the engine runs scenes of native components only.
}

}  // namespace tarn::player
