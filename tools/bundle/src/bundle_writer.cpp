#include "tarn/tools/bundle_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_set>

#include "tarn/engine/detail/zip_handles.h"

namespace tarn::tools {
namespace {

using engine::detail::ZipArchivePtr;
using engine::detail::ZipError;
using engine::detail::ZipSourcePtr;

// Entries carry a fixed time so that the same input always packs to the same bytes.
constexpr std::time_t kEntryTime = 1577836800;  // 2020-01-01T00:00:00Z
constexpr std::size_t kMaxNameBytes = 0xFFFF;   // the ZIP name length field is 16 bits
constexpr std::size_t kCopyChunk = 1 << 16;

[[noreturn]] void fail(const std::filesystem::path& out, std::string_view reason) {
  throw Fault("bundle " + out.string() + ": " + std::string(reason));
}

std::string errno_text(int error) {
  return std::strerror(error);
}

bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07u;
    } else {
      return false;
    }
    if (length > text.size() - i) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// Why `name` cannot be an entry name, or empty when it can.
std::string name_problem(std::string_view name) {
  if (name.empty()) return "an entry name is empty";
  const std::string quoted = "entry name \"" + std::string(name) + "\"";
  if (name.find('\0') != std::string_view::npos) return "an entry name holds a NUL character";
  if (name.size() > kMaxNameBytes) return quoted.substr(0, 80) + "...\" is longer than 65535 bytes";
  if (!is_utf8(name)) return "an entry name is not valid UTF-8";
  if (name.front() == '/') return quoted + " is absolute";
  if (name.back() == '/') return quoted + " ends with '/'";
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    if (name.substr(start, end - start) == "..") return quoted + " has a \"..\" part";
    start = end + 1;
  }
  return {};
}

void check_names(const std::filesystem::path& out, std::span<const BundleEntry> entries) {
  std::unordered_set<std::string_view> seen;
  for (const BundleEntry& entry : entries) {
    if (std::string problem = name_problem(entry.name); !problem.empty()) fail(out, problem);
    if (!seen.insert(entry.name).second) {
      fail(out, "entry name \"" + entry.name + "\" appears twice");
    }
  }
}

// Builds the archive in memory; returns the source that holds its bytes.
ZipSourcePtr build_archive(const std::filesystem::path& out, std::span<const BundleEntry> entries,
                           Compression compression) {
  ZipError error;
  ZipSourcePtr target(zip_source_buffer_create(nullptr, 0, 0, error.get()));
  if (!target) fail(out, std::string("cannot create the archive: ") + error.message());
  // The archive takes one reference on success; ours keeps the bytes readable after close.
  zip_source_keep(target.get());
  ZipArchivePtr archive(zip_open_from_source(target.get(), ZIP_TRUNCATE, error.get()));
  if (!archive) {
    zip_source_free(target.get());  // the reference the archive did not take
    fail(out, std::string("cannot create the archive: ") + error.message());
  }
  const std::int32_t method = compression == Compression::deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
  for (const BundleEntry& entry : entries) {
    ZipSourcePtr data(
        zip_source_buffer_create(entry.data.data(), entry.data.size(), 0, error.get()));
    if (!data) fail(out, "entry \"" + entry.name + "\": " + error.message());
    const zip_int64_t index =
        zip_file_add(archive.get(), entry.name.c_str(), data.get(), ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      fail(out, "entry \"" + entry.name + "\": " + zip_strerror(archive.get()));
    }
    data.release();  // the archive owns it now
    const auto entry_index = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive.get(), entry_index, method, 0) != 0 ||
        zip_file_set_mtime(archive.get(), entry_index, kEntryTime, 0) != 0) {
      fail(out, "entry \"" + entry.name + "\": " + zip_strerror(archive.get()));
    }
  }
  if (zip_close(archive.get()) != 0) {
    fail(out, std::string("cannot write the archive: ") + zip_strerror(archive.get()));
  }
  archive.release();  // zip_close freed it
  return target;
}

// A temporary file beside the target, removed unless committed.
class TempFile {
 public:
  explicit TempFile(const std::filesystem::path& target) : target_(target) {
    const std::filesystem::path dir =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    std::string pattern = (dir / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) fail(target_, "cannot create a temporary file beside it: " + errno_text(errno));
    path_ = pattern;
  }
  ~TempFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  void write(const void* bytes, std::size_t size) {
    const auto* cursor = static_cast<const char*>(bytes);
    while (size > 0) {
      const ssize_t written = ::write(fd_, cursor, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        fail(target_, "cannot write: " + errno_text(errno));
      }
      cursor += written;
      size -= static_cast<std::size_t>(written);
    }
  }

  void commit() {
    if (fchmod(fd_, 0644) != 0 || fsync(fd_) != 0)
      fail(target_, "cannot write: " + errno_text(errno));
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) fail(target_, "cannot write: " + errno_text(errno));
    if (rename(path_.c_str(), target_.c_str()) != 0) {
      fail(target_, "cannot replace it: " + errno_text(errno));
    }
    committed_ = true;
    // Make the rename itself durable; a failure here leaves a complete file in place.
    const std::string dir = target_.has_parent_path() ? target_.parent_path().string() : ".";
    if (const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
      fsync(dir_fd);
      close(dir_fd);
    }
  }

 private:
  std::filesystem::path target_;
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace

void write_bundle(const std::filesystem::path& out, std::span<const BundleEntry> entries,
                  Compression compression, std::array<std::byte, 4> lead) {
  check_names(out, entries);
  ZipSourcePtr archive = build_archive(out, entries, compression);

  TempFile file(out);
  file.write(lead.data(), lead.size());
  if (zip_source_open(archive.get()) != 0) {
    fail(out, std::string("cannot read the archive back: ") +
                  zip_error_strerror(zip_source_error(archive.get())));
  }
  std::vector<char> chunk(kCopyChunk);
  for (;;) {
    const zip_int64_t got = zip_source_read(archive.get(), chunk.data(), chunk.size());
    if (got < 0) {
      zip_source_close(archive.get());
      fail(out, std::string("cannot read the archive back: ") +
                    zip_error_strerror(zip_source_error(archive.get())));
    }
    if (got == 0) break;
    file.write(chunk.data(), static_cast<std::size_t>(got));
  }
  zip_source_close(archive.get());
  file.commit();
}

}  // namespace tarn::tools
