#include "tarn/engine/scene_manager.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "file_io.h"
#include "repeated_errors.h"
#include "scene_file.h"
#include "tarn/engine/bundle.h"
#include "tarn/engine/fault.h"
#include "tarn/engine/limits.h"
#include "tarn/engine/log.h"
#include "tarn/engine/near_name.h"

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
  Text where;                             // its file or bundle entry, for explanations
  std::vector<LiveComponent> components;  // objects, then components, in file order
  std::uint64_t serial = 0;               // which switch opened it (the first is 1)
  bool announced = false;                 // its listeners have been told it started
  std::uint64_t not_made = 0;             // components it names that could not be made
  std::uint64_t failed_starts = 0;        // start steps that raised a fault
  Text first_fault;                       // the first of those failures, as logged
};

struct SceneStartedListener {
  std::uint64_t from_serial;  // the first switch it waits for
  std::function<void(const SceneStartReport&)> call;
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

// A text for a log line; control characters (a NUL, a line end) show as '?', so that every
// report stays one line.
Text one_line(TextView text) {
  Text line;
  line.reserve(text.size());
  for (char16_t c : text) line.push_back(c < 0x20 ? u'?' : c);
  return line;
}

// "1 more object", "2 more objects".
Text count_of(std::uint64_t n, const Text& noun) {
  return from_utf8(std::to_string(n)) + u" " + noun + (n == 1 ? u"" : u"s");
}

// A name in quotes for a log line.
Text in_quotes(TextView name) {
  return u"'" + one_line(name) + u"'";
}

}  // namespace

struct SceneManager::Impl {
  std::filesystem::path builtin_dir;
  ComponentRegistry& components;
  Log& log;
  std::optional<Text> pending;
  std::vector<OpenScene> scenes;
  std::uint64_t frames = 0;
  std::uint64_t switches = 0;
  std::vector<SceneStartedListener> listeners;
  bool in_frame = false;
  FrameObserver* observer = nullptr;

  Impl(std::filesystem::path dir, ComponentRegistry& registry, Log& engine_log)
      : builtin_dir(std::move(dir)), components(registry), log(engine_log) {}

  void error(const Text& text, const std::function<Text()>& explain) {
    log.error(text, [&] { return u"engine: " + one_line(explain()); });
  }

  // The names of the built-in scenes and of the scene entries of open bundles.
  std::vector<Text> known_scene_names() const {
    std::vector<Text> names;
    std::error_code failure;
    std::filesystem::directory_iterator it(builtin_dir, failure), end;
    // A hint, not a scan: a folder of a huge number of files is looked at only so far.
    for (int looked = 0; !failure && it != end && looked < 4096; it.increment(failure), ++looked) {
      if (it->path().extension() == ".scene")
        names.push_back(from_utf8(it->path().stem().string()));
    }
    for (const auto& bundle : Bundle::all_open()) {
      if (!bundle || !bundle->is_open()) continue;
      for (const Text& entry : bundle->names()) {
        if (entry.ends_with(u".scene")) names.push_back(entry.substr(0, entry.size() - 6));
      }
    }
    return names;
  }

  Text not_found_explanation(const Text& name) const {
    if (name.empty()) {
      return u"a scene was asked for by the empty name, which no scene has (a component asks "
             u"for it when the field that names its scene is absent or empty)";
    }
    Text bundles;
    for (const auto& bundle : Bundle::all_open()) {
      if (bundle && bundle->is_open()) bundles += (bundles.empty() ? u"" : u", ") + bundle->path();
    }
    Text text = u"there is no " + from_utf8((builtin_dir / (to_utf8(name) + ".scene")).string()) +
                u", and no open bundle has the entry `" + name + u".scene` (open bundles: " +
                (bundles.empty() ? Text(u"none") : bundles) + u")";
    const std::vector<Text> known = known_scene_names();
    if (auto near = near_name(name, known)) text += u"; a scene '" + *near + u"' exists";
    return text;
  }

  Text creation_explanation(TextView scene_name, const std::string& object_name,
                            const detail::SceneComponentDescription& description,
                            const Text& failure) const {
    const std::string& type = description.type;
    const Text where = u"scene '" + Text(scene_name) + u"', object '" + from_utf8(object_name) +
                       u"': the object's other components are made, this one is left out; ";
    if (type.find(',') != std::string::npos) {
      if (failure.find(u"is not loaded and not found") != Text::npos) {
        return where +
               u"the module after the comma was neither loaded by the boot (from the "
               u"code bundle's manifest) nor found in the package's managed/ folder";
      }
      return where +
             u"a managed type 'Namespace.Type, Module' is made by the run time from "
             u"that module: the type needs a public parameterless constructor, a public "
             u"Start(), and a public string field for each field the scene sets";
    }
    if (const ComponentRegistry::FieldNames* fields = components.native_fields(type)) {
      std::vector<Text> names;
      Text list;
      for (const std::string& field : *fields) {
        names.push_back(from_utf8(field));
        list += (list.empty() ? u"" : u", ") + from_utf8(field);
      }
      Text text = where + u"'" + from_utf8(type) + u"' has the fields " +
                  (list.empty() ? Text(u"(none)") : list);
      for (const auto& [field, value] : description.fields) {
        if (fields->contains(field)) continue;
        if (auto near = near_name(from_utf8(field), names))
          text += u"; '" + from_utf8(field) + u"' is near '" + *near + u"'";
      }
      return text;
    }
    std::vector<Text> natives;
    for (const std::string& native : components.native_type_names())
      natives.push_back(from_utf8(native));
    Text list;
    for (const Text& native : natives) list += (list.empty() ? u"" : u", ") + native;
    Text text = where + u"native component types: " + (list.empty() ? Text(u"none") : list) +
                u"; a managed type is named 'Namespace.Type, Module'";
    if (auto near = near_name(from_utf8(type), natives)) text += u"; '" + *near + u"' is near";
    return text;
  }

  static Text start_fault_explanation(const OpenScene& scene, const LiveComponent& live,
                                      const std::string& what) {
    Text text = u"the start step of '" + from_utf8(live.type) + u"' on object '" +
                from_utf8(live.object_name) + u"' in scene '" + scene.name + u"' (from " +
                scene.where + u") raised this; it is not run again, and the frame went on";
    // "Could not load file or assembly 'Umbel, Version=...'": no module of that name is
    // loaded, and the run time found none to load.
    constexpr std::string_view kNotFound = "Could not load file or assembly '";
    if (const std::size_t at = what.find(kNotFound); at != std::string::npos) {
      const std::size_t start = at + kNotFound.size();
      const std::size_t end = what.find_first_of(",'", start);
      const std::string module =
          what.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!module.empty()) {
        return text + u". The module '" + from_utf8(module) +
               u"' is missing: no code bundle loaded it, and the package's managed/ folder has "
               u"no " +
               from_utf8(module) +
               u".dll; tarn's own modules (the engine's Umbel.dll, Umbel.Widgets.dll, "
               u"Glissade.dll and the facades) are in build/managed of a tarn build or "
               u"<prefix>/share/tarn/managed, to be copied into the package's managed/";
      }
    }
    for (const char* missing : {"MissingMethodException", "MissingFieldException",
                                "TypeLoadException", "FileNotFoundException"}) {
      if (what.find(missing) == std::string::npos) continue;
      text +=
          u". A module calls what the loaded version of another module does not have: "
          u"build the modules against each other, and pack them with tarn-bundle pack-code, "
          u"which checks every reference";
      break;
    }
    return text;
  }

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
                                               const detail::SceneDescription& scene,
                                               OpenScene& opened) {
    std::vector<LiveComponent> live;
    // A kind of failure: the type and what went wrong, whichever object it is on.
    detail::RepeatedErrors failures;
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
        const Text line = u"engine: scene " + in_quotes(scene_name) + u", object " +
                          in_quotes(from_utf8(object.name)) + u": cannot create component " +
                          in_quotes(from_utf8(description.type)) + u": " + one_line(failure);
        ++opened.not_made;
        if (opened.first_fault.empty()) opened.first_fault = line;
        if (!failures.first_of_kind(description.type + '\n' + to_utf8(failure))) continue;
        error(line,
              [&] { return creation_explanation(scene_name, object.name, description, failure); });
      }
    }
    failures.report(
        [&](const std::string& kind, std::uint64_t more) {
          log.error(u"engine: scene " + in_quotes(scene_name) + u": cannot create component " +
                    in_quotes(from_utf8(kind.substr(0, kind.find('\n')))) + u" the same way on " +
                    count_of(more, u"more object") + u" (not listed)");
        },
        [&](std::uint64_t more) {
          log.error(u"engine: scene " + in_quotes(scene_name) + u": cannot create " +
                    count_of(more, u"more component") + u" of other kinds (not listed)");
        });
    return live;
  }

  // The switch to `name` failed with the error line `line`: the listeners waiting for it hear
  // so, since no scene of that switch will ever start.
  void announce_failed_switch(const Text& name, const Text& line) {
    SceneStartReport report;
    report.scene = name;
    report.first_fault = line;
    tell_listeners(switches + 1, report);
  }

  void failed_switch(const Text& name, const Text& line, const std::function<Text()>& explain) {
    error(line, explain);
    announce_failed_switch(name, line);
  }

  // True when the scene replaced the open ones.
  bool switch_to(const Text& name) {
    if (!is_valid_scene_name(name)) {
      failed_switch(
          name, u"engine: scene " + in_quotes(name) + u" not found (not a valid scene name)", [] {
            return Text(
                u"a scene name is one file or entry name: it holds no '/', '\\' or NUL, "
                u"and is neither '.' nor '..'");
          });
      return false;
    }
    std::optional<SceneSource> source;
    try {
      source = find_source(name);
    } catch (const SourceError& failure) {
      failed_switch(
          name,
          u"engine: scene " + in_quotes(name) + u" in " + failure.where + u": " + failure.reason,
          [&] {
            return u"scene '" + name + u"' is in " + failure.where +
                   u", which cannot be read; the scenes open before stay open";
          });
      return false;
    }
    if (!source) {
      failed_switch(
          name,
          u"engine: scene " + in_quotes(name) + u" not found in the package or any open bundle",
          [&] { return not_found_explanation(name); });
      return false;
    }
    detail::SceneDescription description;
    try {
      description = detail::parse_scene(source->json_utf8);
    } catch (const detail::SceneFormatError& failure) {
      failed_switch(name,
                    u"engine: scene " + in_quotes(name) + u" in " + source->where + u": " +
                        from_utf8(failure.what()),
                    [&] {
                      return source->where +
                             u" is not a scene; a scene is {\"objects\": [{\"name\": \"...\", "
                             u"\"components\": [{\"type\": \"...\", \"fields\": {\"...\": "
                             u"\"text\"}}]}]}";
                    });
      return false;
    }
    OpenScene scene;
    scene.name = name;
    scene.where = source->where;
    scene.serial = ++switches;
    scene.components = create_components(name, description, scene);
    // Every open scene ends here, its components with it; the new ones start this frame.
    scenes.clear();
    scenes.push_back(std::move(scene));
    return true;
  }

  // Tells the listeners about each open scene whose start steps have all run.
  void announce_started_scenes() {
    for (auto& scene : scenes) {
      if (scene.announced) continue;
      bool all_started = true;
      for (const auto& live : scene.components) all_started = all_started && live.started;
      if (!all_started) continue;
      scene.announced = true;
      SceneStartReport report;
      report.scene = scene.name;
      report.opened = true;
      report.components_not_made = scene.not_made;
      report.start_steps_failed = scene.failed_starts;
      report.first_fault = scene.first_fault;
      tell_listeners(scene.serial, report);
    }
  }

  // Calls, once, every listener waiting for the switch `serial` or an earlier one.
  void tell_listeners(std::uint64_t serial, const SceneStartReport& report) {
    std::vector<SceneStartedListener> due;
    std::erase_if(listeners, [&](SceneStartedListener& l) {
      if (l.from_serial > serial) return false;
      due.push_back(std::move(l));
      return true;
    });
    for (auto& listener : due) {
      try {
        listener.call(report);
      } catch (const std::exception& fault) {
        log.error(u"engine: fault in a listener of scene " + in_quotes(report.scene) +
                  u" starting: " + from_utf8(fault.what()));
      } catch (...) {
        log.error(u"engine: unknown fault in a listener of scene " + in_quotes(report.scene) +
                  u" starting");
      }
    }
  }

  // The observer is game code's run time: whatever escapes it is that code's fault, reported
  // like one escaping a start step, and the frame goes on.
  void tell_observer(const char* what, const std::function<void(FrameObserver&)>& call) {
    if (observer == nullptr) return;
    try {
      call(*observer);
    } catch (const std::exception& fault) {
      log.error(u"engine: fault in the frame observer (" + from_utf8(what) + u"): " +
                one_line(from_utf8(fault.what())));
    } catch (...) {
      log.error(u"engine: unknown fault in the frame observer (" + from_utf8(what) + u")");
    }
  }

  void start_components() {
    for (auto& scene : scenes) {
      // A kind of failure: the type and what its start step raised.
      detail::RepeatedErrors failures;
      for (auto& live : scene.components) {
        if (live.started) continue;
        // Marked first: a start step that fails is reported once, never run again.
        live.started = true;
        Text failure;
        std::string what;
        try {
          live.component->start();
          continue;
        } catch (const std::exception& fault) {
          what = fault.what();
          failure = u"fault in " + from_utf8(live.type) + u".Start on object " +
                    in_quotes(from_utf8(live.object_name)) + u": " + from_utf8(what);
        } catch (...) {
          failure = u"unknown fault in " + from_utf8(live.type) + u".Start on object " +
                    in_quotes(from_utf8(live.object_name));
        }
        // A managed exception's message may hold line ends; the report stays one line.
        const Text line = u"engine: " + one_line(failure);
        ++scene.failed_starts;
        if (scene.first_fault.empty()) scene.first_fault = line;
        if (!failures.first_of_kind(live.type + '\n' + (what.empty() ? "?" : what))) continue;
        error(line, [&] { return start_fault_explanation(scene, live, what); });
      }
      failures.report(
          [&](const std::string& kind, std::uint64_t more) {
            log.error(u"engine: " + from_utf8(kind.substr(0, kind.find('\n'))) +
                      u".Start failed the same way on " + count_of(more, u"more object") +
                      u" in scene " + in_quotes(scene.name) + u" (not listed)");
          },
          [&](std::uint64_t more) {
            log.error(u"engine: " + count_of(more, u"more start step") + u" in scene " +
                      in_quotes(scene.name) + u" failed in other ways (not listed)");
          });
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
  const std::uint64_t frame = impl_->frames;
  impl_->tell_observer("frame start", [&](FrameObserver& o) { o.frame_started(frame); });
  if (auto name = std::exchange(impl_->pending, std::nullopt)) {
    const bool switched = impl_->switch_to(*name);
    impl_->tell_observer("switch end", [&](FrameObserver& o) { o.switch_ended(*name, switched); });
  }
  impl_->start_components();
  impl_->announce_started_scenes();
}

void SceneManager::when_next_scene_started(std::function<void(const SceneStartReport&)> listener) {
  impl_->listeners.push_back({impl_->switches + 1, std::move(listener)});
}

void SceneManager::set_frame_observer(FrameObserver* observer) {
  impl_->observer = observer;
}

bool SceneManager::has_pending_work() const {
  if (impl_->pending) return true;
  if (impl_->observer != nullptr && impl_->observer->has_pending_work()) return true;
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
