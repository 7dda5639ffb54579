#include "tarn/engine/resources.h"

#include <unicode/utf16.h>

#include <utility>

#include "file_io.h"
#include "tarn/engine/limits.h"

namespace tarn::engine {
namespace {

bool has_unpaired_surrogate(TextView text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (U16_IS_LEAD(unit) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      ++i;
    } else if (U16_IS_SURROGATE(unit)) {
      return true;
    }
  }
  return false;
}

// A name picks a file inside the resources folder and nothing else: no separators, no
// "." or "..", no NUL (which would cut the path short), and no unpaired surrogate (which
// would make two names share one file).
bool names_a_file_in_folder(TextView name) {
  if (name == u"." || name == u"..") return false;
  if (name.find_first_of(u"/\\", 0) != TextView::npos) return false;
  if (name.find(u'\0') != TextView::npos) return false;
  return !has_unpaired_surrogate(name);
}

}  // namespace

BuiltinResources::BuiltinResources(std::filesystem::path dir) : dir_(std::move(dir)) {}

std::optional<Text> BuiltinResources::find(TextView name) const {
  if (!names_a_file_in_folder(name)) return std::nullopt;
  auto bytes = detail::read_file_if_present(dir_ / (to_utf8(name) + ".txt"), limits::kResource);
  if (!bytes) return std::nullopt;
  return decode_text(*bytes);
}

}  // namespace tarn::engine
