#pragma once

#include "bounded_reader.h"

namespace tarn::image {

// The streams of the metadata root. A heap stream that the image lacks is an empty block:
// no index into it is valid then.
struct Streams {
  BoundedReader tables;
  BoundedReader strings;
  BoundedReader user_strings;
  BoundedReader guids;
  BoundedReader blobs;
};

// Reads the metadata root (signature, version string, stream headers) of the `root` block,
// the bytes the CLI header's metadata directory names, and cuts out each stream.
Result<Streams> read_metadata_root(const BoundedReader& root);

}  // namespace tarn::image
