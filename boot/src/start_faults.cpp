#include "start_faults.h"

namespace tarn::boot {
namespace {

// Main thread only, like the boot itself.
std::string& first_fault() {
  static std::string words;
  return words;
}

}  // namespace

void note_start_fault(std::string_view words) {
  if (first_fault().empty()) first_fault() = words.empty() ? "(no words)" : std::string(words);
}

const std::string& first_start_fault() {
  return first_fault();
}

std::string scene_fault_words(const engine::SceneStartReport& report) {
  const std::string scene = "the first scene '" + engine::to_utf8(report.scene) + "' ";
  const std::string words = engine::to_utf8(report.first_fault);
  if (!report.opened) return scene + "did not open: " + words;
  std::string counts;
  if (report.components_not_made > 0) {
    counts = std::to_string(report.components_not_made) + " of its components could not be made";
  }
  if (report.start_steps_failed > 0) {
    counts += (counts.empty() ? "" : ", ") + std::to_string(report.start_steps_failed) +
              " start steps raised a fault";
  }
  return scene + "failed (" + counts + "): " + words;
}

}  // namespace tarn::boot
