#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::test_support {

// A fresh directory under the system's temporary directory, removed with everything in it
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `file`, creating parent directories.
void write_file(const std::filesystem::path& file, std::string_view content);
// The whole file as bytes in a string; raises std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& file);
// The names of the entries directly in `dir`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);
// The bytes of a text, one byte per char.
std::vector<std::byte> bytes_of(std::string_view text);

// Every entry under `root` as a relative path with '/', sorted; links listed, not followed.
std::vector<std::string> tree(const std::filesystem::path& root);

}  // namespace tarn::test_support
