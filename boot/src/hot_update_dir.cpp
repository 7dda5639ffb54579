#include "hot_update_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "boot_fault.h"
#include "path_below.h"
#include "tarn/engine/engine.h"
#include "tarn/files/atomic_file.h"
#include "tarn/files/file_error.h"
#include "tarn/files/read.h"

namespace tarn::boot {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& shown) {
  throw Fault("cannot " + what + " " + shown + ": " + std::strerror(errno));
}

void sync_dir(int dir) {
  // A directory that cannot be synced (some file systems say EINVAL) is as durable as it gets.
  ::fsync(dir);
}

}  // namespace

DirFd open_or_make_dir(int parent, const std::string& name, const std::string& shown) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) fail("make", shown);
  DirFd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) fail("open the folder", shown);
  return dir;
}

std::string data_dir_native() {
  return engine::to_utf8(engine::Engine::current().persistent_data_path());
}

DirFd open_hot_update_dir() {
  const std::string data = data_dir_native();
  DirFd data_dir(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!data_dir) fail("open the data directory", data);
  return open_or_make_dir(data_dir.get(), std::string(kHotUpdateDir),
                          data + "/" + std::string(kHotUpdateDir));
}

void write_durably(int dir, const std::string& name, std::string_view text,
                   const std::string& shown) {
  try {
    const DirFd folder(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!folder) fail("write", shown);
    files::write_atomic_at(folder, name, shown, std::as_bytes(std::span(text.data(), text.size())),
                           {.mode = 0600, .mode_rule = files::ModeRule::exact});
  } catch (const files::FileError& error) {
    throw Fault(error.what());
  }
}

std::optional<std::string> read_small_file_at(int dir, const std::string& name, std::size_t cap) {
  try {
    const DirFd folder(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
    if (!folder) return std::nullopt;
    const std::optional<DirFd> file = files::open_for_reading_at(folder, name, name);
    if (!file) return std::nullopt;
    const std::vector<std::byte> bytes = files::read_whole(*file, name, cap);
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } catch (const files::FileError&) {
    return std::nullopt;  // a link, a pipe, too large or unreadable: not a record of ours
  }
}

void remove_durably(int dir, const std::string& name, const std::string& shown) {
  if (::unlinkat(dir, name.c_str(), 0) != 0) {
    if (errno == ENOENT) return;
    fail("remove", shown);
  }
  sync_dir(dir);
}

void remove_leftover_temp_files() {
  const std::string data = data_dir_native() + "/" + std::string(kHotUpdateDir);
  DirFd dir(::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return;
  DIR* listing = ::fdopendir(dir.get());
  if (listing == nullptr) return;
  const int fd = dir.release();  // the listing owns it now
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.starts_with(".tmp-")) leftovers.emplace_back(name);
  }
  for (const std::string& name : leftovers) {
    struct stat info {};
    if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
      ::unlinkat(fd, name.c_str(), 0);
    }
  }
  ::closedir(listing);
}

std::optional<std::string> relative_to_data_dir(const engine::Text& path) {
  const engine::Text prefix = engine::Engine::current().persistent_data_path() + u"/";
  if (!path.starts_with(prefix)) return std::nullopt;
  const PathBelow below = path_below(engine::TextView(path).substr(prefix.size()));
  // The data directory itself is no file of it.
  if (!below.path || below.path->empty()) return std::nullopt;
  return engine::to_utf8(*below.path);
}

std::string as_one_name(std::string_view relative) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string name;
  for (const char c : relative) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%' || c == '/' || byte < 0x20 || byte == 0x7f) {
      name += '%';
      name += kHex[byte >> 4];
      name += kHex[byte & 15];
    } else {
      name += c;
    }
  }
  return name;
}

}  // namespace tarn::boot
