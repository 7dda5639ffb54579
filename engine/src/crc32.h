#pragma once

#include <cstddef>
#include <cstdint>

namespace tarn::engine::detail {

// The CRC-32 that ZIP archives and zlib's crc32() use (bit-reflected polynomial 0xEDB88320),
// continued from `crc` (0 to start), so that crc32(crc32(0, a), b) is the CRC-32 of a then b.
// On x86-64 processors with carry-less multiplication it folds 64 bytes at a time, several
// times faster than zlib's table-driven code; elsewhere it is zlib's.
std::uint32_t crc32(std::uint32_t crc, const std::byte* data, std::size_t size);

}  // namespace tarn::engine::detail
