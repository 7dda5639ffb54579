#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include "managed_cache.h"
#include "module_loader.h"
#include "mono_api.h"
#include "tarn/engine/scene_manager.h"

namespace tarn::runtime {

// The engine's frames as the platform surfaces see them: at each frame start the class
// Umbel.PlayerLoop hears the frame's number and time (Time.frameCount, Time.time, ...) and
// polls its pending operations; at each switch's end it raises sceneLoaded and finishes the
// scene operations. Nothing happens until game code has loaded the module Umbel: a game that
// never uses the surfaces costs nothing here, and the module is never loaded on its behalf.
class ManagedFrames final : public engine::FrameObserver {
 public:
  ManagedFrames(ModuleLoader& modules, MonoDomain* domain, const ManagedCache& cache);

  // Raise Fault when the surface's method threw (its handlers report their own exceptions).
  void frame_started(std::uint64_t frame) override;
  void switch_ended(engine::TextView name, bool switched) override;
  bool has_pending_work() const override { return pending_.load() > 0; }

  // How many operations of game code wait on a later frame; the surfaces keep it current.
  void set_pending(std::int32_t count) { pending_.store(count); }

  // True on the thread that runs the frames, and anywhere before the first frame. The scenes
  // and the stored settings are the frame thread's alone.
  bool on_frame_thread() const {
    const std::thread::id frames = frame_thread_.load();
    return frames == std::thread::id() || frames == std::this_thread::get_id();
  }

 private:
  // Umbel.PlayerLoop's two entry points, found once the module is loaded; false before.
  bool resolve();

  ModuleLoader& modules_;
  MonoDomain* domain_;
  const ManagedCache& cache_;
  std::mutex mutex_;
  MonoMethod* frame_method_ = nullptr;
  MonoMethod* switch_method_ = nullptr;
  std::chrono::steady_clock::time_point first_frame_{};
  bool started_ = false;
  std::atomic<std::int32_t> pending_{0};
  std::atomic<std::thread::id> frame_thread_{};
};

}  // namespace tarn::runtime
