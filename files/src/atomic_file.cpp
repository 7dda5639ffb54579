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

// The permissions a replaced regular file has now, if the rule keeps them.
std::optional<mode_t> kept_mode(const std::filesystem::path& target) {
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 07777;
  return std::nullopt;
}

// Makes the rename itself last. Some file systems cannot sync a folder; the new file is in
// place all the same, so this is best effort.
void sync_folder(const std::filesystem::path& folder) {
  Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

// Puts `temp` at `target` only when nothing is there: renameat2's no-replace where the file
// system has it, else a hard link (which fails on an existing name just the same).
int move_without_replacing(const std::filesystem::path& temp, const std::filesystem::path& target) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(temp.c_str(), target.c_str()) != 0) return errno;
  ::unlink(temp.c_str());
  return 0;
}

}  // namespace

AtomicFile::AtomicFile(const std::filesystem::path& target, const WriteOptions& options)
    : target_(target), options_(options) {
  const std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") {
    throw FileError(kAction, target, "the path names no file", 0, FileError::Kind::other);
  }
  folder_ = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");

  // The temporary file is private until commit() gives it its mode; for the umask rule the
  // open's own mode is the final one, as the umask narrows it only there.
  std::optional<mode_t> keep;
  if (options_.mode_rule == ModeRule::keep) keep = kept_mode(target);
  const bool narrowed =
      options_.mode_rule == ModeRule::umask || (options_.mode_rule == ModeRule::keep && !keep);
  if (keep) options_.mode = *keep;
  options_.mode_rule = narrowed ? ModeRule::umask : ModeRule::exact;
  const mode_t open_mode = narrowed ? options_.mode : 0600;

  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::filesystem::path candidate = folder_ / temporary_name();
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
               open_mode);
    if (fd >= 0) {
      file_.reset(fd);
      temp_ = std::move(candidate);
      return;
    }
    if (errno != EEXIST && errno != EINTR) raise_errno(kAction, target, errno);
  }
  throw FileError(kAction, target, "no free temporary name in its folder", 0,
                  FileError::Kind::other);
}

AtomicFile::~AtomicFile() {
  if (committed_ || temp_.empty()) return;
  file_.reset();
  ::unlink(temp_.c_str());
}

void AtomicFile::write(std::span<const std::byte> bytes) {
  if (!file_)
    throw FileError(kAction, target_, "the file is already committed", 0, FileError::Kind::other);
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
  if (!file_)
    throw FileError(kAction, target_, "the file is already committed", 0, FileError::Kind::other);
  if (options_.mode_rule == ModeRule::exact && ::fchmod(file_.get(), options_.mode) != 0) {
    raise_errno(kAction, target_, errno);
  }
  if (::fsync(file_.get()) != 0) raise_errno(kAction, target_, errno);
  if (const int error = file_.close(); error != 0) raise_errno(kAction, target_, error);
  if (options_.replace == Replace::yes) {
    if (::rename(temp_.c_str(), target_.c_str()) != 0) raise_errno(kAction, target_, errno);
  } else if (const int error = move_without_replacing(temp_, target_); error != 0) {
    raise_errno(kAction, target_, error);
  }
  committed_ = true;
  sync_folder(folder_);
}

void write_atomic(const std::filesystem::path& target, std::span<const std::byte> bytes,
                  const WriteOptions& options) {
  AtomicFile file(target, options);
  file.write(bytes);
  file.commit();
}

}  // namespace tarn::files
