#pragma once

#include <cstdint>
#include <memory>

#include "managed_cache.h"
#include "managed_components.h"
#include "managed_frames.h"
#include "module_loader.h"
#include "mono_api.h"
#include "tarn/runtime/host.h"

namespace tarn::runtime {

// What a Host holds. Here, not in host.cpp, only so that the run time's test support can reach
// the loader and the cache (HostInternals); nothing else includes it.
struct Host::Impl {
  // Checks the options; nothing of Mono runs yet, so a failure here leaves a later start free.
  explicit Impl(const HostOptions& options);

  // The start-up sequence; the order is Mono's.
  void start_mono();

  // Called by Mono for an exception that no managed frame caught on a managed thread. Mono
  // does not let the thread go on after this hook (it asserts that the hook never returns), so
  // the policy only chooses how the process ends.
  static void unhandled_exception(MonoObject* exception, void* user_data);

  const UnhandledExceptionPolicy policy;
  ModuleLoader modules;
  MonoDomain* domain = nullptr;
  ManagedCache cache;
  std::uint32_t empty_handle = 0;
  StringRef empty_string = nullptr;
  std::unique_ptr<ManagedComponents> components;
  std::unique_ptr<ManagedFrames> frames;
};

// The one door into a Host's insides, for the run time's test support.
struct HostInternals {
  static Host::Impl& of(Host& host) { return *host.impl_; }
};

}  // namespace tarn::runtime
