/*
 * Gives the tests scratch directories and small file helpers. A TempDir claims a new directory
 * when constructed and clears it away when destroyed. The free functions raise exceptions on
 * failure, while the destructor ignores errors, and the listings are sorted so that tests can
 * compare them directly.
 */
#include "tarn/test_support/temp_dir.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tarn::test_support {

TempDir::TempDir() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("tarn-test-" + std::to_string(gen()));
    // create_directory returns false when the directory already exists, so true means that this
    // object made it. A name already taken leads to another try, up to 100; other failures throw.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory under " + base.string());
}

TempDir::~TempDir() {
  // The error_code overloads keep filesystem errors from being thrown out of the destructor.
  std::error_code ec;
  // Tests may leave read-only entries behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Setting permissions follows links, so without this check a link could change the mode of
    // something outside the directory.
    if (!it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& file, std::string_view content) {
  // A bare file name has no parent, and there is then nothing to create.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Also catches a failed open, since the stream stays in its failed state through the write.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream ss;
  // An empty file sets the failure flag on `ss`, yet str() still gives the correct empty string.
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

// Returns a copy, so it can be given a temporary such as read_file's result.
std::vector<std::byte> bytes_of(std::string_view text) {
  std::vector<std::byte> out;
  out.reserve(text.size());
  for (char c : text) out.push_back(static_cast<std::byte>(c));
  return out;
}

std::vector<std::string> tree(const std::filesystem::path& root) {
  std::vector<std::string> entries;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    // Worked out from the path text alone, without resolving links: root/a/b becomes "a/b".
    entries.push_back(it->path().lexically_relative(root).generic_string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace tarn::test_support
