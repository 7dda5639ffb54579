#include "tarn/boot/hot_update_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <sstream>
#include <system_error>

#include "hot_update_dir.h"
#include "tarn/files/file_error.h"
#include "tarn/files/file_tree.h"

namespace tarn::boot {
namespace {

namespace fs = std::filesystem;

// No record file of ours is larger; a larger file is not one.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
// How deep set-aside copies may be under hot-update/, and how many folders are looked at.
constexpr int kMaxDepth = 6;
constexpr std::size_t kMaxFolders = 4096;

// The folder `name` in `parent`, never through a link.
DirFd open_folder_at(int parent, const std::string& name) {
  try {
    return tree_at(parent, name).open_directory(name);
  } catch (const files::FileError&) {
    return DirFd();  // missing, a link or a file: no folder of copies
  }
}

struct Entry {
  std::string name;
  bool folder = false;
  bool file = false;
  std::uint64_t bytes = 0;
};

// The entries of an open folder, in name order, each as it is (a link is neither a folder nor
// a file).
std::vector<Entry> entries_of(int dir) {
  std::vector<Entry> entries;
  try {
    const files::FileTree folder = tree_at(dir, ".");
    const files::FileTree::Listing listing = folder.list("");
    for (const std::vector<std::string>* names : {&listing.files, &listing.directories}) {
      for (const std::string& name : *names) {
        const std::optional<struct stat> info = folder.entry_status(name);
        if (!info) continue;
        entries.push_back({name, S_ISDIR(info->st_mode), S_ISREG(info->st_mode),
                           static_cast<std::uint64_t>(info->st_size)});
      }
    }
  } catch (const files::FileError&) {
    return {};  // a folder that cannot be listed holds nothing to show
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

std::string value_of(const RecordLines& lines, const std::string& key) {
  for (const auto& [k, v] : lines) {
    if (k == key) return v;
  }
  return {};
}

std::optional<std::uint64_t> number(const std::string& digits) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// Every folder beneath `dir` (itself included, at `relative` under the data directory) that
// holds a reason.txt, depth first in name order; links are never followed.
void find_copies(int dir, const std::string& relative, int depth, std::size_t& folders_seen,
                 std::vector<SetAsideCopy>& copies) {
  if (depth > kMaxDepth || ++folders_seen > kMaxFolders) return;
  const std::vector<Entry> entries = entries_of(dir);
  if (const std::optional<std::string> reason =
          read_small_file_at(dir, "reason.txt", kMaxRecordBytes)) {
    SetAsideCopy copy;
    copy.folder = relative;
    copy.reason = record_lines(*reason);
    for (const Entry& entry : entries) {
      if (entry.file && entry.name != "reason.txt") copy.files.push_back({entry.name, entry.bytes});
    }
    copies.push_back(std::move(copy));
  }
  for (const Entry& entry : entries) {
    if (!entry.folder) continue;
    const DirFd inner = open_folder_at(dir, entry.name);
    if (inner)
      find_copies(inner.get(), relative + "/" + entry.name, depth + 1, folders_seen, copies);
  }
}

}  // namespace

RecordLines record_lines(const std::string& text) {
  RecordLines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos || colon == 0) continue;
    lines.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  return lines;
}

HotUpdateState read_hot_update_state(const fs::path& data_dir) {
  HotUpdateState state;
  const std::string hot_name(kHotUpdateDir);
  DirFd hot;
  try {
    const std::optional<files::FileTree> data = files::FileTree::open_if_present(data_dir);
    if (!data) return state;
    hot = data->open_directory(hot_name);
  } catch (const files::FileError&) {
    return state;  // no data directory, or no folder of ours reached without a link
  }
  state.folder_exists = true;
  if (const std::optional<std::string> text =
          read_small_file_at(hot.get(), "last-code", kMaxRecordBytes)) {
    const RecordLines lines = record_lines(*text);
    LastCode code{value_of(lines, "code"), value_of(lines, "file"), value_of(lines, "digest"),
                  number(value_of(lines, "release"))};
    if (!code.code.empty()) state.last_code = std::move(code);
  }
  if (const std::optional<std::string> text =
          read_small_file_at(hot.get(), "trial", kMaxRecordBytes)) {
    const RecordLines lines = record_lines(*text);
    TrialState trial{value_of(lines, "file"), value_of(lines, "digest"),
                     number(value_of(lines, "failed starts")), value_of(lines, "run time aborted")};
    if (!trial.file.empty()) state.trial = std::move(trial);
  }
  if (const std::optional<std::string> text =
          read_small_file_at(hot.get(), "crashed", kMaxRecordBytes)) {
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) state.crashed_digests.push_back(line);
    }
  }
  // The records above are files; every folder beside them may hold set-aside copies.
  std::size_t folders_seen = 0;
  for (const Entry& entry : entries_of(hot.get())) {
    if (!entry.folder) continue;
    const DirFd folder = open_folder_at(hot.get(), entry.name);
    if (folder) {
      find_copies(folder.get(), hot_name + "/" + entry.name, 1, folders_seen, state.set_aside);
    }
  }
  return state;
}

}  // namespace tarn::boot
