#include "tarn/runtime/host.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "host_impl.h"
#include "managed_cache.h"
#include "managed_call.h"
#include "managed_components.h"
#include "managed_text.h"
#include "module_loader.h"
#include "mono_api.h"
#include "mono_log.h"
#include "native_crash.h"
#include "tarn/files/entry.h"

namespace tarn::runtime {

namespace {

// The process's one host. Never deleted: Mono cannot start again once it has been shut down,
// and shutting it down at exit (mono_jit_cleanup) waits for every managed thread that is not a
// background thread, so a module's never-ending thread would hang the exit. The operating
// system takes back what Mono holds.
std::atomic<Host*> the_host{nullptr};
// Set once Mono holds state of ours: from then on a failed start cannot be retried either.
bool mono_touched = false;

// Mono's class library for the v4 run time, under the root Mono was built with.
std::filesystem::path class_library_dir() {
  // The defaults compiled into Mono: its root (/usr/lib) and its configuration (/etc).
  mono_set_dirs(nullptr, nullptr);
  const std::filesystem::path dir =
      std::filesystem::path(mono_assembly_getrootdir()) / "mono" / "4.5";
  if (!files::regular_file_present(dir / "mscorlib.dll")) {
    throw Fault("the run time's class library is not there: no " + (dir / "mscorlib.dll").string());
  }
  return dir;
}

}  // namespace

Host::Impl::Impl(const HostOptions& options)
    : policy(options.unhandled_exception_policy),
      modules(options.managed_dir, options.expected_modules) {
  std::error_code error;
  if (!options.managed_dir.empty() && !std::filesystem::is_directory(options.managed_dir, error)) {
    throw Fault("the managed folder " + options.managed_dir.string() + " is not a directory");
  }
}

void Host::Impl::start_mono() {
  // Mono's own log first, so that nothing it says from here on is lost.
  route_mono_log();
  const std::filesystem::path library = class_library_dir();
  // From here on Mono holds state (and pointers into this object): no second attempt.
  mono_touched = true;
  mono_config_parse(nullptr);
  // Mono's own search covers its class library only. The managed folder is served by the
  // preload hook alone, which checks every image before Mono sees it: were the folder on
  // Mono's path too, Mono would open a file there that the hook refused.
  mono_set_assemblies_path(library.string().c_str());
  // Before the JIT starts, so that the class library loaded with it is recorded as well.
  modules.install_hooks();
  mono_install_unhandled_exception_hook(unhandled_exception, this);

  // When the process dies in Mono, its crash reporter writes mono_crash.*.json and .blob files
  // into the current folder, wherever that is; Mono 6.8 has no setting for their folder. They
  // are turned off: what Mono says about the crash still goes to standard error.
  setenv("MONO_CRASH_NOFILE", "1", /*overwrite=*/1);
  // Before Mono's own handlers, which then pass on to ours what is not theirs: a native crash
  // is noted, said in one line and ends the process, without Mono's report and debugger dump.
  install_crash_handlers();
  domain = mono_jit_init_version("tarn", "v4.0.30319");
  if (domain == nullptr) throw Fault("the run time did not start (mono_jit_init_version failed)");
  // Again: Mono sets up its own log as it starts, and that writes to standard output.
  route_mono_log();
  claim_illegal_instruction();
  // Mono hands the thread back in its GC-safe mode; what follows touches managed memory.
  const RunTimeScope scope;
  cache = ManagedCache::resolve();
  modules.set_run_time(domain, &cache);

  // Pinned: managed code gets this very pointer back from native methods, on every call.
  MonoString* empty = mono_string_empty(domain);
  empty_handle = mono_gchandle_new(reinterpret_cast<MonoObject*>(empty), /*pinned=*/1);
  empty_string = reinterpret_cast<StringRef>(mono_gchandle_get_target(empty_handle));
  components = std::make_unique<ManagedComponents>(modules, domain, cache);
  frames = std::make_unique<ManagedFrames>(modules, domain, cache);
}

void Host::Impl::unhandled_exception(MonoObject* exception, void* user_data) {
  const auto* self = static_cast<const Impl*>(user_data);
  std::string text;
  try {
    text = describe_exception(self->cache, exception);
  } catch (...) {
    text = "(the exception cannot be described)";
  }
  std::fprintf(stderr, "run time: unhandled managed exception, the process ends: %s\n",
               text.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  if (self->policy == UnhandledExceptionPolicy::terminate) {
    // Said above: the crash handler's line would only repeat it as a native crash.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
  }
  wait_out_crash();
  // _Exit, not exit: other threads still run, and static destructors must not race them.
  std::_Exit(mono_environment_exitcode_get());
}

Host& Host::start(const HostOptions& options) {
  static std::mutex start_mutex;
  const std::lock_guard lock(start_mutex);
  if (the_host.load() != nullptr) throw Fault("the run time is already started");
  if (mono_touched) {
    throw Fault("the run time failed to start earlier in this process and cannot start again");
  }
  auto impl = std::make_unique<Impl>(options);
  try {
    impl->start_mono();
  } catch (...) {
    // Mono's hooks point into it for the rest of the process.
    if (mono_touched) static_cast<void>(impl.release());
    throw;
  }
  Host* host = new Host(std::move(impl));
  the_host.store(host);
  return *host;
}

Host& Host::get() {
  Host* host = the_host.load();
  if (host == nullptr) throw Fault("the run time is not started");
  return *host;
}

bool Host::is_started() {
  return the_host.load() != nullptr;
}

Host::Host(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Host::~Host() = default;

LoadedModule Host::load_module(std::span<const std::byte> image) {
  return load_module(image, ImageCheck::full);
}

LoadedModule Host::load_module(std::span<const std::byte> image, ImageCheck check) {
  return LoadedModule{impl_->modules.load(image, check == ImageCheck::passed_before)};
}

LoadedModule Host::load_module(std::vector<std::byte>&& image, ImageCheck check) {
  return LoadedModule{impl_->modules.load(std::move(image), check == ImageCheck::passed_before)};
}

LoadedModule Host::load_module(PendingImage&& image) {
  return LoadedModule{impl_->modules.load(std::move(image))};
}

bool Host::is_loaded(std::string_view name) const {
  return impl_->modules.is_loaded(name);
}

std::vector<std::string> Host::loaded_modules() const {
  return impl_->modules.loaded_modules();
}

bool Host::is_expected(std::string_view name) const {
  return impl_->modules.is_expected(name);
}

void Host::register_native_methods(std::span<const NativeMethod> methods) {
  // Internal calls can be added only once the JIT runs: a started host guarantees that.
  for (const NativeMethod& method : methods) {
    if (method.name == nullptr || *method.name == '\0' || method.function == nullptr) {
      throw Fault("a native method needs a name and a function (entry \"" +
                  std::string(method.name != nullptr ? method.name : "") + "\")");
    }
  }
  const RunTimeScope scope;
  for (const NativeMethod& method : methods) mono_add_internal_call(method.name, method.function);
}

engine::ManagedComponentProvider& Host::component_provider() {
  return *impl_->components;
}

engine::FrameObserver& Host::frame_observer() {
  return *impl_->frames;
}

StringRef Host::empty_string() const {
  return impl_->empty_string;
}

}  // namespace tarn::runtime
