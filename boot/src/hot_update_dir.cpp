#include "hot_update_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "tarn/engine/engine.h"
#include "tarn/engine/fault.h"

namespace tarn::boot {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& shown) {
  throw engine::IoFault("cannot " + what + " " + shown + ": " + std::strerror(errno));
}

void sync_dir(int dir) {
  // A directory that cannot be synced (some file systems say EINVAL) is as durable as it gets.
  ::fsync(dir);
}

}  // namespace

DirFd::~DirFd() {
  if (fd_ >= 0) ::close(fd_);
}
DirFd::DirFd(DirFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
DirFd& DirFd::operator=(DirFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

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
  const std::string temp = name + ".tmp-" + std::to_string(::getpid());
  ::unlinkat(dir, temp.c_str(), 0);  // left by a process of this id that died mid-write
  const int fd =
      ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) fail("create a temporary file for", shown);
  const char* data = text.data();
  std::size_t left = text.size();
  bool ok = true;
  while (ok && left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  const int saved = errno;
  ::close(fd);
  if (!ok || ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
    const int reason = ok ? errno : saved;
    ::unlinkat(dir, temp.c_str(), 0);
    errno = reason;
    fail("write", shown);
  }
  sync_dir(dir);
}

std::optional<std::string> read_small_file_at(int dir, const std::string& name, std::size_t cap) {
  const int fd =
      ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= cap) {
    text.emplace(cap + 1, '\0');
    std::size_t used = 0;
    for (;;) {
      const ssize_t n = ::read(fd, text->data() + used, text->size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      used += static_cast<std::size_t>(n);
      if (used == text->size()) break;
    }
    if (used > cap) {
      text.reset();
    } else {
      text->resize(used);
    }
  }
  ::close(fd);
  return text;
}

void remove_durably(int dir, const std::string& name, const std::string& shown) {
  if (::unlinkat(dir, name.c_str(), 0) != 0) {
    if (errno == ENOENT) return;
    fail("remove", shown);
  }
  sync_dir(dir);
}

std::optional<std::string> relative_to_data_dir(const engine::Text& path) {
  const std::string native = engine::to_utf8(path);
  const std::string prefix = data_dir_native() + "/";
  if (native.size() <= prefix.size() || native.compare(0, prefix.size(), prefix) != 0 ||
      native.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  const std::string relative = native.substr(prefix.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = relative.find('/', start);
    const std::string part = relative.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return relative;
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
