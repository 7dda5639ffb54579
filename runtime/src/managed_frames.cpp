/*
 * Passes the engine's frame starts and scene switch ends on to two static managed methods. Both
 * callbacks take the same mutex, enter a RunTimeScope and call resolve(), which caches the method
 * pointers; while it fails they return without calling managed code. The frame thread and start
 * time are noted before that, so seconds count from the first frame even if the module loads
 * later.
 */
#include "managed_frames.h"

#include "managed_call.h"
#include "managed_text.h"

namespace tarn::runtime {

namespace {

constexpr const char* kSurfaceModule = "Umbel";

MonoMethod* static_method(MonoClass* klass, const char* name, int parameters) {
  return mono_class_get_method_from_name(klass, name, parameters);
}

}  // namespace

ManagedFrames::ManagedFrames(ModuleLoader& modules, MonoDomain* domain, const ManagedCache& cache)
    : modules_(modules), domain_(domain), cache_(cache) {}

bool ManagedFrames::resolve() {
  // Both pointers are set together or not at all, so this one vouches for switch_method_ too. A
  // failed lookup is not remembered: the next callback tries again.
  if (frame_method_ != nullptr) return true;
  MonoAssembly* assembly = modules_.find_loaded(kSurfaceModule);
  if (assembly == nullptr) return false;
  MonoClass* loop = mono_class_from_name(mono_assembly_get_image(assembly), "Umbel", "PlayerLoop");
  if (loop == nullptr) return false;  // a module of that name that is not the surfaces
  MonoMethod* frame = static_method(loop, "FrameStarted", 2);
  MonoMethod* switched = static_method(loop, "SwitchEnded", 2);
  if (frame == nullptr || switched == nullptr) return false;
  frame_method_ = frame;
  switch_method_ = switched;
  return true;
}

void ManagedFrames::frame_started(std::uint64_t frame) {
  const std::lock_guard lock(mutex_);
  frame_thread_.store(std::this_thread::get_id());
  const auto now = std::chrono::steady_clock::now();
  if (!started_) {
    started_ = true;
    first_frame_ = now;
  }
  const RunTimeScope scope;
  if (!resolve()) return;
  auto number = static_cast<std::int64_t>(frame);
  double seconds = std::chrono::duration<double>(now - first_frame_).count();
  void* args[] = {&number, &seconds};
  invoke(cache_, frame_method_, nullptr, args, "Umbel.PlayerLoop.FrameStarted");
}

void ManagedFrames::switch_ended(engine::TextView name, bool switched) {
  const std::lock_guard lock(mutex_);
  const RunTimeScope scope;
  if (!resolve()) return;
  MonoString* scene = to_managed(domain_, name);
  MonoBoolean done = switched ? 1 : 0;
  // The string is a reference and goes in as itself; the boolean is a value and goes in by
  // address.
  void* args[] = {scene, &done};
  invoke(cache_, switch_method_, nullptr, args, "Umbel.PlayerLoop.SwitchEnded");
}

}  // namespace tarn::runtime
