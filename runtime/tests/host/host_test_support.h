#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tarn/runtime/host.h"

namespace tarn::runtime::test {

// Starts this process's run time on the build's managed folder (or `managed_dir`).
Host& start_host(std::vector<std::string> expected = {},
                 std::filesystem::path managed_dir = TARN_MANAGED_DIR);

std::vector<std::byte> read_bytes(const std::filesystem::path& file);
// A fixture module built for these tests, by file name ("Alpha.dll").
std::vector<std::byte> fixture(const std::string& file_name);
// An image of Mono's class library ("System.Numerics.dll").
std::vector<std::byte> class_library(const std::string& file_name);

}  // namespace tarn::runtime::test
