#include "tarn/engine/bundle.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "crc32.h"
#include "tarn/engine/engine.h"
#include "tarn/engine/fault.h"
#include "tarn/files/descriptor.h"
#include "tarn/files/file_error.h"
#include "tarn/files/read.h"
#include "tarn/zip/handles.h"

namespace tarn::engine {
namespace {

using zip::ZipArchivePtr;
using zip::ZipError;
using zip::ZipFilePtr;
using zip::ZipSourcePtr;

// The most that is reserved up front for an entry (see read_entry), and the most one read of
// an entry asks for.
constexpr std::uint64_t kLargestReserve = std::uint64_t{64} << 20;
constexpr std::size_t kReadSize = std::size_t{1} << 20;
constexpr std::size_t kChunk = std::size_t{1} << 16;

// Reads up to `size` bytes at absolute position `position`, without moving the descriptor's
// file position. Returns the count (short only at the end of the file), or -1 with errno set:
// it runs inside libzip's callbacks, which no exception may cross.
zip_int64_t read_at(const files::Descriptor& fd, void* buffer, std::size_t size,
                    std::uint64_t position) {
  try {
    return static_cast<zip_int64_t>(
        files::read_at(fd, position, {static_cast<std::byte*>(buffer), size}, {}));
  } catch (const files::FileError& error) {
    errno = error.error() != 0 ? error.error() : EIO;
    return -1;
  }
}

// Streams [start, end) of the file through CRC-32 in fixed-size chunks; none on a read error
// or when the file ends early.
std::optional<std::uint32_t> crc_of_range(const files::Descriptor& fd, std::uint64_t start,
                                          std::uint64_t end) {
  std::vector<unsigned char> chunk(kChunk);
  uLong crc = ::crc32(0L, nullptr, 0);
  for (std::uint64_t position = start; position < end;) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, end - position));
    const zip_int64_t got = read_at(fd, chunk.data(), want, position);
    if (got <= 0) return std::nullopt;
    crc = ::crc32(crc, chunk.data(), static_cast<uInt>(got));
    position += static_cast<std::uint64_t>(got);
  }
  return static_cast<std::uint32_t>(crc);
}

// A read-only libzip source over the window [start, start + length) of an open file. The
// archive sees the window as a whole file, so its offsets count from the window's start.
struct WindowSource {
  files::Descriptor fd;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::uint64_t position = 0;
  zip_error_t error{};

  WindowSource(files::Descriptor file, std::uint64_t window_start, std::uint64_t window_length)
      : fd(std::move(file)), start(window_start), length(window_length) {
    zip_error_init(&error);
  }
  ~WindowSource() { zip_error_fini(&error); }
  WindowSource(const WindowSource&) = delete;
  WindowSource& operator=(const WindowSource&) = delete;

  static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<WindowSource*>(state);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        self->position = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        const std::uint64_t want = std::min<std::uint64_t>(len, self->length - self->position);
        const zip_int64_t got =
            read_at(self->fd, data, static_cast<std::size_t>(want), self->start + self->position);
        if (got < 0) {
          zip_error_set(&self->error, ZIP_ER_READ, errno);
          return -1;
        }
        self->position += static_cast<std::uint64_t>(got);
        return got;
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &self->error);
        if (st == nullptr) return -1;
        zip_stat_init(st);
        st->size = self->length;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error, data, len);
      case ZIP_SOURCE_FREE:
        delete self;
        return 0;
      case ZIP_SOURCE_SEEK: {
        const zip_int64_t position =
            zip_source_seek_compute_offset(self->position, self->length, data, len, &self->error);
        if (position < 0) return -1;
        self->position = static_cast<std::uint64_t>(position);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(self->position);
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_SEEKABLE;
      default:
        zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

std::string hex32(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

// Opens the archive in [offset, end of file) of `fd`; none, with the reason in `why_not`, when
// there is none there.
ZipArchivePtr open_archive(files::Descriptor fd, std::uint64_t offset, std::uint32_t expected_crc,
                           std::string& why_not) {
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    why_not = std::string("cannot be examined: ") + std::strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode)) {
    why_not = "not a regular file";
    return nullptr;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // Nothing after the offset is not an archive either (even an empty ZIP has a directory end).
  if (size <= offset) {
    why_not = "no data after byte " + std::to_string(offset) + " (the file has " +
              std::to_string(size) + " bytes)";
    return nullptr;
  }
  if (expected_crc != 0) {
    const std::optional<std::uint32_t> crc = crc_of_range(fd, offset, size);
    if (!crc) {
      why_not = "cannot be read through to its end to check its CRC-32";
      return nullptr;
    }
    if (*crc != expected_crc) {
      why_not = "CRC-32 of the data from byte " + std::to_string(offset) + " is " + hex32(*crc) +
                ", not the expected " + hex32(expected_crc);
      return nullptr;
    }
  }

  auto* window = new WindowSource(std::move(fd), offset, size - offset);
  ZipError error;
  ZipSourcePtr source(zip_source_function_create(&WindowSource::callback, window, error.get()));
  if (!source) {
    delete window;
    why_not = std::string("cannot be read: ") + zip_error_strerror(error.get());
    return nullptr;
  }
  // Read-only, and lenient about local headers: an entry whose headers disagree with the
  // directory becomes unreadable when it is loaded instead of taking the whole bundle down.
  ZipArchivePtr archive(zip_open_from_source(source.get(), ZIP_RDONLY, error.get()));
  if (!archive) {  // the source (and with it the window) is still ours to free
    why_not =
        "no ZIP archive at byte " + std::to_string(offset) + ": " + zip_error_strerror(error.get());
    return nullptr;
  }
  source.release();
  return archive;
}

bool is_readable_method(const zip_stat_t& st) {
  const bool stored_or_deflated = (st.valid & ZIP_STAT_COMP_METHOD) == 0 ||
                                  st.comp_method == ZIP_CM_STORE ||
                                  st.comp_method == ZIP_CM_DEFLATE;
  const bool plain =
      (st.valid & ZIP_STAT_ENCRYPTION_METHOD) == 0 || st.encryption_method == ZIP_EM_NONE;
  return stored_or_deflated && plain;
}

// The bytes of a stored entry of `size` (2 or more) bytes, read as they lie in two windows of
// the archive: libzip checks the CRC-32 only of a source that covers a whole entry, so it
// computes none here, and the caller checks it with the faster code of crc32.h. None when the
// bytes cannot all be read.
std::optional<std::vector<std::byte>> read_stored(zip_t* archive, zip_uint64_t index,
                                                  std::uint64_t size) {
  std::vector<std::byte> data(static_cast<std::size_t>(size));
  std::uint64_t done = 0;
  for (const std::uint64_t end : {size - 1, size}) {
    ZipSourcePtr window(
        zip_source_zip(archive, archive, index, 0, done, static_cast<zip_int64_t>(end - done)));
    if (!window || zip_source_open(window.get()) != 0) return std::nullopt;
    while (done < end) {
      const zip_int64_t got = zip_source_read(window.get(), data.data() + done, end - done);
      if (got <= 0) break;
      done += static_cast<std::uint64_t>(got);
    }
    zip_source_close(window.get());
    if (done != end) return std::nullopt;
  }
  return data;
}

// Reads `file` into `data` until its end or `most` bytes, whichever comes first; false on a
// read error. The buffer is reserved up to kLargestReserve, which costs address space only:
// the pages of a large block become memory only as data is read into them, so an entry that
// declares more than it delivers costs only what it delivers, and the buffer is not moved
// while it fills. Past kLargestReserve it grows with the data. Large reads; each part of the
// buffer is sized (and so zeroed) only just before a read overwrites it.
bool read_up_to(zip_file_t* file, std::uint64_t most, std::vector<std::byte>& data) {
  data.reserve(static_cast<std::size_t>(std::min(most, kLargestReserve)));
  while (data.size() < most) {
    const std::size_t used = data.size();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, most - used));
    data.resize(used + want);
    const zip_int64_t got = zip_fread(file, data.data() + used, want);
    if (got < 0) return false;
    data.resize(used + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  return true;
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* decompressor) const noexcept {
    libdeflate_free_decompressor(decompressor);
  }
};
using DecompressorPtr = std::unique_ptr<libdeflate_decompressor, DecompressorFree>;

// The bytes of a deflated entry of `st.size` (1 or more) bytes, inflated in one pass: the
// compressed data is read as it lies, libdeflate inflates it into a buffer of the declared
// size (faster than zlib's streaming inflate: see tarn_bench_boot's deflate rows), and the caller
// checks the CRC-32 with the faster code of crc32.h. None unless that gives exactly the declared
// bytes from exactly the declared compressed bytes; the streaming read then decides, as it did for
// every entry, so that a damaged entry gets the same verdict and an unusual one (a stream that zlib
// takes and this pass does not) still reads.
// The compressed bytes of a deflated entry that one pass may inflate (see inflate_whole); none
// for another entry, or when they cannot be read whole.
std::optional<std::vector<std::byte>> read_compressed(zip_t* archive, zip_uint64_t index,
                                                      const zip_stat_t& st) {
  // Deflate makes at most 1032 bytes of one compressed byte, and never needs much more room
  // than the data itself (stored blocks cost 5 bytes per 64 KiB): the output is not allocated
  // for a declared size the compressed data cannot give, nor the input for a padded stream.
  if (st.comp_size == 0 || st.size / 1032 > st.comp_size ||
      st.comp_size > st.size + st.size / 8 + 1024) {
    return std::nullopt;
  }
  // The compressed size is only what the directory says: the buffer grows with what is read,
  // so that a size past the end of the archive costs nothing.
  std::vector<std::byte> compressed;
  ZipFilePtr file(zip_fopen_index(archive, index, ZIP_FL_COMPRESSED));
  if (!file || !read_up_to(file.get(), st.comp_size, compressed) ||
      compressed.size() != st.comp_size) {
    return std::nullopt;
  }
  return compressed;
}

// `compressed` inflated into exactly `size` bytes (1 or more) whose CRC-32 is `crc`; none
// otherwise. Touches no archive: it may run on any thread.
std::optional<std::vector<std::byte>> inflate_compressed(const std::vector<std::byte>& compressed,
                                                         std::uint64_t size, std::uint32_t crc) {
  // The output only once the input is there: deflate's ratio bounds what it may cost.
  const DecompressorPtr decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) return std::nullopt;
  std::vector<std::byte> data(static_cast<std::size_t>(size));
  std::size_t consumed = 0;
  // No place for the output's length: anything but exactly the declared size fails.
  const libdeflate_result result =
      libdeflate_deflate_decompress_ex(decompressor.get(), compressed.data(), compressed.size(),
                                       data.data(), data.size(), &consumed, nullptr);
  if (result != LIBDEFLATE_SUCCESS || consumed != compressed.size()) return std::nullopt;
  if (detail::crc32(0, data.data(), data.size()) != crc) return std::nullopt;
  return data;
}

// Whether `st` is a deflated entry of 1 byte or more with its sizes and CRC-32 declared.
bool is_whole_deflated(const zip_stat_t& st) {
  return (st.valid & ZIP_STAT_COMP_METHOD) != 0 && st.comp_method == ZIP_CM_DEFLATE &&
         (st.valid & ZIP_STAT_CRC) != 0 && (st.valid & ZIP_STAT_COMP_SIZE) != 0 &&
         (st.valid & ZIP_STAT_SIZE) != 0 && st.size >= 1;
}

std::optional<std::vector<std::byte>> inflate_whole(zip_t* archive, zip_uint64_t index,
                                                    const zip_stat_t& st) {
  const std::optional<std::vector<std::byte>> compressed = read_compressed(archive, index, st);
  if (!compressed) return std::nullopt;
  return inflate_compressed(*compressed, st.size, st.crc);
}

// The entry's bytes, or none, with the reason in `why_not`, when they cannot be read whole
// and verified. An entry declaring more than `max_size` is refused before anything is read.
// `verified_crc32` gets the declared CRC-32 that libzip checked the bytes against at their end.
std::optional<std::vector<std::byte>> read_entry(zip_t* archive, zip_uint64_t index,
                                                 std::uint64_t max_size, std::string& why_not,
                                                 bool& over_cap,
                                                 std::optional<std::uint32_t>& verified_crc32) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
    why_not = "its directory record cannot be read";
    return std::nullopt;
  }
  if (st.size > max_size) {
    over_cap = true;
    why_not = "declares " + std::to_string(st.size) + " bytes, more than the " +
              std::to_string(max_size) + " allowed";
    return std::nullopt;
  }
  // Bundles hold stored or deflated entries; anything else would depend on how libzip was
  // built, so it is unreadable everywhere alike.
  if (!is_readable_method(st)) {
    why_not = "stored with a method other than store or deflate, or encrypted";
    return std::nullopt;
  }
  why_not = "its data is damaged (bad compressed data, wrong size or CRC mismatch)";
  const bool stored = (st.valid & ZIP_STAT_COMP_METHOD) != 0 && st.comp_method == ZIP_CM_STORE &&
                      (st.valid & ZIP_STAT_CRC) != 0 && (st.valid & ZIP_STAT_COMP_SIZE) != 0 &&
                      st.size >= 2;
  if (stored) {
    // Stored data is as long as the entry: a record that says otherwise is damaged.
    if (st.comp_size != st.size) return std::nullopt;
    std::optional<std::vector<std::byte>> data = read_stored(archive, index, st.size);
    if (!data || detail::crc32(0, data->data(), data->size()) != st.crc) return std::nullopt;
    why_not.clear();
    verified_crc32 = st.crc;
    return data;
  }
  if (is_whole_deflated(st)) {
    std::optional<std::vector<std::byte>> data = inflate_whole(archive, index, st);
    if (data) {
      why_not.clear();
      verified_crc32 = st.crc;
      return data;
    }
  }
  ZipFilePtr file(zip_fopen_index(archive, index, 0));
  if (!file) return std::nullopt;
  std::vector<std::byte> data;
  // At most one byte past the declared size (within the cap here): that is how both an entry
  // that delivers more than it declares and the end of the data (where the CRC is checked)
  // show.
  if (!read_up_to(file.get(), st.size + 1, data) || data.size() > st.size) return std::nullopt;
  if (zip_fclose(file.release()) != 0) return std::nullopt;
  if (data.size() != st.size) return std::nullopt;
  why_not.clear();
  if ((st.valid & ZIP_STAT_CRC) != 0) verified_crc32 = st.crc;
  return data;
}

// An entry refused for its size is an error line of the running engine, naming the bundle,
// the entry and both sizes; without an engine (in the tools) the resource alone says it.
void report_refusal(const Text& path, TextView name, const std::string& reason) {
  try {
    Engine::current().log().error(
        u"engine: bundle " + path + u" entry '" + Text(name) + u"' is refused: it " +
            from_utf8(reason),
        [] {
          return Text(
              u"engine: the entry is larger than anything of its kind may be (a module "
              u"256 MiB, a manifest 1 MiB, a scene 16 MiB, any entry 1 GiB), so it is "
              u"not read at all; the line after this one is what its reader made of it");
        });
  } catch (const Fault&) {
  }
}

[[noreturn]] void raise(const Text& path, const std::string& reason) {
  throw Fault("bundle " + to_utf8(path) + ": " + reason);
}

// Every open bundle, in order of opening. The registry holds them: a bundle stays open until
// it is unloaded, whoever else keeps its handle. Never destroyed, so that bundles still open
// at exit do not unregister from a registry that is already gone.
struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<Bundle>> open;
};
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

}  // namespace

// ---- TextResource ----

TextResource::TextResource(Text name, Text bundle_path, std::optional<std::vector<std::byte>> bytes,
                           std::string unreadable_reason,
                           std::optional<std::uint32_t> verified_crc32)
    : name_(std::move(name)),
      bundle_path_(std::move(bundle_path)),
      bytes_(std::move(bytes)),
      unreadable_reason_(std::move(unreadable_reason)),
      verified_crc32_(verified_crc32) {}

void TextResource::check_loaded() const {
  if (!loaded_) {
    throw Fault("resource " + to_utf8(name_) + " of bundle " + to_utf8(bundle_path_) +
                " is unloaded");
  }
}

std::optional<std::vector<std::byte>> TextResource::take_bytes() {
  check_loaded();
  std::optional<std::vector<std::byte>> bytes = std::move(bytes_);
  mark_unloaded();
  return bytes;
}

void TextResource::mark_unloaded() {
  loaded_ = false;
  text_ = Text();
  bytes_.reset();
}

const Text& TextResource::text() const {
  check_loaded();
  std::call_once(decoded_, [this] {
    if (bytes_) text_ = decode_text(*bytes_);
  });
  return text_;
}

const std::optional<std::vector<std::byte>>& TextResource::bytes() const {
  check_loaded();
  return bytes_;
}

// ---- Bundle ----

struct Bundle::Impl {
  mutable std::mutex mutex;  // libzip archives are not safe for concurrent use
  // The bytes an archive opened over memory reads; declared first, so they outlive it.
  std::shared_ptr<const std::vector<std::byte>> held;
  ZipArchivePtr archive;
  std::vector<std::weak_ptr<TextResource>> loaded;

  static std::unique_ptr<Impl> over(ZipArchivePtr archive) {
    if (!archive) return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->archive = std::move(archive);
    return impl;
  }

  // Finds the entry of exactly this name; none for a name no entry can have.
  std::optional<zip_uint64_t> locate(TextView name) const {
    const std::string key = to_utf8(name);
    if (!archive || key.find('\0') != std::string::npos) return std::nullopt;
    const zip_int64_t index = zip_name_locate(archive.get(), key.c_str(), 0);
    if (index < 0) return std::nullopt;
    return static_cast<zip_uint64_t>(index);
  }

  void track(const std::shared_ptr<TextResource>& resource) {
    // Drop the ones already gone before the list doubles, so it stays as long as what lives.
    if (loaded.size() == loaded.capacity()) {
      std::erase_if(loaded, [](const std::weak_ptr<TextResource>& r) { return r.expired(); });
    }
    loaded.push_back(resource);
  }
};

Bundle::Bundle(Text path, std::unique_ptr<Impl> impl)
    : path_(std::move(path)), impl_(std::move(impl)) {}

Bundle::~Bundle() {
  unload(true);
}

std::shared_ptr<Bundle> Bundle::open(TextView path, std::uint64_t offset,
                                     std::uint32_t expected_crc) {
  std::string ignored;
  return open(path, offset, expected_crc, ignored);
}

std::shared_ptr<Bundle> Bundle::open(TextView path, std::uint64_t offset,
                                     std::uint32_t expected_crc, std::string& why_not) {
  const std::string native = to_utf8(path);
  if (native.empty() || native.find('\0') != std::string::npos) {
    why_not = "not a usable file name";
    return nullptr;
  }
  // Never blocks: a pipe in the file's place cannot stall the open, and is refused.
  files::Descriptor fd;
  try {
    fd = files::open_for_reading(native);
  } catch (const files::FileError& error) {
    const bool not_regular =
        error.kind() == files::FileError::Kind::not_regular || error.error() == EISDIR;
    why_not = not_regular ? std::string("not a regular file")
              : error.kind() == files::FileError::Kind::system
                  ? std::string("cannot be opened: ") + std::strerror(error.error())
                  : std::string(error.what());
    return nullptr;
  }
  return register_open(Text(path),
                       Impl::over(open_archive(std::move(fd), offset, expected_crc, why_not)));
}

std::shared_ptr<Bundle> Bundle::open_fd(int fd, TextView path, std::uint64_t offset,
                                        std::uint32_t expected_crc) {
  std::string ignored;
  return open_fd(fd, path, offset, expected_crc, ignored);
}

std::shared_ptr<Bundle> Bundle::open_fd(int fd, TextView path, std::uint64_t offset,
                                        std::uint32_t expected_crc, std::string& why_not) {
  // Our own descriptor on the same open file: reads use absolute positions (pread), so the
  // caller's file position neither matters nor moves, and the caller may close `fd` at once.
  files::Descriptor own(fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own) {
    why_not = std::string("not an open file: ") + std::strerror(fd < 0 ? EBADF : errno);
    return nullptr;
  }
  return register_open(Text(path),
                       Impl::over(open_archive(std::move(own), offset, expected_crc, why_not)));
}

std::shared_ptr<Bundle> Bundle::open_bytes(std::shared_ptr<const std::vector<std::byte>> bytes,
                                           TextView path, std::uint64_t offset,
                                           std::uint32_t expected_crc) {
  if (!bytes || bytes->size() <= offset) return nullptr;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes->data()) + offset;
  const std::size_t size = bytes->size() - static_cast<std::size_t>(offset);
  if (expected_crc != 0) {
    if (static_cast<std::uint32_t>(::crc32_z(0L, data, size)) != expected_crc) return nullptr;
  }
  ZipError error;
  ZipSourcePtr source(zip_source_buffer_create(data, size, 0, error.get()));
  if (!source) return nullptr;
  ZipArchivePtr archive(zip_open_from_source(source.get(), ZIP_RDONLY, error.get()));
  if (!archive) return nullptr;  // the source is still ours to free
  source.release();
  std::unique_ptr<Impl> impl = Impl::over(std::move(archive));
  impl->held = std::move(bytes);
  return register_open(Text(path), std::move(impl));
}

std::shared_ptr<Bundle> Bundle::register_open(Text path, std::unique_ptr<Impl> impl) {
  if (!impl) return nullptr;
  std::shared_ptr<Bundle> bundle(new Bundle(std::move(path), std::move(impl)));
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.open.push_back(bundle);
  return bundle;
}

std::shared_ptr<TextResource> Bundle::load_text(std::optional<TextView> name,
                                                std::uint64_t max_size) {
  if (!name || name->empty()) raise(path_, "empty resource name");
  std::lock_guard lock(impl_->mutex);
  if (!impl_->archive) raise(path_, "is unloaded; cannot load " + to_utf8(*name));
  const std::optional<zip_uint64_t> index = impl_->locate(*name);
  if (!index) return nullptr;
  std::string why_not;
  bool over_cap = false;
  std::optional<std::uint32_t> crc;
  std::optional<std::vector<std::byte>> bytes =
      read_entry(impl_->archive.get(), *index, max_size, why_not, over_cap, crc);
  if (!bytes && over_cap) report_refusal(path_, *name, why_not);
  std::shared_ptr<TextResource> resource(
      new TextResource(Text(*name), path_, std::move(bytes), std::move(why_not), crc));
  impl_->track(resource);
  return resource;
}

std::optional<std::vector<std::byte>> DeflatedEntry::inflate() const {
  return inflate_compressed(compressed_, size_, crc32_);
}

std::optional<DeflatedEntry> Bundle::read_deflated(TextView name, std::uint64_t max_size) {
  if (name.empty()) raise(path_, "empty resource name");
  std::lock_guard lock(impl_->mutex);
  if (!impl_->archive) raise(path_, "is unloaded; cannot load " + to_utf8(name));
  const std::optional<zip_uint64_t> index = impl_->locate(name);
  if (!index) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(impl_->archive.get(), *index, 0, &st) != 0 || !is_readable_method(st) ||
      !is_whole_deflated(st) || st.size > max_size) {
    return std::nullopt;
  }
  std::optional<std::vector<std::byte>> compressed =
      read_compressed(impl_->archive.get(), *index, st);
  if (!compressed) return std::nullopt;
  DeflatedEntry entry;
  entry.compressed_ = std::move(*compressed);
  entry.size_ = st.size;
  entry.crc32_ = st.crc;
  return entry;
}

bool Bundle::contains(TextView name) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->locate(name).has_value();
}

std::vector<Text> Bundle::names() const {
  std::vector<Text> result;
  for (BundleEntryInfo& entry : entries()) result.push_back(std::move(entry.name));
  return result;
}

std::vector<BundleEntryInfo> Bundle::entries() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<BundleEntryInfo> result;
  if (!impl_->archive) return result;
  const zip_int64_t count = zip_get_num_entries(impl_->archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(impl_->archive.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
        (st.valid & ZIP_STAT_NAME) == 0) {
      continue;
    }
    BundleEntryInfo info;
    info.name = from_utf8(st.name);
    info.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    info.compressed_size = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    info.method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
    info.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    result.push_back(std::move(info));
  }
  return result;
}

void Bundle::unload(bool unload_loaded_objects) {
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->archive) return;
    impl_->archive.reset();  // read-only: discarding writes nothing
    if (unload_loaded_objects) {
      for (const std::weak_ptr<TextResource>& weak : impl_->loaded) {
        if (const std::shared_ptr<TextResource> resource = weak.lock()) resource->mark_unloaded();
      }
    }
    impl_->loaded.clear();
  }
  // Taken out under the lock, released after it: this may be the last reference.
  std::shared_ptr<Bundle> registered;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it =
        std::find_if(r.open.begin(), r.open.end(),
                     [this](const std::shared_ptr<Bundle>& b) { return b.get() == this; });
    if (it != r.open.end()) {
      registered = std::move(*it);
      r.open.erase(it);
    }
  }
}

bool Bundle::is_open() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->archive != nullptr;
}

std::vector<std::shared_ptr<Bundle>> Bundle::all_open() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.open;
}

}  // namespace tarn::engine
