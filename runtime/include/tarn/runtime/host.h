#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/runtime/check_ahead.h"
#include "tarn/runtime/fault.h"

namespace tarn::engine {
class FrameObserver;
class ManagedComponentProvider;
}  // namespace tarn::engine

namespace tarn::runtime {

// Opaque managed objects for native implementations of managed methods. Never defined here:
// they stand for the run time's own object types and are passed through as pointers.
struct ManagedString;
using StringRef = ManagedString*;
using Bool = std::uint8_t;  // a managed bool as a native call sees it

// A C++ function that implements a managed method declared `extern` with
// [MethodImpl(MethodImplOptions.InternalCall)]. `name` is "Namespace.Class::Method".
struct NativeMethod {
  const char* name;
  const void* function;
};

// What happens when managed code on a thread of its own lets an exception escape. The run time
// cannot resume such a thread, so the process ends either way; the policy decides how.
enum class UnhandledExceptionPolicy {
  log,        // write "Type: Message" to standard error, then exit with the run time's exit code
  terminate,  // write it, then abort at once (leaves a core dump where the system keeps one)
};

struct HostOptions {
  // The package's managed folder: on the search path for referenced modules. Empty means none;
  // otherwise it must be an existing directory.
  std::filesystem::path managed_dir;
  // The expected game modules, by assembly name.
  std::vector<std::string> expected_modules;
  UnhandledExceptionPolicy unhandled_exception_policy = UnhandledExceptionPolicy::log;
};

// A loaded module, as the loader hands it back.
struct LoadedModule {
  std::string name;
};

// The run time of this process: Mono, started once.
class Host {
 public:
  // Starts Mono. Raises Fault when it has been started already in this process. The host then
  // lives as long as the process: Mono cannot be started again after it has been shut down.
  static Host& start(const HostOptions& options);
  // Raises Fault("the run time is not started") before start().
  static Host& get();
  static bool is_started();

  // The module loader: validates the image, keeps its own copy of the bytes, loads it under
  // the name its assembly record gives, runs its module initializer once and returns it.
  // Raises Fault for an image that does not parse, for a second load of an expected module
  // ("reloading placeholder assembly is not supported!"), for a second load of any other
  // name, and for a managed exception from the initializer (the module stays loaded).
  LoadedModule load_module(std::span<const std::byte> image);
  // How much of the check an image still needs.
  enum class ImageCheck {
    full,          // validate_image, as for any bytes of unknown standing
    passed_before  // a trusted verdict says this build's check passed these very bytes: only
                   // the assembly record is read (bounds-checked) and the loader's own rules
                   // (name, text, size) are applied
  };
  LoadedModule load_module(std::span<const std::byte> image, ImageCheck check);
  // The same, taking the bytes: the run time reads the image where it is, without a copy, and
  // keeps the bytes for as long as the process runs.
  LoadedModule load_module(std::vector<std::byte>&& image, ImageCheck check);
  // The same for an image whose full check may have run ahead on an ImageCheckAhead: waits
  // for that check to end (or runs it here when it has not begun), then loads the very bytes
  // it checked, failing as the full check above would.
  LoadedModule load_module(PendingImage&& image);

  bool is_loaded(std::string_view name) const;
  // Names of the modules loaded through load_module, in load order.
  std::vector<std::string> loaded_modules() const;
  bool is_expected(std::string_view name) const;

  // Registers native implementations; call before managed code that uses them runs. Raises
  // Fault for an entry without a name or a function.
  void register_native_methods(std::span<const NativeMethod> methods);

  // Managed components for the engine's scenes ("Namespace.Type, Module").
  engine::ManagedComponentProvider& component_provider();

  // Tells the engine's platform surfaces (module Umbel, once game code loaded it) of each frame:
  // its number and time, and the end of each scene switch; for SceneManager::set_frame_observer.
  engine::FrameObserver& frame_observer();

  // The run time's one shared empty string (String.Empty), pinned: the same pointer on every
  // call, from any thread, without allocating.
  StringRef empty_string() const;

  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host();

 private:
  struct Impl;
  friend struct HostInternals;
  explicit Host(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarn::runtime
