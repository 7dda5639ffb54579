#include "tarn/engine/resources.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "file_io.h"
#include "tarn/engine/explain.h"
#include "tarn/engine/limits.h"
#include "tarn/engine/near_name.h"

namespace tarn::engine {
namespace {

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

BuiltinResources::BuiltinResources(std::filesystem::path dir, Explanations* explanations)
    : dir_(std::move(dir)), explanations_(explanations) {}

std::optional<Text> BuiltinResources::find(TextView name) const {
  if (!names_a_file_in_folder(name)) return std::nullopt;
  auto bytes = detail::read_file_if_present(dir_ / (to_utf8(name) + ".txt"), limits::kResource);
  if (!bytes) {
    if (explanations_ != nullptr && explanations_->wanted()) note_near_names(name);
    return std::nullopt;
  }
  return decode_text(*bytes);
}

void BuiltinResources::note_near_names(TextView name) const {
  {
    std::lock_guard lock(noted_mutex_);
    if (!noted_.insert(Text(name)).second) return;
  }
  // A folder of a huge number of files is looked at only so far: this is a hint, not a scan.
  constexpr int kMostFilesLookedAt = 4096;
  const Text expected = Text(name) + u".txt";
  const Text with_dot = Text(name) + u".";
  std::vector<Text> near;
  std::error_code error;
  std::filesystem::directory_iterator it(dir_, error), end;
  for (int looked = 0; !error && it != end && looked < kMostFilesLookedAt;
       it.increment(error), ++looked) {
    const Text file = from_utf8(it->path().filename().string());
    if (file == expected) continue;
    // "HotUpate", "HotUpate.TXT", "HotUpate.txt.txt": the name, but not the file it needs.
    Text stem = file;
    if (stem.size() > 4 && (stem.ends_with(u".txt") || stem.ends_with(u".TXT")))
      stem.resize(stem.size() - 4);
    if (stem == name || file.starts_with(with_dot) || is_near_name(name, stem))
      near.push_back(file);
  }
  if (near.empty()) return;
  std::sort(near.begin(), near.end());  // the folder's order is the file system's
  Text list;
  for (const Text& file : near) list += (list.empty() ? u"resources/" : u", resources/") + file;
  explanations_->note(u"resource `" + Text(name) + u"` is absent: there is no resources/" +
                      expected + u", but there is " + list +
                      u" (a resource named N is the file "
                      u"resources/N.txt)");
}

}  // namespace tarn::engine
