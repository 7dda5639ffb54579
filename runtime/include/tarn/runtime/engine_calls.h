#pragma once

#include <span>

#include "tarn/runtime/host.h"

namespace tarn::runtime {

// The native side of the platform surfaces (Umbel.EngineCalls, module Umbel): scenes, stored
// settings, built-in resources, bundles, the app's folders, the log and file requests of the
// engine of this process (engine::Engine::current()). Each call keeps every fault on its own
// side: it returns an empty answer and leaves the reason for Umbel.EngineCalls.TakeFailure,
// which the surfaces call right after and raise in managed code. Texts from game code are read
// by their length and refused over a bound; paths open through the engine's own readers
// (regular files only, never a pipe), settings through its bound SQL parameters.
std::span<const NativeMethod> engine_calls();

}  // namespace tarn::runtime
