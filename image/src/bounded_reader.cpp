/*
 * Builds the errors for failed reads, adding the block's base to its own positions so that
 * messages give offsets in the whole image.
 */
#include "bounded_reader.h"

#include "image_error.h"

namespace tarn::image {

ImageError BoundedReader::short_of(std::uint64_t count) const noexcept {
  return truncated(what_, offset(), count, base_ + size());
}

ImageError BoundedReader::past_end(std::uint64_t position) const noexcept {
  return truncated(what_, base_ + position, 0, base_ + size());
}

ImageError BoundedReader::bad_compressed() const noexcept {
  return bad_reference(
      offset(), std::string(what_) + ": invalid compressed integer at offset " + hex(offset()));
}

// Names the sub-block that was asked for, not this block, and where it would have started.
ImageError BoundedReader::slice_past_end(std::uint64_t offset, std::uint64_t length,
                                         const char* what) const noexcept {
  return truncated(what, base_ + offset, length, base_ + size());
}

}  // namespace tarn::image
