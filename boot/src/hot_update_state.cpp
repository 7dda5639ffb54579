#include "tarn/boot/hot_update_state.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "hot_update_dir.h"

namespace tarn::boot {
namespace {

namespace fs = std::filesystem;

// No record file of ours is larger; a larger file is not one.
constexpr std::size_t kMaxRecordBytes = 64 * 1024;
// How deep set-aside copies may be under hot-update/, and how many folders are looked at.
constexpr int kMaxDepth = 6;
constexpr std::size_t kMaxFolders = 4096;

bool plain_file(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::regular;
}

bool plain_folder(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

std::optional<std::string> read_record(const fs::path& path) {
  if (!plain_file(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxRecordBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxRecordBytes) return std::nullopt;
  return text;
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

// Every folder beneath `folder` that holds a reason.txt, depth first in name order; links are
// never followed.
void find_copies(const fs::path& data_dir, const fs::path& folder, int depth,
                 std::size_t& folders_seen, std::vector<SetAsideCopy>& copies) {
  if (depth > kMaxDepth || ++folders_seen > kMaxFolders) return;
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  if (const std::optional<std::string> reason = read_record(folder / "reason.txt")) {
    SetAsideCopy copy;
    copy.folder = fs::relative(folder, data_dir, error).generic_string();
    copy.reason = record_lines(*reason);
    for (const fs::path& entry : entries) {
      if (entry.filename() == "reason.txt" || !plain_file(entry)) continue;
      copy.files.push_back({entry.filename().string(), fs::file_size(entry, error)});
    }
    copies.push_back(std::move(copy));
  }
  for (const fs::path& entry : entries) {
    if (plain_folder(entry)) find_copies(data_dir, entry, depth + 1, folders_seen, copies);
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
  const fs::path hot = data_dir / std::string(kHotUpdateDir);
  if (!plain_folder(hot)) return state;
  state.folder_exists = true;
  if (const std::optional<std::string> text = read_record(hot / "last-code")) {
    const RecordLines lines = record_lines(*text);
    LastCode code{value_of(lines, "code"), value_of(lines, "file"), value_of(lines, "digest"),
                  number(value_of(lines, "release"))};
    if (!code.code.empty()) state.last_code = std::move(code);
  }
  if (const std::optional<std::string> text = read_record(hot / "trial")) {
    const RecordLines lines = record_lines(*text);
    TrialState trial{value_of(lines, "file"), value_of(lines, "digest"),
                     number(value_of(lines, "failed starts")), value_of(lines, "run time aborted")};
    if (!trial.file.empty()) state.trial = std::move(trial);
  }
  if (const std::optional<std::string> text = read_record(hot / "crashed")) {
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) state.crashed_digests.push_back(line);
    }
  }
  std::size_t folders_seen = 0;
  std::error_code error;
  // The records above are files; every folder beside them may hold set-aside copies.
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(hot, error), end; !error && it != end; it.increment(error)) {
    if (plain_folder(it->path())) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    find_copies(data_dir, folder, 1, folders_seen, state.set_aside);
  }
  return state;
}

}  // namespace tarn::boot
