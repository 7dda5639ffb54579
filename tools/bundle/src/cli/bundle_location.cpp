/*
 * Registers the arguments that say where an archive lies, then opens the bundle they describe.
 * CLI11 writes BUNDLE and --offset straight into the caller's BundleLocation and --crc through a
 * checking lambda, so that object must live until parsing ends. Only after that does open_bundle
 * have a complete location to work with.
 */
#include "bundle_location.h"

#include "tarn/engine/text.h"
#include "tarn/tools/fault.h"

namespace tarn::tools::cli {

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
            // A failed parse leaves used at 0, which equals the size of an empty string, hence the
            // separate empty test. "12g4" stops at 2 of 4 characters and is refused.
            if (used != hex.size() || hex.empty() || value > 0xFFFFFFFFul) {
              throw CLI::ValidationError("--crc",
                                         "'" + hex + "' is not a 32-bit hexadecimal number");
            }
            location.expected_crc = static_cast<std::uint32_t>(value);
          },
          "CRC-32 (hexadecimal) expected of the bytes from the offset to the end; 0 checks nothing")
      ->type_name("HEX");
}

std::shared_ptr<engine::Bundle> open_bundle(const BundleLocation& location) {
  std::string why_not;
  std::shared_ptr<engine::Bundle> bundle = engine::Bundle::open(
      engine::from_utf8(location.file), location.offset, location.expected_crc, why_not);
  if (!bundle) throw Fault("bundle " + location.file + ": " + why_not);
  return bundle;
}

}  // namespace tarn::tools::cli
