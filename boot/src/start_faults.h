#pragma once

#include <string>
#include <string_view>

#include "tarn/engine/scene_manager.h"

namespace tarn::boot {

// What went wrong in the boot shell itself since this process's boot began, in the failure's
// own words: a loader result code, a second boot component (B01), a scene bundle that did not
// open (B02) or that the boot had to pass over. Any one of them makes the start unhealthy,
// whatever the first game scene does. The game's own log lines are never noted here.
void note_start_fault(std::string_view words);
// The first fault noted; empty when none was.
const std::string& first_start_fault();

// The first scene's failure in words, from the engine's report of its start.
std::string scene_fault_words(const engine::SceneStartReport& report);

}  // namespace tarn::boot
