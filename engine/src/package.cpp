/*
 * Reads `app.json` of a package folder into a PackageManifest: the text is loaded and parsed, then
 * "name", "bootScene" and "expectedModules" are checked in that order. The reader holds the file's
 * path, so each problem it reports is a Fault that starts with that path. The first problem ends
 * the read, so a caller gets a complete manifest or an exception.
 */
#include "tarn/engine/package.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>

#include "file_io.h"
#include "tarn/engine/fault.h"
#include "tarn/engine/limits.h"

namespace tarn::engine {

namespace {

using nlohmann::json;

class ManifestReader {
 public:
  explicit ManifestReader(std::filesystem::path file) : file_(std::move(file)) {}

  [[noreturn]] void fail(const std::string& reason) const {
    throw Fault(file_.generic_string() + ": " + reason);
  }

  json load() const {
    std::optional<std::vector<std::byte>> bytes;
    try {
      bytes = detail::read_file_if_present(file_, limits::kPackageManifest);
    } catch (const std::exception& fault) {
      fail(std::string("cannot read: ") + fault.what());
    }
    // An absent file comes back as no value, not as an exception, so it needs its own check before
    // `bytes` is used below.
    if (!bytes) fail("cannot read: No such file or directory");
    try {
      return json::parse(reinterpret_cast<const char*>(bytes->data()),
                         reinterpret_cast<const char*>(bytes->data() + bytes->size()));
    } catch (const json::exception& error) {
      fail(std::string("not valid JSON: ") + error.what());
    }
  }

  // The result refers into `document`, which must outlive it. `document` must already be known to
  // be an object: find() on any other JSON type gives end(), which would be reported as a missing
  // member.
  const json& member(const json& document, const char* key) const {
    auto it = document.find(key);
    if (it == document.end()) fail(std::string("\"") + key + "\" is missing");
    return *it;
  }

  std::string non_empty_string(const json& value, const std::string& what) const {
    if (!value.is_string()) {
      fail(what + " must be a string, found " + std::string(value.type_name()));
    }
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) fail(what + " must not be empty");
    return text;
  }

 private:
  std::filesystem::path file_;
};

// The app's name becomes a folder of its default home: it must be one plain folder name.
bool is_plain_folder_name(std::string_view name) {
  // The length 3 is given because the literal holds a NUL: without it the view would end after the
  // two separators and a name with a NUL would pass.
  return name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

PackageManifest PackageManifest::read(const std::filesystem::path& package_dir) {
  ManifestReader reader(package_dir / "app.json");
  json document = reader.load();
  if (!document.is_object()) {
    reader.fail("must be a JSON object, found " + std::string(document.type_name()));
  }

  PackageManifest manifest;
  manifest.name = reader.non_empty_string(reader.member(document, "name"), "\"name\"");
  if (!is_plain_folder_name(manifest.name)) {
    reader.fail("\"name\" must be a plain name without '/', '\\' or NUL, and not . or ..");
  }
  manifest.boot_scene =
      reader.non_empty_string(reader.member(document, "bootScene"), "\"bootScene\"");

  const json& modules = reader.member(document, "expectedModules");
  if (!modules.is_array()) {
    reader.fail("\"expectedModules\" must be an array of strings, found " +
                std::string(modules.type_name()));
  }
  std::set<std::string, std::less<>> seen;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    std::string what = "\"expectedModules\"[" + std::to_string(i) + "]";
    std::string module = reader.non_empty_string(modules[i], what);
    // The set takes a copy, so `module` is still whole for this message and for the move below.
    // For ["A", "B", "A"] the message names index 2.
    if (!seen.insert(module).second) reader.fail(what + " repeats the module '" + module + "'");
    manifest.expected_modules.push_back(std::move(module));
  }
  return manifest;
}

}  // namespace tarn::engine
