#include "tarn/tools/bundle_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "tarn/files/atomic_file.h"
#include "tarn/files/file_error.h"
#include "tarn/files/read.h"
#include "tarn/zip/handles.h"

namespace tarn::tools {
namespace {

using zip::ZipArchivePtr;
using zip::ZipError;
using zip::ZipSourcePtr;

// Entries carry a fixed time so that the same input always packs to the same bytes.
constexpr std::time_t kEntryTime = 1577836800;  // 2020-01-01T00:00:00Z
constexpr std::size_t kMaxNameBytes = 0xFFFF;   // the ZIP name length field is 16 bits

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

// Why a file could not be used, in the packer's words: the system's reason, or "not a regular
// file" for a pipe or device.
std::string reason_of(const files::FileError& error) {
  if (error.kind() == files::FileError::Kind::system) return errno_text(error.error());
  if (error.kind() == files::FileError::Kind::not_regular) return "not a regular file";
  return error.what();
}

// The temporary file as the archive's target: libzip writes the archive through it at byte
// `base` (after the lead), straight to the disk, never holding the archive in memory. It is a
// new archive: nothing is ever read back from it.
class ArchiveSink {
 public:
  ArchiveSink(int fd, std::uint64_t base) : fd_(fd), base_(base) { zip_error_init(&error_); }
  ~ArchiveSink() { zip_error_fini(&error_); }
  ArchiveSink(const ArchiveSink&) = delete;
  ArchiveSink& operator=(const ArchiveSink&) = delete;

  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    return static_cast<ArchiveSink*>(state)->handle(data, length, cmd);
  }

 private:
  zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE,
            ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE,
            ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
      case ZIP_SOURCE_STAT: {
        // An empty file, so that the archive is created anew.
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->valid = ZIP_STAT_SIZE;
        stat->size = 0;
        return sizeof(*stat);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_OPEN:
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
      case ZIP_SOURCE_ROLLBACK_WRITE:
      case ZIP_SOURCE_READ:  // the empty file has nothing to read
      case ZIP_SOURCE_SEEK:
      case ZIP_SOURCE_TELL:
        return 0;
      case ZIP_SOURCE_BEGIN_WRITE:
        position_ = end_ = 0;
        return 0;
      case ZIP_SOURCE_WRITE:
        return write(static_cast<const char*>(data), length);
      case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t to =
            zip_source_seek_compute_offset(position_, end_, data, length, &error_);
        if (to < 0) return -1;
        position_ = static_cast<std::uint64_t>(to);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(position_);
      case ZIP_SOURCE_COMMIT_WRITE:
        if (ftruncate(fd_, static_cast<off_t>(base_ + end_)) != 0) return system_error();
        return 0;
      case ZIP_SOURCE_REMOVE:
        // No entries: the file keeps only the lead bytes.
        end_ = 0;
        if (ftruncate(fd_, static_cast<off_t>(base_)) != 0) return system_error();
        return 0;
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t write(const char* bytes, zip_uint64_t length) {
    zip_uint64_t done = 0;
    while (done < length) {
      const ssize_t wrote =
          pwrite(fd_, bytes + done, length - done, static_cast<off_t>(base_ + position_ + done));
      if (wrote < 0) {
        if (errno == EINTR) continue;
        return system_error();
      }
      done += static_cast<zip_uint64_t>(wrote);
    }
    position_ += length;
    end_ = std::max(end_, position_);
    return static_cast<zip_int64_t>(length);
  }

  zip_int64_t system_error() {
    zip_error_set(&error_, ZIP_ER_WRITE, errno);
    return -1;
  }

  int fd_;
  std::uint64_t base_;
  std::uint64_t position_ = 0;
  std::uint64_t end_ = 0;
  zip_error_t error_;
};

// An entry's file, read while the archive is written. It is opened without blocking and
// tested through the descriptor (a FIFO or a device never stalls the packer) only when
// libzip reads it, so a folder of any number of files needs one descriptor at a time. A file
// whose size differs from the one it had when the entry was made is refused.
class EntryFile {
 public:
  EntryFile(std::filesystem::path path, std::uint64_t size) : path_(std::move(path)), size_(size) {
    zip_error_init(&error_);
  }
  ~EntryFile() { zip_error_fini(&error_); }
  EntryFile(const EntryFile&) = delete;
  EntryFile& operator=(const EntryFile&) = delete;

  const std::string& problem() const { return problem_; }

  static zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    auto* file = static_cast<EntryFile*>(state);
    if (cmd == ZIP_SOURCE_FREE) {
      delete file;
      return 0;
    }
    return file->handle(data, length, cmd);
  }

 private:
  zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    switch (cmd) {
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->valid = ZIP_STAT_SIZE;
        stat->size = size_;
        return sizeof(*stat);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_OPEN:
        return open_file();
      case ZIP_SOURCE_READ:
        return read_some(static_cast<char*>(data), length);
      case ZIP_SOURCE_CLOSE:
        file_.reset();
        return 0;
      default:
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  // No exception may cross libzip's callbacks: a failure is the reason and -1.
  zip_int64_t open_file() {
    try {
      file_ = files::open_for_reading(path_);
      if (files::size_of(file_, path_) != size_) {
        return fail("changed size while it was packed", ZIP_ER_CHANGED);
      }
    } catch (const files::FileError& error) {
      return fail(reason_of(error), ZIP_ER_OPEN);
    }
    read_ = 0;
    return 0;
  }

  zip_int64_t read_some(char* buffer, zip_uint64_t length) {
    std::size_t got = 0;
    try {
      got = files::read_at(file_, read_, {reinterpret_cast<std::byte*>(buffer), length}, path_);
    } catch (const files::FileError& error) {
      return fail(reason_of(error), ZIP_ER_READ);
    }
    read_ += got;
    if (read_ > size_ || (got == 0 && read_ != size_)) {
      return fail("changed size while it was packed", ZIP_ER_CHANGED);
    }
    return static_cast<zip_int64_t>(got);
  }

  zip_int64_t fail(const std::string& why, int code) {
    problem_ = "file " + path_.string() + ": " + why;
    zip_error_set(&error_, code, 0);
    return -1;
  }

  std::filesystem::path path_;
  std::uint64_t size_;
  std::uint64_t read_ = 0;
  files::Descriptor file_;
  std::string problem_;
  zip_error_t error_;
};

// The size of an entry's file, checked to be a regular file now, so that a missing file is
// named before anything is written.
std::uint64_t entry_file_size(const std::filesystem::path& file) {
  try {
    return files::size_of(files::open_for_reading(file), file);
  } catch (const files::FileError& error) {
    throw Fault("file " + file.string() + ": " + reason_of(error));
  }
}

struct ProgressState {
  const WriteProgress* progress;
};

void report_progress(zip_t*, double fraction, void* state) {
  (*static_cast<ProgressState*>(state)->progress)(fraction);
}

// Writes the archive of `entries` through `sink`.
void write_archive(const std::filesystem::path& out, std::span<const BundleEntry> entries,
                   Compression compression, ArchiveSink& sink, const WriteProgress& progress) {
  ZipError error;
  ZipSourcePtr target(zip_source_function_create(&ArchiveSink::callback, &sink, error.get()));
  if (!target) fail(out, std::string("cannot create the archive: ") + error.message());
  ZipArchivePtr archive(zip_open_from_source(target.get(), ZIP_CREATE | ZIP_TRUNCATE, error.get()));
  if (!archive) fail(out, std::string("cannot create the archive: ") + error.message());
  target.release();  // the archive owns it now
  ProgressState progress_state{&progress};
  if (progress) {
    zip_register_progress_callback_with_state(archive.get(), 0.001, report_progress, nullptr,
                                              &progress_state);
  }
  const std::int32_t method = compression == Compression::deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE;
  std::vector<const EntryFile*> files;  // owned by their sources, which the archive owns
  for (const BundleEntry& entry : entries) {
    ZipSourcePtr data;
    if (entry.file.empty()) {
      data.reset(zip_source_buffer_create(entry.data.data(), entry.data.size(), 0, error.get()));
    } else {
      auto file = std::make_unique<EntryFile>(entry.file, entry_file_size(entry.file));
      data.reset(zip_source_function_create(&EntryFile::callback, file.get(), error.get()));
      if (data) files.push_back(file.release());
    }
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
    // An entry file's own reason names it better than libzip's code does.
    for (const EntryFile* file : files) {
      if (!file->problem().empty()) throw Fault(file->problem());
    }
    fail(out, std::string("cannot write the archive: ") + zip_strerror(archive.get()));
  }
  archive.release();  // zip_close freed it
}

}  // namespace

void write_bundle(const std::filesystem::path& out, std::span<const BundleEntry> entries,
                  Compression compression, std::array<std::byte, 4> lead,
                  const WriteProgress& progress) {
  check_names(out, entries);
  try {
    files::AtomicFile file(out, {.mode = 0644, .mode_rule = files::ModeRule::exact});
    file.write(lead);
    ArchiveSink sink(file.descriptor().get(), lead.size());
    write_archive(out, entries, compression, sink, progress);
    file.commit();
  } catch (const files::FileError& error) {
    fail(out, error.kind() == files::FileError::Kind::system ? "cannot write: " + reason_of(error)
                                                             : reason_of(error));
  }
}

}  // namespace tarn::tools
