#include "metadata_root.h"

#include <algorithm>
#include <string>

#include "image_error.h"

namespace tarn::image {

namespace {

constexpr std::uint32_t metadata_signature = 0x424A5342;  // "BSJB"
constexpr std::uint32_t max_version_length = 255;
constexpr std::uint64_t max_stream_name = 32;

// Reads a stream name: NUL-terminated within 32 bytes, then padded to a 4-byte boundary.
Result<std::string> read_stream_name(BoundedReader& headers) {
  const std::uint64_t start = headers.position();
  const std::uint64_t window = std::min(max_stream_name, headers.remaining());
  TARN_TRY_ASSIGN(const auto bytes, headers.take(window));
  std::uint64_t length = 0;
  while (length < bytes.size() && bytes[length] != std::byte{0}) ++length;
  if (length == bytes.size()) {
    return bad_metadata_root(headers.base() + start,
                             "stream name at offset " + hex(headers.base() + start) +
                                 " has no NUL within 32 bytes or before the end of the headers");
  }
  TARN_TRY(headers.seek(start + length + 1));
  TARN_TRY(headers.align(4));
  return printable(bytes.first(length));
}

}  // namespace

Result<Streams> read_metadata_root(const BoundedReader& root_block) {
  BoundedReader root = root_block;
  TARN_TRY_ASSIGN(const auto signature, root.u32());
  if (signature != metadata_signature) {
    return bad_metadata_root(root.base(),
                             "metadata root signature " + hex(signature) + " is not 0x424A5342");
  }
  TARN_TRY(root.skip(8));  // major and minor version, reserved
  const std::uint64_t length_offset = root.offset();
  TARN_TRY_ASSIGN(const auto version_length, root.u32());
  if (version_length % 4 != 0 || version_length > max_version_length + 1) {
    return bad_metadata_root(length_offset, "metadata version string length " +
                                                hex(version_length) +
                                                " is not a multiple of 4 up to 256");
  }
  if (version_length > root.remaining()) {
    return bad_metadata_root(length_offset, "metadata version string (" + hex(version_length) +
                                                " bytes) runs past the metadata");
  }
  TARN_TRY(root.skip(version_length));
  TARN_TRY(root.skip(2));  // flags
  TARN_TRY_ASSIGN(const auto stream_count, root.u16());

  Streams out;
  bool seen_tables = false, seen_strings = false, seen_user_strings = false, seen_guids = false,
       seen_blobs = false;
  for (std::uint16_t i = 0; i < stream_count; ++i) {
    const std::uint64_t header_offset = root.offset();
    TARN_TRY_ASSIGN(const auto offset, root.u32());
    TARN_TRY_ASSIGN(const auto size, root.u32());
    TARN_TRY_ASSIGN(const auto name, read_stream_name(root));
    const std::string quoted = "stream \"" + std::string(name) + "\"";
    if (std::uint64_t{offset} > root.size() || std::uint64_t{size} > root.size() - offset) {
      return bad_stream(header_offset, quoted + " (offset " + hex(offset) + ", size " + hex(size) +
                                           ") lies outside the metadata (size " + hex(root.size()) +
                                           ")");
    }
    bool* seen = nullptr;
    BoundedReader* target = nullptr;
    const char* what = nullptr;
    if (name == "#~") {
      seen = &seen_tables, target = &out.tables, what = "#~ stream";
    } else if (name == "#Strings") {
      seen = &seen_strings, target = &out.strings, what = "#Strings heap";
    } else if (name == "#US") {
      seen = &seen_user_strings, target = &out.user_strings, what = "#US heap";
    } else if (name == "#GUID") {
      seen = &seen_guids, target = &out.guids, what = "#GUID heap";
    } else if (name == "#Blob") {
      seen = &seen_blobs, target = &out.blobs, what = "#Blob heap";
    } else if (name == "#-") {
      // Uncompressed tables with Ptr indirection come only from edit-and-continue writers;
      // the compilers that make our modules emit #~.
      return bad_stream(header_offset,
                        "uncompressed metadata tables (#- stream) are not supported");
    } else if (name == "#JTD" || name == "#Pdb") {
      // Both change how the run time sizes table indexes (all wide, or sized from a debug
      // table set), so a layout checked here would not be the one it reads.
      return bad_stream(header_offset, quoted + " does not belong in a module image");
    } else {
      // Other streams are never read by the run time (it warns and goes on), so their
      // content cannot do harm: skip them.
      continue;
    }
    if (*seen) return bad_stream(header_offset, "duplicate " + quoted);
    *seen = true;
    TARN_TRY_ASSIGN(*target, root.slice(offset, size, what));
  }
  if (!seen_tables) return bad_stream(root.base(), "the metadata has no #~ table stream");
  // Missing heaps stay empty blocks at the root, so that offsets in messages still make sense.
  if (!seen_strings) out.strings = BoundedReader({}, root.base(), "#Strings heap");
  if (!seen_user_strings) out.user_strings = BoundedReader({}, root.base(), "#US heap");
  if (!seen_guids) out.guids = BoundedReader({}, root.base(), "#GUID heap");
  if (!seen_blobs) out.blobs = BoundedReader({}, root.base(), "#Blob heap");
  return out;
}

}  // namespace tarn::image
