#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tarn/engine/component.h"
#include "tarn/engine/text.h"

namespace tarn::engine {

class Log;

// How the first scene switched to after a when_next_scene_started call came out: whether it
// opened at all, and whether every component it names was made and every start step returned.
// A line the game logs of its own accord is not in here: only what the engine itself met.
struct SceneStartReport {
  Text scene;
  // False when the switch failed: the scene was not found, could not be read, or is no scene.
  bool opened = false;
  std::uint64_t components_not_made = 0;
  std::uint64_t start_steps_failed = 0;
  // The first failure's own words on one line (the engine's error line); empty when none.
  Text first_fault;

  bool healthy() const { return opened && components_not_made == 0 && start_steps_failed == 0; }
};

// What the run time of game code learns of the frames, so that game code sees them: the frame's
// number and time, the end of each switch, and whether it still waits on work of its own.
class FrameObserver {
 public:
  virtual ~FrameObserver() = default;
  // At the start of frame `frame`, before its switch and its start steps.
  virtual void frame_started(std::uint64_t frame) = 0;
  // After a switch to `name` was carried out (`switched`) or failed, before the start steps.
  virtual void switch_ended(TextView name, bool switched) = 0;
  // True while game code waits on something that a later frame finishes.
  virtual bool has_pending_work() const = 0;
};

// Scenes are JSON files:
//   {"objects": [{"name": "Boot", "components": [{"type": "...", "fields": {"k": "v"}}]}]}
// A scene named N is <built-in dir>/N.scene, or the entry "N.scene" of an open bundle
// (built-in first, then bundles in order of opening).
class SceneManager {
 public:
  SceneManager(std::filesystem::path builtin_dir, ComponentRegistry& components, Log& log);
  ~SceneManager();

  // Asks for a switch: at the start of the next frame the named scene replaces every open
  // scene. A name nothing knows gives an engine error line then, and the current scenes stay.
  // A name holding '/', '\\' or NUL, or equal to "." or "..", is known by nothing. Asked
  // during a start step, the switch happens at the frame after the current one. When asked
  // twice before a frame, the later name wins.
  void load_scene(TextView name);

  // One frame: carries out a pending switch, then runs the start step of every component not
  // yet started, in scene order. A fault escaping a start step is logged at error level and
  // the frame goes on.
  void run_frame();

  // Calls `listener` once, for the first scene switched to after this call, at the end of
  // the frame in which every one of that scene's components has had its start step run
  // (whether the step failed or not), or in the frame whose switch to it failed, with a
  // report of how it went. A fault escaping the listener is logged at error level, as one
  // escaping a start step is.
  void when_next_scene_started(std::function<void(const SceneStartReport&)> listener);

  // The observer of the frames (none: nobody watches); it must outlive the scene manager or be
  // replaced before it ends. A fault escaping it is logged at error level.
  void set_frame_observer(FrameObserver* observer);

  // True while a switch is pending, some component has not started, or the observer waits.
  bool has_pending_work() const;
  // Names of the open scenes, in order.
  std::vector<Text> open_scenes() const;
  // Frames run so far; during a frame, the number of that frame (the first is 1).
  std::uint64_t frame_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarn::engine
