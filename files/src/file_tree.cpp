#include "tarn/files/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "tarn/files/file_error.h"

namespace tarn::files {
namespace {

[[noreturn]] void raise_errno_fault(std::string_view action, const std::filesystem::path& shown,
                                    int error) {
  raise_errno(action, shown, error);
}

[[noreturn]] void raise_io_fault(std::string_view action, const std::filesystem::path& shown,
                                 const std::string& reason) {
  throw FileError(action, shown, reason, 0, FileError::Kind::other);
}

// Deeper trees than this are refused rather than walked: each level holds a descriptor.
constexpr int kMaxDepth = 256;
// A directory that keeps filling while it is emptied is given up after this many passes.
constexpr int kMaxEmptyingPasses = 8;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

int retry_open_at(int dir, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The "/"-separated components of a relative name, empty ones skipped.
std::vector<std::string> components(std::string_view relative, const std::filesystem::path& shown) {
  std::vector<std::string> parts;
  const std::string utf8(relative);
  if (utf8.find('\0') != std::string::npos) raise_io_fault("cannot use", shown, "it holds a NUL");
  std::size_t start = 0;
  while (start <= utf8.size()) {
    std::size_t end = utf8.find('/', start);
    if (end == std::string::npos) end = utf8.size();
    std::string part = utf8.substr(start, end - start);
    if (part == "." || part == "..") {
      raise_io_fault("cannot use", shown, "a \".\" or \"..\" component would leave its folder");
    }
    if (!part.empty()) parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

// How one entry was found.
enum class Found { nothing, file, directory, other };

Found kind_of(int dir, const std::string& name, bool follow) {
  struct stat info {};
  if (::fstatat(dir, name.c_str(), &info, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return Found::nothing;
  }
  if (S_ISREG(info.st_mode)) return Found::file;
  if (S_ISDIR(info.st_mode)) return Found::directory;
  return Found::other;
}

bool is_link(int dir, const std::string& name) {
  struct stat info {};
  return ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Unlinks a non-directory entry; one already gone counts as deleted.
void unlink_entry(int dir, const std::string& name, const std::filesystem::path& shown) {
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
    raise_errno_fault("cannot delete", shown, errno);
  }
}

void remove_tree_at(int parent, const std::string& name, const std::filesystem::path& shown,
                    int depth);

struct DirectoryEntry {
  std::string name;
  unsigned char type;  // d_type: DT_UNKNOWN when the file system does not say
};

// The entries of the open directory `dir` but "." and "..". The listing reads through a
// duplicate of `dir` and is closed before this returns, so callers that descend keep only one
// descriptor per level open.
std::vector<DirectoryEntry> read_entries(int dir, const std::filesystem::path& shown) {
  Descriptor listing_fd(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!listing_fd) raise_errno_fault("cannot list", shown, errno);
  DIR* stream = ::fdopendir(listing_fd.get());
  if (stream == nullptr) raise_errno_fault("cannot list", shown, errno);
  (void)listing_fd.release();  // the stream owns it now
  std::vector<DirectoryEntry> entries;
  int read_error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      read_error = errno;
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") entries.push_back({name, entry->d_type});
  }
  ::closedir(stream);
  if (read_error != 0) raise_errno_fault("cannot list", shown, read_error);
  return entries;
}

// The entry itself decides: a link to a directory is not a directory here.
bool is_directory_entry(int dir, const DirectoryEntry& entry) {
  return entry.type == DT_DIR ||
         (entry.type == DT_UNKNOWN && kind_of(dir, entry.name, false) == Found::directory);
}

// Deletes everything in the open directory `dir`; entries that vanish meanwhile are fine.
void empty_directory(int dir, const std::filesystem::path& shown, int depth) {
  for (const DirectoryEntry& entry : read_entries(dir, shown)) {
    const std::string& entry_name = entry.name;
    const std::filesystem::path entry_shown = shown.string() + "/" + entry_name;
    if (is_directory_entry(dir, entry)) {
      remove_tree_at(dir, entry_name, entry_shown, depth + 1);
      continue;
    }
    if (::unlinkat(dir, entry_name.c_str(), 0) == 0 || errno == ENOENT) continue;
    // Replaced by a directory since it was listed.
    if (errno == EISDIR || errno == EPERM) {
      if (kind_of(dir, entry_name, false) == Found::directory) {
        remove_tree_at(dir, entry_name, entry_shown, depth + 1);
        continue;
      }
    }
    raise_errno_fault("cannot delete", entry_shown, errno);
  }
}

// Deletes the real directory `name` in `parent` with its contents, never following a link;
// an entry that turns out to be something else by now is removed as that entry.
void remove_tree_at(int parent, const std::string& name, const std::filesystem::path& shown,
                    int depth) {
  if (depth > kMaxDepth) {
    raise_io_fault("cannot delete", shown,
                   "nested more than " + std::to_string(kMaxDepth) + " directories deep");
  }
  for (int pass = 0; pass < kMaxEmptyingPasses; ++pass) {
    Descriptor dir(retry_open_at(parent, name.c_str(), kDirectoryFlags));
    if (!dir) {
      if (errno == ENOENT) return;  // already gone: deleted
      // A link or a file in its place now: it goes as an entry, its target untouched.
      if (errno == ELOOP || errno == ENOTDIR) return unlink_entry(parent, name, shown);
      raise_errno_fault("cannot open", shown, errno);
    }
    empty_directory(dir.get(), shown, depth);
    if (::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return;
    // Something was added meanwhile: empty it again, a bounded number of times.
    if (errno != ENOTEMPTY && errno != EEXIST) raise_errno_fault("cannot delete", shown, errno);
  }
  raise_io_fault("cannot delete", shown, "it keeps filling while it is deleted");
}

}  // namespace

namespace {

constexpr int kRootFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

}  // namespace

FileTree::FileTree(const std::filesystem::path& root) : root_(root) {
  fd_ = Descriptor(retry_open_at(AT_FDCWD, root.c_str(), kRootFlags));
  if (!fd_) raise_errno_fault("cannot open", root, errno);
}

FileTree::FileTree(std::filesystem::path root, Descriptor fd)
    : root_(std::move(root)), fd_(std::move(fd)) {}

FileTree FileTree::over(Descriptor directory, std::filesystem::path shown) {
  if (!directory) raise_io_fault("cannot open", shown, "no directory is open");
  return FileTree(std::move(shown), std::move(directory));
}

std::optional<FileTree> FileTree::open_if_present(const std::filesystem::path& root) {
  Descriptor fd(retry_open_at(AT_FDCWD, root.c_str(), kRootFlags));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    raise_errno_fault("cannot open", root, errno);
  }
  return FileTree(root, std::move(fd));
}

namespace {

// The walk to the parent of the last component: the parent's descriptor and the last name,
// or none when a component is missing, is not a directory, or is a link.
struct Parent {
  Descriptor dir;
  std::string name;
};

std::optional<Parent> walk_to_parent(int root, const std::vector<std::string>& parts,
                                     const std::filesystem::path& shown) {
  Descriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current) raise_errno_fault("cannot open", shown, errno);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Descriptor next(retry_open_at(current.get(), parts[i].c_str(), kDirectoryFlags));
    if (!next) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::nullopt;
      raise_errno_fault("cannot open", shown, errno);
    }
    current = std::move(next);
  }
  return Parent{std::move(current), parts.empty() ? std::string() : parts.back()};
}

}  // namespace

void FileTree::create_directories(std::string_view relative, mode_t mode) const {
  const std::filesystem::path shown = this->shown(relative);
  Descriptor current(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!current) raise_errno_fault("cannot create directory", shown, errno);
  for (const std::string& part : components(relative, shown)) {
    if (::mkdirat(current.get(), part.c_str(), mode) != 0 && errno != EEXIST) {
      raise_errno_fault("cannot create directory", shown, errno);
    }
    Descriptor next(retry_open_at(current.get(), part.c_str(), kDirectoryFlags));
    if (!next) {
      if (errno == ELOOP || (errno == ENOTDIR && is_link(current.get(), part))) {
        raise_io_fault("cannot create directory", shown,
                       "a symbolic link is in the way of \"" + part + "\"; it is not followed");
      }
      if (errno == ENOTDIR)
        raise_io_fault("cannot create directory", shown, "a file is in the way");
      raise_errno_fault("cannot create directory", shown, errno);
    }
    current = std::move(next);
  }
}

void FileTree::delete_file(std::string_view relative) const {
  const std::filesystem::path shown = this->shown(relative);
  const std::vector<std::string> parts = components(relative, shown);
  if (parts.empty()) return;  // the root is no file
  std::optional<Parent> parent = walk_to_parent(fd_.get(), parts, shown);
  if (!parent) return;
  // A link to a file goes as a link; one to anything else stays, as a directory does.
  if (kind_of(parent->dir.get(), parent->name, true) != Found::file) return;
  if (kind_of(parent->dir.get(), parent->name, false) == Found::directory) return;
  unlink_entry(parent->dir.get(), parent->name, shown);
}

void FileTree::delete_directory(std::string_view relative) const {
  const std::filesystem::path shown = this->shown(relative);
  const std::vector<std::string> parts = components(relative, shown);
  if (parts.empty()) raise_io_fault("cannot delete", shown, "it names the root itself");
  std::optional<Parent> parent = walk_to_parent(fd_.get(), parts, shown);
  if (!parent) return;
  const int dir = parent->dir.get();
  if (kind_of(dir, parent->name, true) != Found::directory) return;
  if (is_link(dir, parent->name)) return unlink_entry(dir, parent->name, shown);
  remove_tree_at(dir, parent->name, shown, 0);
}

void FileTree::remove_entry(std::string_view relative) const {
  const std::filesystem::path shown = this->shown(relative);
  const std::vector<std::string> parts = components(relative, shown);
  if (parts.empty()) return;
  std::optional<Parent> parent = walk_to_parent(fd_.get(), parts, shown);
  if (!parent) return;
  if (kind_of(parent->dir.get(), parent->name, false) == Found::directory) return;
  unlink_entry(parent->dir.get(), parent->name, shown);
}

FileTree::Listing FileTree::list(std::string_view relative) const {
  const std::filesystem::path shown = this->shown(relative);
  std::vector<std::string> parts = components(relative, shown);
  parts.emplace_back(".");
  std::optional<Parent> parent = walk_to_parent(fd_.get(), parts, shown);
  if (!parent) raise_io_fault("cannot list", shown, "not a directory reached without a link");
  Listing listing;
  for (const DirectoryEntry& entry : read_entries(parent->dir.get(), shown)) {
    // A link to a directory is listed among the files.
    const bool directory = is_directory_entry(parent->dir.get(), entry);
    (directory ? listing.directories : listing.files).push_back(entry.name);
  }
  return listing;
}

std::optional<Descriptor> FileTree::open_file(std::string_view relative, int& error) const {
  const std::filesystem::path shown = this->shown(relative);
  std::vector<std::string> parts;
  try {
    parts = components(relative, shown);
  } catch (const FileError&) {
    error = EINVAL;
    return std::nullopt;
  }
  if (parts.empty()) {
    error = EISDIR;
    return std::nullopt;
  }
  std::optional<Parent> parent = walk_to_parent(fd_.get(), parts, shown);
  if (!parent) {
    error = ENOENT;
    return std::nullopt;
  }
  Descriptor fd(retry_open_at(parent->dir.get(), parent->name.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    error = errno;
    return std::nullopt;
  }
  error = 0;
  return fd;
}

std::optional<struct stat> FileTree::entry_status(std::string_view relative) const {
  const std::filesystem::path shown = this->shown(relative);
  std::vector<std::string> parts = components(relative, shown);
  if (parts.empty()) parts.emplace_back(".");
  std::optional<Parent> parent = walk_to_parent(fd_.get(), parts, shown);
  if (!parent) return std::nullopt;
  struct stat info {};
  if (::fstatat(parent->dir.get(), parent->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    raise_errno_fault("cannot look at", shown, errno);
  }
  return info;
}

std::filesystem::path FileTree::shown(std::string_view relative) const {
  std::string joined = root_.string();
  joined += '/';
  joined += relative;
  return joined;
}

namespace {

// Opens each of `parts` in turn from `root`, never following a link; the last one opened.
// Refuses, with the errno value as FileError::error(), a missing folder (ENOENT), a link
// (ELOOP) and a file (ENOTDIR) on the way.
Descriptor walk_down(int root, const std::vector<std::string>& parts, std::size_t count,
                     std::string_view action, const std::filesystem::path& shown) {
  Descriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current) raise_errno_fault(action, shown, errno);
  for (std::size_t i = 0; i < count; ++i) {
    Descriptor next(retry_open_at(current.get(), parts[i].c_str(), kDirectoryFlags));
    if (!next) {
      const int error = errno == ENOTDIR && is_link(current.get(), parts[i]) ? ELOOP : errno;
      if (error == ELOOP) {
        throw FileError(action, shown,
                        "a symbolic link is in the way of \"" + parts[i] + "\"; it is not followed",
                        ELOOP);
      }
      raise_errno_fault(action, shown, error);
    }
    current = std::move(next);
  }
  return current;
}

// The folder holding the last of `parts` and that last name; refuses a name that names the
// root itself.
std::pair<Descriptor, std::string> walk_to_folder_of(int root,
                                                     const std::vector<std::string>& parts,
                                                     std::string_view action,
                                                     const std::filesystem::path& shown) {
  if (parts.empty()) raise_io_fault(action, shown, "it names the root itself");
  return {walk_down(root, parts, parts.size() - 1, action, shown), parts.back()};
}

}  // namespace

Descriptor FileTree::open_directory(std::string_view relative) const {
  const std::filesystem::path shown = this->shown(relative);
  const std::vector<std::string> parts = components(relative, shown);
  return walk_down(fd_.get(), parts, parts.size(), "cannot open", shown);
}

void FileTree::rename(std::string_view from, std::string_view to, Replace replace) const {
  constexpr std::string_view kAction = "cannot move";
  const std::filesystem::path from_shown = shown(from);
  const std::filesystem::path to_shown = shown(to);
  const auto [from_dir, from_name] =
      walk_to_folder_of(fd_.get(), components(from, from_shown), kAction, from_shown);
  const auto [to_dir, to_name] =
      walk_to_folder_of(fd_.get(), components(to, to_shown), kAction, to_shown);
  const int rc = replace == Replace::yes
                     ? ::renameat(from_dir.get(), from_name.c_str(), to_dir.get(), to_name.c_str())
                     : ::renameat2(from_dir.get(), from_name.c_str(), to_dir.get(), to_name.c_str(),
                                   RENAME_NOREPLACE);
  if (rc != 0) raise_errno_fault(kAction, errno == ENOENT ? from_shown : to_shown, errno);
  // Best effort, as for an atomic write: a folder that cannot be synced keeps the move anyway.
  ::fsync(to_dir.get());
  ::fsync(from_dir.get());
}

bool FileTree::make_directory(std::string_view relative, mode_t mode) const {
  constexpr std::string_view kAction = "cannot create directory";
  const std::filesystem::path shown = this->shown(relative);
  const auto [folder, name] =
      walk_to_folder_of(fd_.get(), components(relative, shown), kAction, shown);
  if (::mkdirat(folder.get(), name.c_str(), mode) == 0) return true;
  if (errno == EEXIST) return false;
  raise_errno_fault(kAction, shown, errno);
}

void FileTree::write_atomic(std::string_view relative, std::span<const std::byte> bytes,
                            const WriteOptions& options) const {
  const std::filesystem::path shown = this->shown(relative);
  const auto [folder, name] =
      walk_to_folder_of(fd_.get(), components(relative, shown), "cannot write", shown);
  write_atomic_at(folder, name, shown, bytes, options);
}

}  // namespace tarn::files
