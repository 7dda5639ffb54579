// BootAotRes: the scene bundle, with a write-root copy on trial.
#include <string>

#include "boot_aot_path.h"
#include "boot_aot_res.h"
#include "developer_line.h"
#include "set_aside.h"
#include "start_faults.h"
#include "tarn/engine/bundle.h"
#include "tarn/engine/engine.h"
#include "trial_record.h"

namespace tarn::boot {

namespace {

// A write-root scene bundle that came without write-root code is data, judged by its own first
// scene: when that does not start cleanly, the copy goes aside and the next start uses the
// shipped scenes. Code on trial is judged by the trial record instead, scenes and all.
void judge_scenes_when_first_scene_starts(const engine::Text& file) {
  engine::Engine::current().scenes().when_next_scene_started(
      [file](const engine::SceneStartReport& report) {
        if (report.healthy() || trial_open()) return;
        const std::string reason = scene_fault_words(report);
        set_aside(file, SetAsideKind::broken, reason);
      });
}

}  // namespace

BundleHandle BootAotRes::OpenSceneBundle(const std::optional<engine::Text>& bundleName,
                                         const std::optional<engine::Text>& sceneName) {
  const engine::Text write_path = BootAotPath::GetWritePath(bundleName);
  std::string problem;
  BundleHandle bundle = LoadBundle(bundleName, problem);
  const bool from_write_root = bundle && problem.empty() && bundle->path() == write_path;
  if (from_write_root && sceneName && !sceneName->empty()) {
    const engine::Text entry = *sceneName + u".scene";
    if (!bundle->contains(entry)) {
      // Only a lack the shipped bundle does not share: a game may build its first scene in.
      const BundleHandle shipped = engine::Bundle::open(BootAotPath::GetReadPath(bundleName),
                                                        kBundleDataOffset, kNoChecksum);
      if (shipped && shipped->contains(entry)) {
        problem = "it has no entry '" + engine::to_utf8(entry) + "', which the shipped one has";
        bundle->unload(true);
        bundle = shipped;
      } else if (shipped) {
        shipped->unload(true);
      }
    }
  }
  if (!problem.empty()) {
    const std::string words = "the scene bundle " + engine::to_utf8(write_path) +
                              " was passed over for the shipped one: " + problem;
    if (trial_open()) {
      // Part of the update on trial: this start fails, and two such set it aside, scenes too.
      note_start_fault(words);
      note_start_failure(words);
      developer_line(words);
    } else {
      set_aside(bundleName.value_or(engine::Text()), SetAsideKind::broken, problem);
    }
    return bundle;
  }
  if (from_write_root && !trial_open())
    judge_scenes_when_first_scene_starts(bundleName.value_or(engine::Text()));
  return bundle;
}

}  // namespace tarn::boot
