/*
 * Turns what the boot found into sentences for a developer and hands them to the explanations of
 * the engine's log. The reporting functions first ask wanted() and build no text when it gives
 * null; loading_module and scene_bundle instead hand back a callable that builds its text later.
 * Manifest loading shares per-thread state: manifest_entry starts the line count again, an
 * AtManifestLine object then marks the line being loaded for as long as it lives, and module_entry
 * and loading_module read that mark to name the line. So manifest_entry has to run before the
 * first line object of a manifest.
 */
#include "boot_explain.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "boot_aot_path.h"
#include "one_line.h"
#include "signed_file.h"
#include "tarn/engine/bundle.h"
#include "tarn/engine/engine.h"
#include "tarn/engine/near_name.h"
#include "tarn/files/entry.h"
#include "tarn/files/file_error.h"

namespace tarn::boot::explain {

namespace {

using engine::Text;

// Line numbers count from 1, which leaves 0 free to mean that no AtManifestLine object is alive.
struct ManifestLineAt {
  std::size_t number = 0;  // 0: no line is being loaded
  Text line;
};
// The boot runs on the main thread; the line is that thread's.
thread_local ManifestLineAt current_line;
// Kept apart from current_line because that is cleared after each line, while the count has to
// carry on to the next one.
thread_local std::size_t lines_read = 0;

// Null when explanations are not wanted, so a caller must test the result before use and can
// return before it touches the disk or joins strings.
engine::Explanations* wanted() {
  engine::Explanations& explanations = engine::Engine::current().log().explanations();
  return explanations.wanted() ? &explanations : nullptr;
}

Text shown(const Text& path) {
  return engine::Engine::current().shown_path(path);
}

// A name as an explanation shows it: a name from a file may be as long as the file, and the
// line stays readable.
Text cut(const Text& name) {
  // Counts char16_t units, as does the number shown: a name of 300 units gives its first 120 and
  // then "... (300 characters)", while one of exactly 120 is shown whole.
  constexpr std::size_t kShownUnits = 120;
  if (name.size() <= kShownUnits) return name;
  return name.substr(0, kShownUnits) + u"... (" + engine::from_utf8(std::to_string(name.size())) +
         u" characters)";
}

// A resource's text as an explanation shows it: on one line, up to a length a line can hold.
Text shown_one_line(const Text& text) {
  // This limit is in bytes of UTF-8, not in units as in cut(), so text outside ASCII reaches it
  // with fewer characters.
  constexpr std::size_t kShownBytes = 120;
  return engine::from_utf8(one_line(engine::to_utf8(text), kShownBytes));
}

Text decimal(std::size_t n) {
  return engine::from_utf8(std::to_string(n));
}

// Whether a plain file is at the path (through a link, when `follow`): only that sends an
// open to the write root.
bool plain_file(const Text& path, bool follow) {
  return files::regular_file_present(engine::to_utf8(path),
                                     follow ? files::Links::follow : files::Links::refuse);
}

bool exists(const Text& path) {
  try {
    return files::entry_present(engine::to_utf8(path));
  } catch (const files::FileError&) {
    // Counting this as present keeps tried() and code_refused() from reporting a file as missing
    // when it merely could not be examined.
    return true;  // something is there that cannot be looked at
  }
}

// "; `Main.dll` is near" when an entry of the bundle is near `name`.
Text near_entry(const BundleHandle& bundle, const Text& name) {
  // Without a bundle, or without a close enough name, the hint is empty, so callers append it
  // without a test.
  if (!bundle) return Text();
  const std::vector<Text> names = bundle->names();
  if (auto near = engine::near_name(name, names)) return u"; the entry `" + *near + u"` is near";
  return Text();
}

Text at_line() {
  if (current_line.number == 0) return Text();
  return u"manifest line " + decimal(current_line.number) + u" ";
}

// What is at the write-root and read-root paths of a bundle file, for 11 and B02. The code
// bundle's write-root copy counts through a link, the scene bundle's does not.
Text tried(const std::optional<Text>& bundleName, const Text& field, bool follow_links) {
  // An absent name and an empty one get different words, and both return here because the code
  // below dereferences the name and builds paths from it.
  if (!bundleName) return u"the boot scene's " + field + u" field is absent";
  if (bundleName->empty()) return u"the boot scene's " + field + u" field is empty";
  const Text write_path = BootAotPath::GetWritePath(bundleName);
  const Text read_path = BootAotPath::GetReadPath(bundleName);
  Text text = u"`" + cut(*bundleName) + u"` (the boot scene's " + field +
              u") opened from neither " + shown(write_path) + u" nor " + shown(read_path);
  // The branches follow the order in which the open tries the roots. A plain file in the write
  // root ends the search, so it is blamed even when the read root also holds a file. Only then is
  // the read root's file blamed, and something in the write root that is no plain file, such as a
  // directory, is mentioned only when the read root has nothing. The link rule matters here: a
  // link to a plain file takes the first branch for the code bundle but not for the scene bundle.
  if (plain_file(write_path, follow_links)) {
    text += u": " + shown(write_path) +
            u" is there but is no bundle (four bytes, then a ZIP "
            u"archive), and then the read root is not tried";
  } else if (exists(read_path)) {
    text += u": " + shown(read_path) +
            u" is there but is no bundle (four bytes, then a ZIP "
            u"archive)";
  } else if (exists(write_path)) {
    text += u": " + shown(write_path) + u" is no plain file, so the read root was tried, and " +
            shown(read_path) + u" does not exist";
  } else {
    text += u": neither file exists";
  }
  return text;
}

}  // namespace

void code_bundle(const BundleHandle& bundle, const std::optional<Text>& bundleName) {
  if (bundle) return;
  if (engine::Explanations* explanations = wanted())
    explanations->before_error(u"11",
                               u"11: the code bundle " + tried(bundleName, u"dllBundle", true));
}

void code_refused(const Text& write_path, const std::string& reason) {
  engine::Explanations* explanations = wanted();
  if (!explanations) return;
  // Signature and entry index lie beside the bundle, their names being its whole path plus a
  // suffix.
  const Text signature = write_path + Text(kSignatureSuffix);
  Text text = u"12: " + shown(write_path) + u" was refused: " + engine::from_utf8(reason);
  const Text index = write_path + Text(kEntryIndexSuffix);
  // Added only when both are missing; if either one exists, the given reason stands alone.
  if (!exists(signature) && !exists(index)) {
    text +=
        u" (" + shown(signature) + u" is missing, and so is an entry index " + shown(index) + u")";
  }
  explanations->before_error(u"12", text +
                                        u"; code under the write root runs only when it is "
                                        u"signed for this app version, the read root is not "
                                        u"tried, and the copy is set aside so that the next "
                                        u"start runs the shipped code");
}

void code_set_aside(const Text& write_path, const char* kind, const std::string& reason) {
  engine::Explanations* explanations = wanted();
  if (!explanations) return;
  explanations->note(shown(write_path) + u" was set aside as " + engine::from_utf8(kind) + u" (" +
                     engine::from_utf8(reason) +
                     u") into files/hot-update/set-aside/, and the shipped code ran");
}

// The bundle must not be null here: its path is read without the test that manifest_entry and
// module_entry make.
void verdicts_unused(const BundleHandle& bundle, const std::string& reason) {
  engine::Explanations* explanations = wanted();
  if (!explanations) return;
  explanations->note(u"the code bundle " + shown(bundle->path()) +
                     u" has an entry ModuleVerdicts that is not used (" +
                     engine::from_utf8(reason) + u"), so every module in it is checked in full");
}

void manifest_entry(const BundleHandle& bundle, const std::optional<Text>& name,
                    const std::shared_ptr<engine::TextResource>& manifest) {
  // Reset ahead of the early returns, since AtManifestLine counts whether or not explanations are
  // wanted; otherwise a second manifest would go on from the first one's last number.
  lines_read = 0;
  engine::Explanations* explanations = wanted();
  if (!explanations || !bundle) return;
  const Text where = shown(bundle->path());
  // A null resource means no such entry (21), a resource without bytes means an entry that cannot
  // be read (22), and a readable manifest adds nothing. The null test has to come first because
  // the second one dereferences the pointer.
  if (!manifest) {
    const Text shown_name = name.value_or(Text());
    explanations->before_error(u"21", u"21: " + where + u" has no entry `" + cut(shown_name) +
                                          u"` (the boot scene's dllName), so there is no "
                                          u"manifest" +
                                          near_entry(bundle, shown_name));
  } else if (!manifest->bytes()) {
    explanations->before_error(u"22", u"22: the manifest entry `" + manifest->name() + u"` of " +
                                          where + u" cannot be read: " +
                                          engine::from_utf8(manifest->unreadable_reason()));
  }
}

// Counts up before storing, so the first line after manifest_entry is number 1. Each line of the
// manifest needs its own object, or the numbers shown fall behind the file.
AtManifestLine::AtManifestLine(const Text& line) {
  current_line = ManifestLineAt{++lines_read, line};
}

// Runs on an exception too, so a message made after the line was left does not cite it. lines_read
// stays as it is, and the next object gets the following number.
AtManifestLine::~AtManifestLine() {
  current_line = ManifestLineAt{};
}

// The tests go from no entry (31) to unreadable bytes (33) to zero bytes (32), each making the
// next one's dereference valid.
void module_entry(const BundleHandle& bundle, const Text& name,
                  const std::shared_ptr<engine::TextResource>& module) {
  engine::Explanations* explanations = wanted();
  if (!explanations || !bundle) return;
  const Text where = shown(bundle->path());
  if (!module) {
    explanations->before_error(u"31", u"31: " + at_line() + u"`" + cut(name) +
                                          u"` names no entry in " + where +
                                          near_entry(bundle, name));
  } else if (!module->bytes()) {
    explanations->before_error(u"33", u"33: " + at_line() + u"entry `" + cut(name) + u"` of " +
                                          where + u" cannot be read: " +
                                          engine::from_utf8(module->unreadable_reason()));
  } else if (module->bytes()->empty()) {
    explanations->before_error(u"32", u"32: " + at_line() + u"entry `" + cut(name) + u"` of " +
                                          where + u" is empty (0 bytes)");
  }
}

engine::ExplainIfFaulted loading_module(const BundleHandle& bundle, const Text& name) {
  // Copied because the text is built later, when current_line may already be cleared or hold
  // another line.
  const ManifestLineAt line = current_line;
  // Made only when the engine reports the fault, from its line; owns what it uses.
  return engine::ExplainIfFaulted(
      engine::Engine::current().log().explanations(),
      [bundle, line, name](engine::TextView logged) {
        // The entry names the module by the convention NAME.dll.bytes (or NAME.dll).
        Text module = name;
        // The order matters: "Main.dll.bytes" loses ".bytes" first and then ".dll", giving "Main";
        // the other way round it would stop at "Main.dll". A name that is nothing but a suffix is
        // kept, so the module shown never becomes empty through this.
        for (engine::TextView suffix : {u".bytes", u".dll"}) {
          if (module.size() > suffix.size() && module.ends_with(suffix))
            module.resize(module.size() - suffix.size());
        }
        Text text = u"the run time refused module `" + cut(module) + u"` from entry `" + cut(name) +
                    u"` of " + (bundle ? shown(bundle->path()) : Text(u"the code bundle"));
        if (line.number != 0) text += u" (manifest line " + decimal(line.number) + u")";
        text += u"; the modules before it stay loaded, and the boot step ended here";
        // The cause is recognised by words in the engine's logged line, so these literals must
        // match its wording; with no match the text simply ends without a cause. "Exception" is
        // tested last because it is the broadest word and would otherwise hide the two more exact
        // causes when a line holds both.
        if (logged.find(u"image does not parse") != engine::TextView::npos) {
          text +=
              u": the entry's bytes are no valid CLI image (rebuild it with mcs; "
              u"tarn-bundle pack-code refuses such an image)";
        } else if (logged.find(u"reloading placeholder assembly") != engine::TextView::npos ||
                   logged.find(u"is already loaded") != engine::TextView::npos) {
          text +=
              u": a module of that assembly name was loaded before (the manifest lists it "
              u"twice, or two entries hold one assembly)";
        } else if (logged.find(u"Exception") != engine::TextView::npos) {
          text += u": the module's initializer threw; the module stays loaded";
        }
        return text;
      });
}

// Looks at neither the disk nor wanted() now: the paths are examined when the returned function is
// called, and the text describes what is there at that moment. The name is captured by value so
// that it outlives the caller's argument.
std::function<Text()> scene_bundle(const std::optional<Text>& bundleName) {
  return
      [bundleName] { return u"B02: the scene bundle " + tried(bundleName, u"sceneBundle", false); };
}

void hot_update_text(const std::optional<Text>& text) {
  engine::Explanations* explanations = wanted();
  if (!explanations || !text || *text == u"0") return;
  // Blanks, line ends and a byte-order mark around a "0" make it another text: hot update
  // stays on, which is seldom what the author of "0" meant.
  Text trimmed = *text;
  auto blank = [](char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\uFEFF' ||
           c == u'\u00A0' || c == u'\u200B';
  };
  while (!trimmed.empty() && blank(trimmed.back())) trimmed.pop_back();
  std::size_t first = 0;
  while (first < trimmed.size() && blank(trimmed[first])) ++first;
  // For a byte-order mark, "0", CR and LF, the loop at the back drops LF and CR, first becomes 1,
  // and "0" is left, so the notice is given. A text of blanks alone ends up empty and gives none.
  trimmed.erase(0, first);
  // Besides the digit, the letters O and o and the full-width zero U+FF10 count as a mistaken "0";
  // other texts, such as "1" or "00", pass without a notice.
  if (trimmed != u"0" && trimmed != u"O" && trimmed != u"o" && trimmed != u"\uFF10") return;
  // Shows the text as it was before trimming, since the surplus characters are the point of the
  // notice.
  const Text shown_text = shown_one_line(*text);
  explanations->notice(u"the resource `HotUpate` (resources/HotUpate.txt) is \"" + shown_text +
                       u"\", not exactly \"0\", so hot update is on; only the text \"0\" (one "
                       u"character, no line end) turns it off");
}

// A present text is reported as "0" without a look at it, so call this only when hot update is
// off, as HotUpate() does.
void code_loading_off(const std::optional<Text>& text) {
  engine::Explanations* explanations = wanted();
  if (!explanations) return;
  if (!text) {
    explanations->notice(
        u"code loading is off: the package has no resource `HotUpate` "
        u"(resources/HotUpate.txt), so no code bundle is opened; write \"1\" "
        u"into it to load code");
  } else {
    explanations->notice(
        u"code loading is off: the resource `HotUpate` "
        u"(resources/HotUpate.txt) is \"0\", so no code bundle is opened");
  }
}

// Only the first 16 characters of the digest are shown; substr takes a shorter digest whole.
void update_loaded(const Text& write_path, std::uint64_t release, const std::string& digest) {
  if (engine::Explanations* explanations = wanted()) {
    explanations->notice(u"hot update: release " + decimal(release) + u" loaded from " +
                         shown(write_path) + u" (digest " +
                         engine::from_utf8(digest.substr(0, 16)) +
                         u"...); it is on trial until the first game scene starts");
  }
}

void code_record_not_written(const std::string& reason) {
  if (engine::Explanations* explanations = wanted()) {
    explanations->note(
        u"the record of which code ran (files/hot-update/last-code) was not "
        u"written: " +
        engine::from_utf8(reason));
  }
}

void app_version_missing() {
  if (engine::Explanations* explanations = wanted()) {
    explanations->notice(
        u"the package has no resource `AppVersion` (resources/AppVersion.txt): "
        u"the app version is the empty text, and a hot update runs only when "
        u"signed for it");
  }
}

// A non-null refusal means the text is not used, so the note about blanks, which speaks of the
// folder name in use, is skipped and at most one note is given.
void write_path_text(const Text& text, const char* refusal) {
  engine::Explanations* explanations = wanted();
  if (!explanations) return;
  const Text shown_text = shown_one_line(text);
  if (refusal != nullptr) {
    explanations->note(u"the resource `WritePath` (\"" + shown_text + u"\") is ignored: it " +
                       engine::from_utf8(refusal) + u", so the write root is home/files");
    return;
  }
  // Only the first and last characters are tested, so a blank inside the name goes unmentioned;
  // the empty text is ruled out first because front() and back() need a character.
  const auto odd = [](char16_t c) { return c == u' ' || c == u'\t' || c < 0x20 || c == u'\uFEFF'; };
  if (!text.empty() && (odd(text.front()) || odd(text.back()))) {
    explanations->note(u"the resource `WritePath` is \"" + shown_text +
                       u"\": nothing is trimmed, so the write root's folder name holds those "
                       u"blanks or line ends");
  }
}

// The error text itself is passed where the numbered explanations pass their number.
void fetch_failed(const Text& path, const Text& error) {
  if (engine::Explanations* explanations = wanted()) {
    explanations->before_error(error, u"the loose module " + shown(path) +
                                          u" could not be fetched from the read root, so "
                                          u"nothing of it is loaded");
  }
}

}  // namespace tarn::boot::explain
