#pragma once

#include <zip.h>

#include <memory>
#include <utility>

namespace tarn::zip {

// Move-only owners of libzip's C handles, shared by the engine's bundle reader and the packer.
// On a transfer (zip_open_from_source takes its source), release() only after the call succeeded.
// An archive that is not committed with zip_close() is discarded, so nothing it would have
// written reaches the disk. Include only where libzip is linked.
struct ZipDiscard {
  void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct ZipSourceFree {
  void operator()(zip_source_t* source) const noexcept { zip_source_free(source); }
};
struct ZipFileClose {
  void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using ZipArchivePtr = std::unique_ptr<zip_t, ZipDiscard>;
using ZipSourcePtr = std::unique_ptr<zip_source_t, ZipSourceFree>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileClose>;

// A zip_error_t that is finalised when it goes.
class ZipError {
 public:
  ZipError() { zip_error_init(&error_); }
  ~ZipError() { zip_error_fini(&error_); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;
  zip_error_t* get() { return &error_; }
  const char* message() { return zip_error_strerror(&error_); }

 private:
  zip_error_t error_;
};

}  // namespace tarn::zip
