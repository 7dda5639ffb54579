#pragma once

#include <filesystem>
#include <string_view>

namespace tarn::boot::testing {

// Damages one entry of a bundle file (four lead bytes, then a ZIP archive) in place, the way
// a bad download or a foreign packer would. Raises std::runtime_error when the file holds no
// such entry.
enum class EntryDamage {
  bad_compressed_data,  // the entry's compressed bytes no longer inflate
  unsupported_method,   // the entry claims a compression method nothing here reads
  crc_mismatch,         // the recorded CRC-32 no longer matches the data
  huge_declared_size,   // the entry declares nearly 4 GiB, far more than it holds
};
void damage_entry(const std::filesystem::path& bundle, std::string_view entry_name,
                  EntryDamage damage);

}  // namespace tarn::boot::testing
