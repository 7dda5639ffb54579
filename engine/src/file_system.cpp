#include "tarn/engine/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "file_io.h"
#include "tarn/files/atomic_file.h"

namespace tarn::engine::fs {
namespace {

namespace stdfs = std::filesystem;
using detail::raise_errno_fault;
using detail::raise_io_fault;

stdfs::path native(TextView path) {
  return stdfs::path(to_utf8(path));
}

// The entry's type, following a link when `follow` is set; none when nothing is there.
// Errors other than "no such entry" are faults: an unreadable parent must not look like an
// absent file.
std::optional<mode_t> entry_mode(const stdfs::path& path, bool follow) {
  struct stat info {};
  int rc = follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (rc == 0) return info.st_mode;
  if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG) {
    return std::nullopt;
  }
  raise_errno_fault("cannot inspect", path, errno);
}

enum class Kind { files, directories };

std::vector<Text> list_entries(TextView dir, Kind kind) {
  const auto path = native(dir);
  std::error_code error;
  stdfs::directory_iterator it(path, error);
  if (error) raise_io_fault("cannot list", path, error.message());
  std::vector<Text> names;
  for (; it != stdfs::directory_iterator(); it.increment(error)) {
    if (error) break;
    // The link itself decides: a link to a directory is listed among the files.
    auto status = it->symlink_status(error);
    if (error) {
      // An entry removed since the directory was read is simply not there any more.
      if (error == std::errc::no_such_file_or_directory) {
        error.clear();
        continue;
      }
      raise_io_fault("cannot inspect", it->path(), error.message());
    }
    bool is_directory = status.type() == stdfs::file_type::directory;
    if (is_directory == (kind == Kind::directories)) {
      Text full(dir);
      full += u'/';
      full += from_utf8(it->path().filename().string());
      names.push_back(std::move(full));
    }
  }
  if (error) raise_io_fault("cannot list", path, error.message());
  return names;
}

}  // namespace

bool file_exists(TextView path) {
  auto mode = entry_mode(native(path), /*follow=*/true);
  return mode && S_ISREG(*mode);
}

bool directory_exists(TextView path) {
  auto mode = entry_mode(native(path), /*follow=*/true);
  return mode && S_ISDIR(*mode);
}

std::vector<std::byte> read_all_bytes(TextView path) {
  const auto native_path = native(path);
  auto bytes = detail::read_file_if_present(native_path);
  if (!bytes) raise_io_fault("cannot read", native_path, "no such file");
  return std::move(*bytes);
}

void write_all_bytes_atomic(TextView path, std::span<const std::byte> bytes) {
  const auto target = native(path);
  // A replaced file keeps its permissions; a new one gets what the umask leaves of 0666.
  detail::as_io_fault([&] {
    files::write_atomic(
        target, bytes,
        {.mode = 0666, .mode_rule = files::ModeRule::keep, .replace = files::Replace::yes});
  });
}

void delete_file(TextView path) {
  const auto native_path = native(path);
  auto mode = entry_mode(native_path, /*follow=*/false);
  if (!mode) raise_io_fault("cannot delete", native_path, "no such file");
  if (S_ISDIR(*mode)) raise_io_fault("cannot delete", native_path, "it is a directory");
  // unlink removes a link itself, never what it points to.
  if (::unlink(native_path.c_str()) != 0) raise_errno_fault("cannot delete", native_path, errno);
}

void delete_directory_recursive(TextView path) {
  const auto native_path = native(path);
  auto mode = entry_mode(native_path, /*follow=*/false);
  if (!mode) raise_io_fault("cannot delete", native_path, "no such directory");
  if (S_ISLNK(*mode)) {
    if (::unlink(native_path.c_str()) != 0) {
      raise_errno_fault("cannot delete", native_path, errno);
    }
    return;
  }
  if (!S_ISDIR(*mode)) raise_io_fault("cannot delete", native_path, "it is not a directory");
  // remove_all inspects entries without following links, so a link below is removed as a
  // link and its target stays.
  std::error_code error;
  stdfs::remove_all(native_path, error);
  if (error) raise_io_fault("cannot delete", native_path, error.message());
}

void create_directories(TextView path) {
  const auto native_path = native(path);
  std::error_code error;
  stdfs::create_directories(native_path, error);
  if (error) raise_io_fault("cannot create directory", native_path, error.message());
  if (!stdfs::is_directory(native_path, error)) {
    raise_io_fault("cannot create directory", native_path,
                   error ? error.message() : "a file is in the way");
  }
}

std::vector<Text> list_files(TextView dir) {
  return list_entries(dir, Kind::files);
}

std::vector<Text> list_directories(TextView dir) {
  return list_entries(dir, Kind::directories);
}

}  // namespace tarn::engine::fs
