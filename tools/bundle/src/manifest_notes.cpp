/*
 * Collects warnings about manifest lines that would trouble the player at load time. A first pass
 * reads the manifest line by line, notes empty and unmatched names, and gathers the metadata of
 * listed modules; a second compares each module's references with the lines where their targets
 * are listed. Content that is too large or does not parse as a module adds no note.
 */
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "tarn/engine/limits.h"
#include "tarn/engine/manifest_lines.h"
#include "tarn/engine/near_name.h"
#include "tarn/engine/text.h"
#include "tarn/files/read.h"
#include "tarn/image/metadata.h"
#include "tarn/tools/bundle_writer.h"

namespace tarn::tools {
namespace {

// Gives the entry's bytes from memory or from its file, or nothing when they exceed the limit or
// the file's size cannot be had. A size equal to the limit is accepted. The size is asked for
// first so that an oversized file is not read.
std::optional<std::vector<std::byte>> bytes_within(const BundleEntry& entry, std::uint64_t limit) {
  if (entry.file.empty()) {
    if (entry.data.size() > limit) return std::nullopt;
    return entry.data;
  }
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(entry.file, error);
  if (error || size > limit) return std::nullopt;
  return files::read_file(entry.file, files::Links::follow, limit);
}

// What is wrong with a line that names no entry, beyond that.
std::string why_no_entry(const std::string& name, const std::vector<engine::Text>& names) {
  // The name must not be empty, since front() and back() need a character; the caller deals with
  // empty lines before it gets here. Blanks are tested before near names, so "a.dll " is explained
  // by its trailing space.
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (blank(name.front()) || blank(name.back())) return " (blanks around the name count)";
  if (auto near = engine::near_name(engine::from_utf8(name), names)) {
    return " (the entry `" + engine::to_utf8(*near) + "` is near)";
  }
  return {};
}

}  // namespace

std::vector<std::string> manifest_notes(std::span<const BundleEntry> entries,
                                        std::string_view manifest_name) {
  std::vector<std::string> notes;
  const auto manifest = std::find_if(entries.begin(), entries.end(),
                                     [&](const BundleEntry& e) { return e.name == manifest_name; });
  if (manifest == entries.end()) return notes;
  const std::optional<std::vector<std::byte>> text =
      bytes_within(*manifest, engine::limits::kManifest);
  if (!text) return notes;  // module_verdicts_entry says why
  std::vector<engine::Text> names;
  for (const BundleEntry& entry : entries) names.push_back(engine::from_utf8(entry.name));

  // Read as the player reads it: decoded, then one line at a time.
  const engine::Text decoded = engine::decode_text(*text);
  engine::ManifestLines lines(decoded);
  // Lines count from 1, and empty or unmatched ones count too, so the numbers agree with the
  // manifest's text.
  std::size_t number = 0;
  // The line that lists each module (by assembly name), and each line's references.
  std::map<std::string, std::size_t> listed_at;
  std::vector<std::pair<std::size_t, image::ModuleMetadata>> modules;
  while (const std::optional<engine::Text> line = lines.next()) {
    ++number;
    const std::string name = engine::to_utf8(*line);
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const BundleEntry& e) { return e.name == name; });
    const std::string at = std::string(manifest_name) + " line " + std::to_string(number);
    if (name.empty()) {
      // An empty name is no lookup at all: the engine raises a fault for it.
      notes.push_back(at +
                      " is empty: the player's boot faults there (\"empty resource "
                      "name\") and loads nothing after it");
      continue;
    }
    if (entry == entries.end()) {
      notes.push_back(at + " `" + name + "` names no entry" + why_no_entry(name, names) +
                      ": the player stops loading there (error 31)");
      continue;
    }
    const std::optional<std::vector<std::byte>> bytes =
        bytes_within(*entry, engine::limits::kModuleImage);
    if (!bytes) continue;
    auto metadata = image::read_module_metadata(*bytes);
    if (auto* module = std::get_if<image::ModuleMetadata>(&metadata)) {
      // emplace keeps the first line when two modules share an assembly name. The name is copied
      // here before the next line moves the metadata away.
      listed_at.emplace(module->assembly.name, number);
      modules.emplace_back(number, std::move(*module));
    }
  }
  // This waits until the whole manifest is read, because a reference to a later line cannot be
  // recognised while that line is still unread.
  for (const auto& [line, module] : modules) {
    for (const image::AssemblyIdentity& ref : module.assembly_refs) {
      const auto later = listed_at.find(ref.name);
      if (later == listed_at.end() || later->second <= line) continue;
      notes.push_back(std::string(manifest_name) + " line " + std::to_string(line) + " (" +
                      module.assembly.name + ") references " + ref.name + ", which line " +
                      std::to_string(later->second) +
                      " lists later: the player loads in manifest order, and the reference "
                      "fails when it is used before that module loads (pack-code orders the "
                      "manifest itself)");
    }
  }
  return notes;
}

}  // namespace tarn::tools
