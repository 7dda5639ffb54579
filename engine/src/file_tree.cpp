#include "tarn/engine/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "file_io.h"
#include "tarn/engine/fault.h"

namespace tarn::engine::fs {
namespace {

using detail::raise_errno_fault;
using detail::raise_io_fault;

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
std::vector<std::string> components(TextView relative, const std::string& shown) {
  std::vector<std::string> parts;
  const std::string utf8 = to_utf8(relative);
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
void unlink_entry(int dir, const std::string& name, const std::string& shown) {
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
    raise_errno_fault("cannot delete", shown, errno);
  }
}

void remove_tree_at(int parent, const std::string& name, const std::string& shown, int depth);

struct DirectoryEntry {
  std::string name;
  unsigned char type;  // d_type: DT_UNKNOWN when the file system does not say
};

// The entries of the open directory `dir` but "." and "..". The listing reads through a
// duplicate of `dir` and is closed before this returns, so callers that descend keep only one
// descriptor per level open.
std::vector<DirectoryEntry> read_entries(int dir, const std::string& shown) {
  FileDescriptor listing_fd(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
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
void empty_directory(int dir, const std::string& shown, int depth) {
  for (const DirectoryEntry& entry : read_entries(dir, shown)) {
    const std::string& entry_name = entry.name;
    const std::string entry_shown = shown + "/" + entry_name;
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
void remove_tree_at(int parent, const std::string& name, const std::string& shown, int depth) {
  if (depth > kMaxDepth) {
    raise_io_fault("cannot delete", shown,
                   "nested more than " + std::to_string(kMaxDepth) + " directories deep");
  }
  for (int pass = 0; pass < kMaxEmptyingPasses; ++pass) {
    FileDescriptor dir(retry_open_at(parent, name.c_str(), kDirectoryFlags));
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

FileTree::FileTree(TextView root) : root_(root) {
  const std::string path = to_utf8(root);
  fd_ = FileDescriptor(retry_open_at(AT_FDCWD, path.c_str(), kRootFlags));
  if (!fd_) raise_errno_fault("cannot open", path, errno);
}

FileTree::FileTree(Text root, FileDescriptor fd) : root_(std::move(root)), fd_(std::move(fd)) {}

std::optional<FileTree> FileTree::open_if_present(TextView root) {
  const std::string path = to_utf8(root);
  FileDescriptor fd(retry_open_at(AT_FDCWD, path.c_str(), kRootFlags));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    raise_errno_fault("cannot open", path, errno);
  }
  return FileTree(Text(root), std::move(fd));
}

namespace {

// The walk to the parent of the last component: the parent's descriptor and the last name,
// or none when a component is missing, is not a directory, or is a link.
struct Parent {
  FileDescriptor dir;
  std::string name;
};

std::optional<Parent> walk_to_parent(int root, const std::vector<std::string>& parts,
                                     const std::string& shown) {
  FileDescriptor current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current) raise_errno_fault("cannot open", shown, errno);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    FileDescriptor next(retry_open_at(current.get(), parts[i].c_str(), kDirectoryFlags));
    if (!next) {
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return std::nullopt;
      raise_errno_fault("cannot open", shown, errno);
    }
    current = std::move(next);
  }
  return Parent{std::move(current), parts.empty() ? std::string() : parts.back()};
}

std::string join(const Text& root, TextView relative) {
  return to_utf8(root) + "/" + to_utf8(relative);
}

}  // namespace

void FileTree::create_directories(TextView relative) const {
  const std::string shown = join(root_, relative);
  FileDescriptor current(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!current) raise_errno_fault("cannot create directory", shown, errno);
  for (const std::string& part : components(relative, shown)) {
    if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      raise_errno_fault("cannot create directory", shown, errno);
    }
    FileDescriptor next(retry_open_at(current.get(), part.c_str(), kDirectoryFlags));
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

void FileTree::delete_file(TextView relative) const {
  const std::string shown = join(root_, relative);
  const std::vector<std::string> parts = components(relative, shown);
  if (parts.empty()) return;  // the root is no file
  std::optional<Parent> parent = walk_to_parent(fd_.get(), parts, shown);
  if (!parent) return;
  // A link to a file goes as a link; one to anything else stays, as a directory does.
  if (kind_of(parent->dir.get(), parent->name, true) != Found::file) return;
  if (kind_of(parent->dir.get(), parent->name, false) == Found::directory) return;
  unlink_entry(parent->dir.get(), parent->name, shown);
}

void FileTree::delete_directory(TextView relative) const {
  const std::string shown = join(root_, relative);
  const std::vector<std::string> parts = components(relative, shown);
  if (parts.empty()) raise_io_fault("cannot delete", shown, "it names the root itself");
  std::optional<Parent> parent = walk_to_parent(fd_.get(), parts, shown);
  if (!parent) return;
  const int dir = parent->dir.get();
  if (kind_of(dir, parent->name, true) != Found::directory) return;
  if (is_link(dir, parent->name)) return unlink_entry(dir, parent->name, shown);
  remove_tree_at(dir, parent->name, shown, 0);
}

void FileTree::remove_entry(TextView relative) const {
  const std::string shown = join(root_, relative);
  const std::vector<std::string> parts = components(relative, shown);
  if (parts.empty()) return;
  std::optional<Parent> parent = walk_to_parent(fd_.get(), parts, shown);
  if (!parent) return;
  if (kind_of(parent->dir.get(), parent->name, false) == Found::directory) return;
  unlink_entry(parent->dir.get(), parent->name, shown);
}

FileTree::Listing FileTree::list(TextView relative) const {
  const std::string shown = join(root_, relative);
  std::vector<std::string> parts = components(relative, shown);
  parts.emplace_back(".");
  std::optional<Parent> parent = walk_to_parent(fd_.get(), parts, shown);
  if (!parent) raise_io_fault("cannot list", shown, "not a directory reached without a link");
  Listing listing;
  for (const DirectoryEntry& entry : read_entries(parent->dir.get(), shown)) {
    // A link to a directory is listed among the files.
    const bool directory = is_directory_entry(parent->dir.get(), entry);
    (directory ? listing.directories : listing.files).push_back(from_utf8(entry.name));
  }
  return listing;
}

std::optional<FileDescriptor> FileTree::open_file(TextView relative, int& error) const {
  const std::string shown = join(root_, relative);
  std::vector<std::string> parts;
  try {
    parts = components(relative, shown);
  } catch (const IoFault&) {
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
  FileDescriptor fd(retry_open_at(parent->dir.get(), parent->name.c_str(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    error = errno;
    return std::nullopt;
  }
  error = 0;
  return fd;
}

}  // namespace tarn::engine::fs
