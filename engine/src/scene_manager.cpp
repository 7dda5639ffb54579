#include "tarn/engine/scene_manager.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "file_io.h"
#include "scene_file.h"
#include "tarn/engine/bundle.h"
#include "tarn/engine/fault.h"
#include "tarn/engine/limits.h"
#include "tarn/engine/log.h"

namespace tarn::engine {

namespace {

struct LiveComponent {
  std::string type;
  std::string object_name;
  std::unique_ptr<Component> component;
  bool started = false;
};

struct OpenScene {
  Text name;
  std::vector<LiveComponent> components;  // objects, then components, in file order
};

// A scene's text and where it came from, for messages.
struct SceneSource {
  std::string json_utf8;
  Text where;
};

// A scene name is one file name in the scenes folder or one entry name of a bundle: nothing
// that could reach into another folder.
bool is_valid_scene_name(TextView name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(std::u16string_view(u"/\\\0", 3)) == TextView::npos;
}

// A name in quotes for a log line; control characters (a NUL, a line end) show as '?', so
// that every report stays one line.
Text in_quotes(TextView name) {
  Text quoted = u"'";
  for (char16_t c : name) quoted.push_back(c < 0x20 ? u'?' : c);
  return quoted + u"'";
}

}  // namespace

struct SceneManager::Impl {
  std::filesystem::path builtin_dir;
  ComponentRegistry& components;
  Log& log;
  std::optional<Text> pending;
  std::vector<OpenScene> scenes;
  std::uint64_t frames = 0;
  bool in_frame = false;

  Impl(std::filesystem::path dir, ComponentRegistry& registry, Log& engine_log)
      : builtin_dir(std::move(dir)), components(registry), log(engine_log) {}

  void error(const Text& text) { log.error(text); }

  // A source holds the scene but cannot give its text.
  struct SourceError {
    Text where;
    Text reason;
  };

  // The scene's text from the package, else from the first open bundle that holds it. None
  // when nothing knows the name. A source that holds the scene but cannot be read raises
  // SourceError naming it.
  std::optional<SceneSource> find_source(TextView name) {
    std::filesystem::path file = builtin_dir / (to_utf8(name) + ".scene");
    Text file_text = from_utf8(file.generic_string());
    std::optional<std::vector<std::byte>> bytes;
    try {
      bytes = detail::read_file_if_present(file, limits::kSceneText);
    } catch (const std::exception& fault) {
      throw SourceError{file_text, from_utf8(fault.what())};
    }
    if (bytes) return SceneSource{to_utf8(decode_text(*bytes)), file_text};

    Text entry = Text(name) + u".scene";
    for (const auto& bundle : Bundle::all_open()) {
      if (!bundle || !bundle->is_open() || !bundle->contains(entry)) continue;
      Text where = bundle->path() + u" entry " + in_quotes(entry);
      std::optional<std::string> json;
      Text unreadable;
      try {
        // Only the text is kept; the resource goes with the last reference to it.
        auto resource = bundle->load_text(TextView(entry), limits::kSceneText);
        if (!resource) continue;
        if (resource->bytes()) {
          json = to_utf8(resource->text());
        } else {
          unreadable = from_utf8(resource->unreadable_reason());
        }
      } catch (const std::exception& fault) {
        throw SourceError{where, from_utf8(fault.what())};
      } catch (...) {
        throw SourceError{where, u"unknown fault"};
      }
      if (!json) throw SourceError{where, u"the entry cannot be read: " + unreadable};
      return SceneSource{std::move(*json), where};
    }
    return std::nullopt;
  }

  std::vector<LiveComponent> create_components(TextView scene_name,
                                               const detail::SceneDescription& scene) {
    std::vector<LiveComponent> live;
    for (const auto& object : scene.objects) {
      for (const auto& description : object.components) {
        Text failure;
        try {
          auto component = components.create(description.type, description.fields);
          live.push_back(LiveComponent{description.type, object.name, std::move(component)});
          continue;
        } catch (const std::exception& fault) {
          failure = from_utf8(fault.what());
        } catch (...) {
          failure = u"unknown fault";
        }
        error(u"engine: scene " + in_quotes(scene_name) + u", object " +
              in_quotes(from_utf8(object.name)) + u": cannot create component " +
              in_quotes(from_utf8(description.type)) + u": " + failure);
      }
    }
    return live;
  }

  void switch_to(const Text& name) {
    if (!is_valid_scene_name(name)) {
      error(u"engine: scene " + in_quotes(name) + u" not found (not a valid scene name)");
      return;
    }
    std::optional<SceneSource> source;
    try {
      source = find_source(name);
    } catch (const SourceError& failure) {
      error(u"engine: scene " + in_quotes(name) + u" in " + failure.where + u": " + failure.reason);
      return;
    }
    if (!source) {
      error(u"engine: scene " + in_quotes(name) + u" not found in the package or any open bundle");
      return;
    }
    detail::SceneDescription description;
    try {
      description = detail::parse_scene(source->json_utf8);
    } catch (const detail::SceneFormatError& failure) {
      error(u"engine: scene " + in_quotes(name) + u" in " + source->where + u": " +
            from_utf8(failure.what()));
      return;
    }
    OpenScene scene{name, create_components(name, description)};
    // Every open scene ends here, its components with it; the new ones start this frame.
    scenes.clear();
    scenes.push_back(std::move(scene));
  }

  void start_components() {
    for (auto& scene : scenes) {
      for (auto& live : scene.components) {
        if (live.started) continue;
        // Marked first: a start step that fails is reported once, never run again.
        live.started = true;
        Text failure;
        try {
          live.component->start();
          continue;
        } catch (const std::exception& fault) {
          failure = u"fault in " + from_utf8(live.type) + u".Start on object " +
                    in_quotes(from_utf8(live.object_name)) + u": " + from_utf8(fault.what());
        } catch (...) {
          failure = u"unknown fault in " + from_utf8(live.type) + u".Start on object " +
                    in_quotes(from_utf8(live.object_name));
        }
        error(u"engine: " + failure);
      }
    }
  }
};

SceneManager::SceneManager(std::filesystem::path builtin_dir, ComponentRegistry& components,
                           Log& log)
    : impl_(std::make_unique<Impl>(std::move(builtin_dir), components, log)) {}

SceneManager::~SceneManager() = default;

void SceneManager::load_scene(TextView name) {
  impl_->pending = Text(name);
}

void SceneManager::run_frame() {
  if (impl_->in_frame) throw Fault("run_frame called from inside a frame");
  impl_->in_frame = true;
  struct FrameEnd {
    bool& flag;
    ~FrameEnd() { flag = false; }
  } frame_end{impl_->in_frame};

  ++impl_->frames;
  // The switch asked for before this frame; one asked for by a start step below waits for
  // the next frame.
  if (auto name = std::exchange(impl_->pending, std::nullopt)) impl_->switch_to(*name);
  impl_->start_components();
}

bool SceneManager::has_pending_work() const {
  if (impl_->pending) return true;
  for (const auto& scene : impl_->scenes) {
    for (const auto& live : scene.components) {
      if (!live.started) return true;
    }
  }
  return false;
}

std::vector<Text> SceneManager::open_scenes() const {
  std::vector<Text> names;
  names.reserve(impl_->scenes.size());
  for (const auto& scene : impl_->scenes) names.push_back(scene.name);
  return names;
}

std::uint64_t SceneManager::frame_count() const {
  return impl_->frames;
}

}  // namespace tarn::engine
