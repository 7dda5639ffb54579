#include "tarn/files/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "tarn/files/file_error.h"

namespace tarn::files {
namespace {

constexpr std::string_view kAction = "cannot write";
constexpr int kNameAttempts = 100;

// ".tmp-" and 12 letters or digits: 17 bytes, so the temporary name fits wherever the target's
// name does. Random, so that no leftover and no other writer can predict or hold it.
std::string temporary_name() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::array<unsigned char, 12> noise{};
  if (::getrandom(noise.data(), noise.size(), GRND_NONBLOCK) !=
      static_cast<ssize_t>(noise.size())) {
    // Very early in boot the pool may not be ready; O_EXCL keeps even a guessable name safe.
    auto seed =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 32);
    for (auto& b : noise) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      b = static_cast<unsigned char>(seed >> 56);
    }
  }
  std::string name = ".tmp-";
  for (unsigned char b : noise) name += kAlphabet[b % kAlphabet.size()];
  return name;
}

// The permissions a replaced regular file has now, if the rule keeps them. A link in its place
// is replaced, not followed, so what it names lends it nothing.
std::optional<mode_t> kept_mode(const Descriptor& folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(info.st_mode)) {
    return info.st_mode & 07777;
  }
  return std::nullopt;
}

// The target's folder, opened once: the temporary file, the rename and the folder's sync all
// happen in this very folder, even if its path is renamed meanwhile. A folder that may be
// written but not listed (no read permission) opens as a path only, and is then not synced.
Descriptor open_folder(const std::filesystem::path& folder, const std::filesystem::path& target) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) raise_errno(kAction, target, errno);
  return Descriptor(fd);
}

// Puts `temp` at `name` only when nothing is there: renameat2's no-replace where the file
// system has it, else a hard link (which fails on an existing name just the same).
int move_without_replacing(int folder, const std::string& temp, const std::string& name) {
  if (::renameat2(folder, temp.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::linkat(folder, temp.c_str(), folder, name.c_str(), 0) != 0) return errno;
  ::unlinkat(folder, temp.c_str(), 0);
  return 0;
}

bool names_no_file(const std::filesystem::path& name) {
  return name.empty() || name == "." || name == ".." || name.has_parent_path();
}

}  // namespace

AtomicFile::AtomicFile(const std::filesystem::path& target, const WriteOptions& options)
    : target_(target), options_(options) {
  const std::filesystem::path name = target.filename();
  if (names_no_file(name)) {
    throw FileError(kAction, target, "the path names no file", 0, FileError::Kind::other);
  }
  folder_ = open_folder(target.has_parent_path() ? target.parent_path() : ".", target);
  name_ = name.string();
  create_temporary();
}

AtomicFile::AtomicFile(const Descriptor& folder, const std::string& name,
                       const std::filesystem::path& shown, const WriteOptions& options)
    : target_(shown), options_(options) {
  if (names_no_file(name)) {
    throw FileError(kAction, shown, "the path names no file", 0, FileError::Kind::other);
  }
  folder_ = folder.duplicate();
  if (!folder_) raise_errno(kAction, shown, errno);
  name_ = name;
  create_temporary();
}

void AtomicFile::create_temporary() {
  // The temporary file is private until commit() gives it its mode; for the umask rule the
  // open's own mode is the final one, as the umask narrows it only there.
  std::optional<mode_t> keep;
  if (options_.mode_rule == ModeRule::keep) keep = kept_mode(folder_, name_);
  const bool narrowed =
      options_.mode_rule == ModeRule::umask || (options_.mode_rule == ModeRule::keep && !keep);
  if (keep) options_.mode = *keep;
  options_.mode_rule = narrowed ? ModeRule::umask : ModeRule::exact;
  const mode_t open_mode = narrowed ? options_.mode : 0600;

  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string candidate = temporary_name();
    const int fd =
        ::openat(folder_.get(), candidate.c_str(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, open_mode);
    if (fd >= 0) {
      file_.reset(fd);
      temp_name_ = std::move(candidate);
      temp_ = target_.parent_path() / temp_name_;
      return;
    }
    if (errno != EEXIST && errno != EINTR) raise_errno(kAction, target_, errno);
  }
  throw FileError(kAction, target_, "no free temporary name in its folder", 0,
                  FileError::Kind::other);
}

AtomicFile::~AtomicFile() {
  if (committed_ || temp_name_.empty()) return;
  file_.reset();
  ::unlinkat(folder_.get(), temp_name_.c_str(), 0);
}

void AtomicFile::write(std::span<const std::byte> bytes) {
  if (!file_) {
    throw FileError(kAction, target_, "the file is already committed", 0, FileError::Kind::other);
  }
  const std::byte* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(file_.get(), data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      raise_errno(kAction, target_, errno);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

void AtomicFile::commit() {
  if (!file_) {
    throw FileError(kAction, target_, "the file is already committed", 0, FileError::Kind::other);
  }
  if (options_.mode_rule == ModeRule::exact && ::fchmod(file_.get(), options_.mode) != 0) {
    raise_errno(kAction, target_, errno);
  }
  if (::fsync(file_.get()) != 0) raise_errno(kAction, target_, errno);
  if (const int error = file_.close(); error != 0) raise_errno(kAction, target_, error);
  if (options_.replace == Replace::yes) {
    if (::renameat(folder_.get(), temp_name_.c_str(), folder_.get(), name_.c_str()) != 0) {
      raise_errno(kAction, target_, errno);
    }
  } else if (const int error = move_without_replacing(folder_.get(), temp_name_, name_);
             error != 0) {
    raise_errno(kAction, target_, error);
  }
  committed_ = true;
  // Makes the rename itself last. Some file systems cannot sync a folder (and a folder opened
  // as a path only cannot be synced); the new file is in place all the same: best effort.
  ::fsync(folder_.get());
}

void write_atomic(const std::filesystem::path& target, std::span<const std::byte> bytes,
                  const WriteOptions& options) {
  AtomicFile file(target, options);
  file.write(bytes);
  file.commit();
}

void write_atomic_at(const Descriptor& folder, const std::string& name,
                     const std::filesystem::path& shown, std::span<const std::byte> bytes,
                     const WriteOptions& options) {
  AtomicFile file(folder, name, shown, options);
  file.write(bytes);
  file.commit();
}

}  // namespace tarn::files
