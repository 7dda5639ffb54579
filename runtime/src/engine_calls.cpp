#include "tarn/runtime/engine_calls.h"

#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "host_impl.h"
#include "managed_text.h"
#include "mono_api.h"
#include "tarn/engine/bundle.h"
#include "tarn/engine/engine.h"
#include "tarn/engine/file_request.h"
#include "tarn/engine/limits.h"
#include "tarn/runtime/fault.h"

namespace tarn::runtime {

namespace {

using engine::has_unpaired_surrogate;
using engine::Text;
using engine::TextView;

// The longest texts game code may hand the engine, in UTF-16 code units. Each is read from the
// managed string's own length, never up to a terminator, and refused when over.
constexpr std::size_t kNameUnits = 4096;               // scene names, keys, paths, entries
constexpr std::size_t kValueUnits = 1 << 20;           // a stored setting's value
constexpr std::size_t kLogUnits = 64 * 1024;           // a log line, cut beyond
constexpr std::uint64_t kBytesToGame = 1024ull << 20;  // a byte array handed to game code
// A bundle's archive starts after the four lead bytes that the packer writes.
constexpr std::uint64_t kBundleArchiveOffset = 4;

// Why the last call on this thread failed; the surfaces take it right after each call and
// raise it as an exception there, so that no exception ever crosses a native frame.
thread_local std::string last_failure;

void fail(std::string text) {
  last_failure = std::move(text);
}

// Runs `body`, turning every fault into the thread's failure and `fallback`.
template <typename Result, typename Body>
Result guarded(Result fallback, const Body& body) noexcept {
  try {
    return body();
  } catch (const std::exception& fault) {
    try {
      fail(fault.what());
    } catch (...) {
      last_failure.clear();
    }
  } catch (...) {
    try {
      fail("unknown fault in the engine");
    } catch (...) {
      last_failure.clear();
    }
  }
  return fallback;
}

template <typename Body>
void guarded_void(const Body& body) noexcept {
  guarded(0, [&] {
    body();
    return 0;
  });
}

// The managed string's code units, `what` naming it in the fault when it is null or too long.
Text bounded(MonoString* text, std::size_t limit, const char* what) {
  if (text == nullptr) throw Fault(std::string(what) + " is null");
  const auto length = static_cast<std::size_t>(mono_string_length(text));
  if (length > limit) {
    throw Fault(std::string(what) + " holds " + std::to_string(length) +
                " characters, more than the " + std::to_string(limit) + " allowed");
  }
  return Text(reinterpret_cast<const char16_t*>(mono_string_chars(text)), length);
}

// The same for a stored key or value, which is kept as UTF-8: a lone surrogate has no UTF-8
// form, and two keys that differ only there would be stored as one.
Text storable(MonoString* text, std::size_t limit, const char* what) {
  Text units = bounded(text, limit, what);
  if (has_unpaired_surrogate(units)) {
    throw Fault(std::string(what) + " holds a lone surrogate, which the settings cannot store");
  }
  return units;
}

MonoString* managed(TextView text) {
  return to_managed(mono_domain_get(), text);
}

MonoString* managed(const std::optional<Text>& text) {
  return text ? managed(TextView(*text)) : nullptr;
}

MonoArray* managed_bytes(const std::vector<std::byte>& bytes) {
  if (bytes.size() > kBytesToGame) {
    throw Fault("the data holds " + std::to_string(bytes.size()) + " bytes, more than the " +
                std::to_string(kBytesToGame) + " game code may be handed");
  }
  MonoArray* array = mono_array_new(mono_domain_get(), mono_get_byte_class(), bytes.size());
  if (array == nullptr)
    throw Fault("no memory for a byte array of " + std::to_string(bytes.size()));
  if (!bytes.empty()) std::memcpy(mono_array_addr(array, char, 0), bytes.data(), bytes.size());
  return array;
}

engine::Engine& the_engine() {
  return engine::Engine::current();
}

// The scenes and the settings, which only the thread that runs the frames may touch: a game's
// own thread gets a fault instead of a race.
engine::Engine& the_engine_for(const char* what) {
  if (!HostInternals::of(Host::get()).frames->on_frame_thread()) {
    throw Fault(std::string(what) +
                " may be used only on the player's thread (in a start step "
                "or a handler the engine calls), not on a thread of the game's own");
  }
  return the_engine();
}

// Open bundles and file requests, by the number game code holds for them.
template <typename Object>
class Handles {
 public:
  std::int32_t add(std::shared_ptr<Object> object) {
    const std::lock_guard lock(mutex_);
    if (next_ == std::numeric_limits<std::int32_t>::max()) throw Fault("too many handles");
    objects_.emplace(++next_, std::move(object));
    return next_;
  }
  std::shared_ptr<Object> get(std::int32_t handle, const char* what) const {
    const std::lock_guard lock(mutex_);
    const auto it = objects_.find(handle);
    if (it == objects_.end()) throw Fault(std::string(what) + " is closed or was never opened");
    return it->second;
  }
  // The object, no longer held here; null when the handle holds none.
  std::shared_ptr<Object> take(std::int32_t handle) {
    const std::lock_guard lock(mutex_);
    const auto it = objects_.find(handle);
    if (it == objects_.end()) return nullptr;
    std::shared_ptr<Object> object = std::move(it->second);
    objects_.erase(it);
    return object;
  }

 private:
  mutable std::mutex mutex_;
  std::int32_t next_ = 0;
  std::map<std::int32_t, std::shared_ptr<Object>> objects_;
};

Handles<engine::Bundle>& bundles() {
  static Handles<engine::Bundle> handles;
  return handles;
}

Handles<engine::FileRequest>& requests() {
  static Handles<engine::FileRequest> handles;
  return handles;
}

// --- the calls, as Umbel.EngineCalls declares them ---

MonoString* TakeFailure() noexcept {
  if (last_failure.empty()) return nullptr;
  std::string text = std::exchange(last_failure, {});
  return guarded<MonoString*>(nullptr, [&] { return managed(TextView(engine::from_utf8(text))); });
}

void LoadScene(MonoString* name) noexcept {
  guarded_void([&] {
    the_engine_for("SceneManager").scenes().load_scene(bounded(name, kNameUnits, "the scene name"));
  });
}

MonoString* ActiveScene() noexcept {
  return guarded<MonoString*>(nullptr, [] {
    const std::vector<Text> open = the_engine_for("SceneManager").scenes().open_scenes();
    return managed(open.empty() ? TextView() : TextView(open.front()));
  });
}

std::int64_t FrameCount() noexcept {
  return guarded<std::int64_t>(
      0, [] { return static_cast<std::int64_t>(the_engine().scenes().frame_count()); });
}

void SetPendingOperations(std::int32_t count) noexcept {
  guarded_void([&] { HostInternals::of(Host::get()).frames->set_pending(count); });
}

MonoBoolean SettingHas(MonoString* key) noexcept {
  return guarded<MonoBoolean>(0, [&] {
    return static_cast<MonoBoolean>(
        the_engine_for("StoredSettings").settings().has_key(storable(key, kNameUnits, "the key")));
  });
}

MonoString* SettingGet(MonoString* key) noexcept {
  return guarded<MonoString*>(nullptr, [&] {
    return managed(
        the_engine_for("StoredSettings").settings().get(storable(key, kNameUnits, "the key")));
  });
}

void SettingSet(MonoString* key, MonoString* value) noexcept {
  guarded_void([&] {
    the_engine_for("StoredSettings")
        .settings()
        .set(storable(key, kNameUnits, "the key"), storable(value, kValueUnits, "the value"));
  });
}

void SettingDelete(MonoString* key) noexcept {
  guarded_void([&] {
    the_engine_for("StoredSettings").settings().remove(storable(key, kNameUnits, "the key"));
  });
}

void SettingsSave() noexcept {
  guarded_void([] { the_engine_for("StoredSettings").settings().save(); });
}

MonoString* BuiltinText(MonoString* name) noexcept {
  return guarded<MonoString*>(nullptr, [&] {
    return managed(the_engine().resources().find(bounded(name, kNameUnits, "the resource name")));
  });
}

std::int32_t BundleOpen(MonoString* path) noexcept {
  return guarded<std::int32_t>(0, [&] {
    const Text file = bounded(path, kNameUnits, "the bundle path");
    std::string why_not;
    auto bundle = engine::Bundle::open(file, kBundleArchiveOffset, 0, why_not);
    if (!bundle) {
      fail("cannot open the bundle " + engine::to_utf8(file) + ": " + why_not);
      return 0;
    }
    return bundles().add(std::move(bundle));
  });
}

std::int32_t BundleOpenBytes(MonoArray* data) noexcept {
  return guarded<std::int32_t>(0, [&] {
    if (data == nullptr) throw Fault("the bundle's bytes are null");
    const std::size_t size = mono_array_length(data);
    auto bytes = std::make_shared<std::vector<std::byte>>(size);
    if (size > 0) std::memcpy(bytes->data(), mono_array_addr(data, char, 0), size);
    auto bundle = engine::Bundle::open_bytes(bytes, u"(bytes in memory)", kBundleArchiveOffset, 0);
    if (!bundle) {
      fail("the bytes are not a bundle");
      return 0;
    }
    return bundles().add(std::move(bundle));
  });
}

MonoArray* BundleNames(std::int32_t handle) noexcept {
  return guarded<MonoArray*>(nullptr, [&] {
    const std::vector<Text> names = bundles().get(handle, "the bundle")->names();
    MonoArray* array = mono_array_new(mono_domain_get(), mono_get_string_class(), names.size());
    if (array == nullptr) throw Fault("no memory for the bundle's names");
    for (std::size_t i = 0; i < names.size(); ++i) {
      mono_array_setref(array, i, managed(TextView(names[i])));
    }
    return array;
  });
}

MonoString* BundleText(std::int32_t handle, MonoString* entry) noexcept {
  return guarded<MonoString*>(nullptr, [&] {
    const auto bundle = bundles().get(handle, "the bundle");
    const Text name = bounded(entry, kNameUnits, "the entry name");
    const auto resource = bundle->load_text(TextView(name), engine::limits::kResource);
    if (!resource) return static_cast<MonoString*>(nullptr);
    if (!resource->bytes()) {
      fail("entry " + engine::to_utf8(name) + " of the bundle " + engine::to_utf8(bundle->path()) +
           " cannot be read: " + resource->unreadable_reason());
      return static_cast<MonoString*>(nullptr);
    }
    return managed(TextView(resource->text()));
  });
}

void BundleUnload(std::int32_t handle, MonoBoolean unload_loaded_objects) noexcept {
  // A second unload does nothing, as the engine's own does.
  guarded_void([&] {
    if (const auto bundle = bundles().take(handle)) bundle->unload(unload_loaded_objects != 0);
  });
}

MonoString* DataPath() noexcept {
  return guarded<MonoString*>(
      nullptr, [] { return managed(TextView(the_engine().persistent_data_path())); });
}

MonoString* ReadRoot() noexcept {
  return guarded<MonoString*>(
      nullptr, [] { return managed(TextView(the_engine().streaming_assets_path())); });
}

MonoBoolean IsEditor() noexcept {
  return guarded<MonoBoolean>(0, [] { return static_cast<MonoBoolean>(the_engine().is_editor()); });
}

void Log(std::int32_t level, MonoString* text) noexcept {
  guarded_void([&] {
    Text line = text == nullptr ? Text(u"Null") : Text();
    if (text != nullptr) {
      const auto length = static_cast<std::size_t>(mono_string_length(text));
      line.assign(reinterpret_cast<const char16_t*>(mono_string_chars(text)),
                  std::min(length, kLogUnits));
      if (length > kLogUnits)
        line += u" ... (cut, " + engine::from_utf8(std::to_string(length)) + u" characters in all)";
    }
    // One call, one line: a line end or another control character shows as '?'.
    for (char16_t& c : line) {
      if (c < 0x20 && c != u'\t') c = u'?';
    }
    if (level == 0) {
      the_engine().log().info(line);
    } else {
      the_engine().log().error(line);
    }
  });
}

std::int32_t FileRequestStart(MonoString* url) noexcept {
  return guarded<std::int32_t>(0, [&] {
    return requests().add(engine::FileRequest::get(bounded(url, kNameUnits, "the URL")));
  });
}

// 0 while under way, 1 done with the data, 2 done with an error.
std::int32_t FileRequestState(std::int32_t handle) noexcept {
  return guarded<std::int32_t>(2, [&] {
    const auto request = requests().get(handle, "the file request");
    if (!request->is_done()) return 0;
    return request->error() ? 2 : 1;
  });
}

MonoString* FileRequestError(std::int32_t handle) noexcept {
  return guarded<MonoString*>(
      nullptr, [&] { return managed(requests().get(handle, "the file request")->error()); });
}

MonoArray* FileRequestData(std::int32_t handle) noexcept {
  return guarded<MonoArray*>(
      nullptr, [&] { return managed_bytes(requests().get(handle, "the file request")->data()); });
}

void FileRequestEnd(std::int32_t handle) noexcept {
  guarded_void([&] { static_cast<void>(requests().take(handle)); });
}

template <typename Function>
const void* entry(Function* function) {
  return reinterpret_cast<const void*>(function);
}

#define TARN_ENGINE_CALL(name) \
  { "Umbel.EngineCalls::" #name, entry(&name) }

const std::array kCalls{
    NativeMethod TARN_ENGINE_CALL(TakeFailure),
    NativeMethod TARN_ENGINE_CALL(LoadScene),
    NativeMethod TARN_ENGINE_CALL(ActiveScene),
    NativeMethod TARN_ENGINE_CALL(FrameCount),
    NativeMethod TARN_ENGINE_CALL(SetPendingOperations),
    NativeMethod TARN_ENGINE_CALL(SettingHas),
    NativeMethod TARN_ENGINE_CALL(SettingGet),
    NativeMethod TARN_ENGINE_CALL(SettingSet),
    NativeMethod TARN_ENGINE_CALL(SettingDelete),
    NativeMethod TARN_ENGINE_CALL(SettingsSave),
    NativeMethod TARN_ENGINE_CALL(BuiltinText),
    NativeMethod TARN_ENGINE_CALL(BundleOpen),
    NativeMethod TARN_ENGINE_CALL(BundleOpenBytes),
    NativeMethod TARN_ENGINE_CALL(BundleNames),
    NativeMethod TARN_ENGINE_CALL(BundleText),
    NativeMethod TARN_ENGINE_CALL(BundleUnload),
    NativeMethod TARN_ENGINE_CALL(DataPath),
    NativeMethod TARN_ENGINE_CALL(ReadRoot),
    NativeMethod TARN_ENGINE_CALL(IsEditor),
    NativeMethod TARN_ENGINE_CALL(Log),
    NativeMethod TARN_ENGINE_CALL(FileRequestStart),
    NativeMethod TARN_ENGINE_CALL(FileRequestState),
    NativeMethod TARN_ENGINE_CALL(FileRequestError),
    NativeMethod TARN_ENGINE_CALL(FileRequestData),
    NativeMethod TARN_ENGINE_CALL(FileRequestEnd),
};

#undef TARN_ENGINE_CALL

}  // namespace

std::span<const NativeMethod> engine_calls() {
  return kCalls;
}

}  // namespace tarn::runtime
