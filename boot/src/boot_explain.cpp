#include "boot_explain.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "boot_aot_path.h"
#include "signed_file.h"
#include "tarn/engine/bundle.h"
#include "tarn/engine/engine.h"
#include "tarn/engine/near_name.h"

namespace tarn::boot::explain {

namespace {

using engine::Text;

struct ManifestLineAt {
  std::size_t number = 0;  // 0: no line is being loaded
  Text line;
};
// The boot runs on the main thread; the line is that thread's.
thread_local ManifestLineAt current_line;
thread_local std::size_t lines_read = 0;

engine::Explanations* wanted() {
  engine::Explanations& explanations = engine::Engine::current().log().explanations();
  return explanations.wanted() ? &explanations : nullptr;
}

Text shown(const Text& path) {
  return engine::Engine::current().shown_path(path);
}

Text decimal(std::size_t n) {
  return engine::from_utf8(std::to_string(n));
}

// Whether anything (a file, a folder, a link) is at the path.
bool exists(const Text& path) {
  std::error_code error;
  return std::filesystem::symlink_status(engine::to_utf8(path), error).type() !=
         std::filesystem::file_type::not_found;
}

// "; `Main.dll` is near" when an entry of the bundle is near `name`.
Text near_entry(const BundleHandle& bundle, const Text& name) {
  if (!bundle) return Text();
  const std::vector<Text> names = bundle->names();
  if (auto near = engine::near_name(name, names)) return u"; the entry `" + *near + u"` is near";
  return Text();
}

Text at_line() {
  if (current_line.number == 0) return Text();
  return u"manifest line " + decimal(current_line.number) + u" ";
}

// What is at the write-root and read-root paths of a bundle file, for 11 and B02.
Text tried(const std::optional<Text>& bundleName, const Text& field) {
  if (!bundleName) return u"the boot scene's " + field + u" field is absent";
  if (bundleName->empty()) return u"the boot scene's " + field + u" field is empty";
  const Text write_path = BootAotPath::GetWritePath(bundleName);
  const Text read_path = BootAotPath::GetReadPath(bundleName);
  Text text = u"`" + *bundleName + u"` (the boot scene's " + field + u") opened from neither " +
              shown(write_path) + u" nor " + shown(read_path);
  if (exists(write_path)) {
    text += u": " + shown(write_path) +
            u" is there but is no bundle (four bytes, then a ZIP "
            u"archive), and then the read root is not tried";
  } else if (exists(read_path)) {
    text += u": " + shown(read_path) +
            u" is there but is no bundle (four bytes, then a ZIP "
            u"archive)";
  } else {
    text += u": neither file exists";
  }
  return text;
}

}  // namespace

void code_bundle(const BundleHandle& bundle, const std::optional<Text>& bundleName) {
  if (bundle) return;
  if (engine::Explanations* explanations = wanted())
    explanations->before_error(u"11", u"11: the code bundle " + tried(bundleName, u"dllBundle"));
}

void code_refused(const Text& write_path) {
  engine::Explanations* explanations = wanted();
  if (!explanations) return;
  const Text signature = write_path + Text(kSignatureSuffix);
  Text reason;
  if (!engine::Engine::current().resources().find(kCodeSigningKeyResource)) {
    reason = u"the package has no resources/CodeSigningKey.txt, so nothing there can verify";
  } else if (!code_signing_key()) {
    reason = u"resources/CodeSigningKey.txt is not exactly 64 hexadecimal digits (no line end)";
  } else if (!exists(signature)) {
    reason = shown(signature) + u" is missing";
  } else {
    reason = shown(signature) + u" does not verify " + shown(write_path) +
             u" with the key of resources/CodeSigningKey.txt";
  }
  explanations->before_error(u"12", u"12: " + reason +
                                        u"; code under the write root runs only "
                                        u"when it verifies, and the read root is not tried");
}

void manifest_entry(const BundleHandle& bundle, const std::optional<Text>& name,
                    const std::shared_ptr<engine::TextResource>& manifest) {
  lines_read = 0;
  engine::Explanations* explanations = wanted();
  if (!explanations || !bundle) return;
  const Text where = shown(bundle->path());
  if (!manifest) {
    const Text shown_name = name.value_or(Text());
    explanations->before_error(u"21", u"21: " + where + u" has no entry `" + shown_name +
                                          u"` (the boot scene's dllName), so there is no "
                                          u"manifest" +
                                          near_entry(bundle, shown_name));
  } else if (!manifest->bytes()) {
    explanations->before_error(u"22", u"22: the manifest entry `" + manifest->name() + u"` of " +
                                          where + u" cannot be read: " +
                                          engine::from_utf8(manifest->unreadable_reason()));
  }
}

AtManifestLine::AtManifestLine(const Text& line) {
  current_line = ManifestLineAt{++lines_read, line};
}

AtManifestLine::~AtManifestLine() {
  current_line = ManifestLineAt{};
}

void module_entry(const BundleHandle& bundle, const Text& name,
                  const std::shared_ptr<engine::TextResource>& module) {
  engine::Explanations* explanations = wanted();
  if (!explanations || !bundle) return;
  const Text where = shown(bundle->path());
  if (!module) {
    explanations->before_error(u"31", u"31: " + at_line() + u"`" + name + u"` names no entry in " +
                                          where + near_entry(bundle, name));
  } else if (!module->bytes()) {
    explanations->before_error(u"33", u"33: " + at_line() + u"entry `" + name + u"` of " + where +
                                          u" cannot be read: " +
                                          engine::from_utf8(module->unreadable_reason()));
  } else if (module->bytes()->empty()) {
    explanations->before_error(
        u"32", u"32: " + at_line() + u"entry `" + name + u"` of " + where + u" is empty (0 bytes)");
  }
}

engine::ExplainIfFaulted loading_module(const BundleHandle& bundle, const Text& name) {
  const Text where = bundle ? engine::Engine::current().shown_path(bundle->path()) : Text();
  const ManifestLineAt line = current_line;
  return engine::ExplainIfFaulted(
      engine::Engine::current().log().explanations(), [where, line, name] {
        Text text = u"the run time refused the module in entry `" + name + u"` of " + where;
        if (line.number != 0) text += u" (manifest line " + decimal(line.number) + u")";
        return text + u"; the modules before it stay loaded, and the boot step ended here";
      });
}

std::function<Text()> scene_bundle(const std::optional<Text>& bundleName) {
  return [bundleName] { return u"B02: the scene bundle " + tried(bundleName, u"sceneBundle"); };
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
  trimmed.erase(0, first);
  if (trimmed != u"0" && trimmed != u"O" && trimmed != u"o" && trimmed != u"\uFF10") return;
  Text shown_text;
  // Shown up to a length a line can hold; the rest is only blanks anyway.
  constexpr std::size_t kShownUnits = 64;
  for (char16_t c : engine::TextView(*text).substr(0, kShownUnits)) {
    if (c == u'\n')
      shown_text += u"\\n";
    else if (c == u'\r')
      shown_text += u"\\r";
    else if (c == u'\t')
      shown_text += u"\\t";
    else if (c == u'\uFEFF')
      shown_text += u"\\uFEFF";
    else if (c == u'\u00A0')
      shown_text += u"\\u00A0";
    else if (c == u'\u200B')
      shown_text += u"\\u200B";
    else
      shown_text += c;
  }
  if (text->size() > kShownUnits) shown_text += u"...";
  explanations->note(u"the resource `HotUpate` (resources/HotUpate.txt) is \"" + shown_text +
                     u"\", not exactly \"0\", so hot update is on; only the text \"0\" (one "
                     u"character, no line end) turns it off");
}

void write_path_text(const std::optional<Text>& text, bool taken) {
  engine::Explanations* explanations = wanted();
  if (!explanations || !text) return;
  Text shown_text;
  for (char16_t c : engine::TextView(*text).substr(0, 64)) {
    if (c == u'\n')
      shown_text += u"\\n";
    else if (c == u'\r')
      shown_text += u"\\r";
    else if (c == u'\t')
      shown_text += u"\\t";
    else
      shown_text += c;
  }
  if (!taken) {
    explanations->note(u"the resource `WritePath` (\"" + shown_text +
                       u"\") is ignored: it is longer than 19 characters or reaches outside the "
                       u"data directory, so the write root is home/files");
    return;
  }
  const auto odd = [](char16_t c) { return c == u' ' || c == u'\t' || c < 0x20 || c == u'\uFEFF'; };
  if (!text->empty() && (odd(text->front()) || odd(text->back()))) {
    explanations->note(u"the resource `WritePath` is \"" + shown_text +
                       u"\": nothing is trimmed, so the write root's folder name holds those "
                       u"blanks or line ends");
  }
}

void fetch_failed(const Text& path, const Text& error) {
  if (engine::Explanations* explanations = wanted()) {
    explanations->before_error(error, u"the loose module " + shown(path) +
                                          u" could not be fetched from the read root, so "
                                          u"nothing of it is loaded");
  }
}

}  // namespace tarn::boot::explain
