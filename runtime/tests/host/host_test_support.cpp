#include "host_test_support.h"

#include "tarn/test_support/temp_dir.h"

namespace tarn::runtime::test {

Host& start_host(std::vector<std::string> expected, std::filesystem::path managed_dir) {
  HostOptions options;
  options.managed_dir = std::move(managed_dir);
  options.expected_modules = std::move(expected);
  return Host::start(options);
}

std::vector<std::byte> read_bytes(const std::filesystem::path& file) {
  const std::string content = test_support::read_file(file);
  const auto* first = reinterpret_cast<const std::byte*>(content.data());
  return std::vector<std::byte>(first, first + content.size());
}

std::vector<std::byte> fixture(const std::string& file_name) {
  return read_bytes(std::filesystem::path(TARN_HOST_FIXTURES) / file_name);
}

std::vector<std::byte> class_library(const std::string& file_name) {
  return read_bytes(std::filesystem::path(TARN_CLASS_LIBRARY) / file_name);
}

}  // namespace tarn::runtime::test
