#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "boot_aot_res.h"
#include "tarn/engine/explain.h"
#include "tarn/engine/text.h"

namespace tarn::engine {
class TextResource;
}

// What the boot shell says through the engine's explanation channel about its own lines. Each
// call is one line at its site, does nothing unless explanations are wanted, and never
// changes what the shell logs or returns. The texts name files, entries and manifest lines,
// never a key or a stored value.
namespace tarn::boot::explain {

// The code bundle did not open (11): which files were tried. Nothing when `bundle` is open.
void code_bundle(const BundleHandle& bundle, const std::optional<engine::Text>& bundleName);
// The write-root code bundle at `write_path` was refused (12) for `reason`.
void code_refused(const engine::Text& write_path, const std::string& reason);

// A write-root code file set aside without an error line: `kind` is "stale" or "crashing".
void code_set_aside(const engine::Text& write_path, const char* kind, const std::string& reason);

// The manifest entry (21 when `manifest` is none; 22 when it cannot be read).
void manifest_entry(const BundleHandle& bundle, const std::optional<engine::Text>& name,
                    const std::shared_ptr<engine::TextResource>& manifest);

// The manifest line being loaded, made by LoadAllDll for each line it reads (counted from 1
// since manifest_entry), read by the calls below.
class AtManifestLine {
 public:
  explicit AtManifestLine(const engine::Text& line);
  ~AtManifestLine();
  AtManifestLine(const AtManifestLine&) = delete;
  AtManifestLine& operator=(const AtManifestLine&) = delete;
};

// The bundle's ModuleVerdicts entry is not used, for `reason`: every module is checked in full.
void verdicts_unused(const BundleHandle& bundle, const std::string& reason);

// A module entry as LoadOneDll found it: none (31), unreadable (33), empty (32).
void module_entry(const BundleHandle& bundle, const engine::Text& name,
                  const std::shared_ptr<engine::TextResource>& module);
// Explains the run time's refusal of the module in entry `name` (an image that does not
// parse, a module already loaded, an exception in its initializer), when one leaves.
engine::ExplainIfFaulted loading_module(const BundleHandle& bundle, const engine::Text& name);

// The scene bundle did not open (B02): the explanation to log with the line.
std::function<engine::Text()> scene_bundle(const std::optional<engine::Text>& bundleName);

// A "HotUpate" text that is not exactly "0" but looks like it ("0\n", " 0"). A notice: code
// loading is on, which its author seldom meant.
void hot_update_text(const std::optional<engine::Text>& text);

// Code loading is off: the "HotUpate" resource is missing (`text` none) or "0". A notice.
void code_loading_off(const std::optional<engine::Text>& text);
// The "AppVersion" resource is missing: the version is the empty text. A notice.
void app_version_missing();

// The write-root update at `write_path` loaded, every module of it. A notice.
void update_loaded(const engine::Text& write_path, std::uint64_t release,
                   const std::string& digest);
// The record of which code ran could not be written, for `reason`.
void code_record_not_written(const std::string& reason);

// A "WritePath" text that is ignored (`refusal` says why, in words that follow "it"), or that
// is taken (`refusal` is null) with blanks or a line end in the folder name.
void write_path_text(const engine::Text& text, const char* refusal);

// A fetch from the read root failed (its error text is the line logged).
void fetch_failed(const engine::Text& path, const engine::Text& error);

}  // namespace tarn::boot::explain
