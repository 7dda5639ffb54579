#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "tarn/engine/limits.h"
#include "tarn/engine/manifest_lines.h"
#include "tarn/engine/text.h"
#include "tarn/files/read.h"
#include "tarn/image/image.h"
#include "tarn/image/module_verdicts.h"
#include "tarn/tools/bundle_writer.h"

namespace tarn::tools {

namespace {

// The entry's bytes: its own, or its file's (the same cap as the boot's).
std::vector<std::byte> bytes_of(const BundleEntry& entry, std::uint64_t limit) {
  if (entry.file.empty()) return entry.data;
  return files::read_file(entry.file, files::Links::follow, limit);
}

// The manifest's entry names, read as the boot reads them: the text decoded (a byte-order
// mark names UTF-16 or UTF-32 and is dropped), then split by the boot's own line reader.
// Empty lines name no entry.
std::vector<std::string> listed_names(const std::vector<std::byte>& manifest) {
  const engine::Text text = engine::decode_text(manifest);
  std::vector<std::string> names;
  engine::ManifestLines lines(text);
  while (const std::optional<engine::Text> line = lines.next()) {
    if (!line->empty()) names.push_back(engine::to_utf8(*line));
  }
  return names;
}

// The entry's size when it is more than `limit`, the most the boot reads of such an entry:
// then it is not read here either. None within the limit, or when the file's size cannot be
// had (reading it then says why).
std::optional<std::uint64_t> size_over(const BundleEntry& entry, std::uint64_t limit) {
  std::error_code error;
  const std::uint64_t size =
      entry.file.empty() ? entry.data.size() : std::filesystem::file_size(entry.file, error);
  if (error || size <= limit) return std::nullopt;
  return size;
}

std::string too_large(std::uint64_t size, std::uint64_t limit, const char* kind) {
  return "it holds " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) +
         " " + kind + " may hold";
}

std::uint32_t crc32_of(const std::vector<std::byte>& bytes) {
  uLong crc = ::crc32(0L, nullptr, 0);
  crc = ::crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  return static_cast<std::uint32_t>(crc);
}

}  // namespace

std::optional<BundleEntry> module_verdicts_entry(std::span<const BundleEntry> entries,
                                                 std::string_view manifest_name,
                                                 std::vector<std::string>& refused) {
  const auto manifest = std::find_if(entries.begin(), entries.end(),
                                     [&](const BundleEntry& e) { return e.name == manifest_name; });
  if (manifest == entries.end()) return std::nullopt;
  if (const std::optional<std::uint64_t> size = size_over(*manifest, engine::limits::kManifest)) {
    refused.push_back(std::string(manifest_name) + ": " +
                      too_large(*size, engine::limits::kManifest, "a manifest"));
    return std::nullopt;
  }
  image::ModuleVerdicts verdicts;
  verdicts.check = std::string(image::check_id());
  for (const std::string& name : listed_names(bytes_of(*manifest, engine::limits::kManifest))) {
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&](const BundleEntry& e) { return e.name == name; });
    if (entry == entries.end() || verdicts.passed.contains(name)) continue;
    if (const std::optional<std::uint64_t> size = size_over(*entry, engine::limits::kModuleImage)) {
      refused.push_back(name + ": " + too_large(*size, engine::limits::kModuleImage, "a module"));
      continue;
    }
    // One module in memory at a time. The verdict records the CRC-32 of the bytes checked
    // here: should the file change before it is packed, the entry's own CRC-32 differs and
    // the verdict does not hold for it.
    const std::vector<std::byte> bytes = bytes_of(*entry, engine::limits::kModuleImage);
    const auto result = image::validate_image(bytes, image::kRunTimeLoadRules);
    if (const auto* error = std::get_if<image::ImageError>(&result)) {
      refused.push_back(name + ": " + error->message);
      continue;
    }
    verdicts.passed.emplace(name, image::ModuleVerdicts::Checked{bytes.size(), crc32_of(bytes)});
  }
  const std::string text = image::format_verdicts(verdicts);
  const auto* first = reinterpret_cast<const std::byte*>(text.data());
  return BundleEntry(std::string(image::kVerdictsEntry), {first, first + text.size()});
}

}  // namespace tarn::tools
