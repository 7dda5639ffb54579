#include "hot_update_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <utility>
#include <vector>

#include "boot_fault.h"
#include "tarn/engine/engine.h"
#include "tarn/files/atomic_file.h"
#include "tarn/files/file_error.h"
#include "tarn/files/file_tree.h"
#include "tarn/files/read.h"
#include "write_root.h"

namespace tarn::boot {
namespace {

// `shown` without its last part: the folder a name in it is shown in.
std::string folder_of(const std::string& shown) {
  const std::size_t slash = shown.rfind('/');
  return slash == std::string::npos ? shown : shown.substr(0, slash);
}

}  // namespace

files::FileTree tree_at(int dir, const std::string& shown) {
  return files::FileTree::over(DirFd(::fcntl(dir, F_DUPFD_CLOEXEC, 0)), shown);
}

DirFd open_or_make_dir(int parent, const std::string& name, const std::string& shown) {
  try {
    const files::FileTree folder = tree_at(parent, folder_of(shown));
    (void)folder.make_directory(name, 0700);
    return folder.open_directory(name);
  } catch (const files::FileError& error) {
    throw Fault(error.what());
  }
}

std::string data_dir_native() {
  return engine::to_utf8(engine::Engine::current().persistent_data_path());
}

DirFd open_hot_update_dir() {
  try {
    const files::FileTree& data_dir = existing_data_directory();
    (void)data_dir.make_directory(kHotUpdateDir, 0700);
    return data_dir.open_directory(kHotUpdateDir);
  } catch (const files::FileError& error) {
    throw Fault(error.what());
  }
}

std::optional<DirFd> open_hot_update_dir_if_present() {
  try {
    const files::FileTree* data = data_directory();
    if (data == nullptr) return std::nullopt;
    return data->open_directory(kHotUpdateDir);
  } catch (const files::FileError&) {
    return std::nullopt;
  }
}

void write_durably(int dir, const std::string& name, std::string_view text,
                   const std::string& shown) {
  try {
    tree_at(dir, folder_of(shown))
        .write_atomic(name, std::as_bytes(std::span(text.data(), text.size())),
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
  try {
    tree_at(dir, folder_of(shown)).remove_entry(name);
  } catch (const files::FileError& error) {
    throw Fault(error.what());
  }
  // A directory that cannot be synced (some file systems say EINVAL) is as durable as it gets.
  ::fsync(dir);
}

void remove_leftover_temp_files() {
  try {
    const files::FileTree* data = data_directory();
    if (data == nullptr) return;
    const std::string hot(kHotUpdateDir);
    for (const std::string& name : data->list(hot).files) {
      if (!name.starts_with(".tmp-")) continue;
      const std::string relative = hot + "/" + name;
      const std::optional<struct stat> info = data->entry_status(relative);
      if (info && S_ISREG(info->st_mode)) data->remove_entry(relative);
    }
  } catch (const files::FileError&) {
    // No folder, or one that cannot be listed: nothing left over to clear.
  }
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
