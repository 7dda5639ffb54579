#include "bundle_location.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tarn/engine/text.h"
#include "tarn/tools/fault.h"

namespace tarn::tools::cli {
namespace {

// The most likely reason the engine did not open it, for the one-line message.
std::string why_not_open(const BundleLocation& location) {
  struct stat info {};
  if (::stat(location.file.c_str(), &info) != 0) return std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return "not a regular file";
  if (static_cast<std::uint64_t>(info.st_size) <= location.offset) {
    return "no data after byte " + std::to_string(location.offset);
  }
  std::string reason = "no ZIP archive at byte " + std::to_string(location.offset);
  if (location.expected_crc != 0) reason += ", or its CRC-32 is not the expected one";
  return reason;
}

}  // namespace

void add_location_options(CLI::App& command, BundleLocation& location) {
  command.add_option("BUNDLE", location.file, "The bundle file")->required();
  command.add_option("--offset", location.offset, "Byte at which the ZIP archive starts")
      ->capture_default_str();
  command
      .add_option_function<std::string>(
          "--crc",
          [&location](const std::string& hex) {
            std::size_t used = 0;
            unsigned long value = 0;
            try {
              value = std::stoul(hex, &used, 16);
            } catch (const std::exception&) {
              used = 0;
            }
            if (used != hex.size() || hex.empty() || value > 0xFFFFFFFFul) {
              throw CLI::ValidationError("--crc", "'" + hex + "' is not a 32-bit hexadecimal number");
            }
            location.expected_crc = static_cast<std::uint32_t>(value);
          },
          "CRC-32 (hexadecimal) expected of the bytes from the offset to the end; 0 checks nothing")
      ->type_name("HEX");
}

std::shared_ptr<engine::Bundle> open_bundle(const BundleLocation& location) {
  std::shared_ptr<engine::Bundle> bundle = engine::Bundle::open(
      engine::from_utf8(location.file), location.offset, location.expected_crc);
  if (!bundle) throw Fault("bundle " + location.file + ": cannot be opened: " + why_not_open(location));
  return bundle;
}

}  // namespace tarn::tools::cli
