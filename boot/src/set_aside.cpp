#include "set_aside.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <exception>
#include <vector>

#include "boot_fault.h"
#include "developer_line.h"
#include "hot_update_dir.h"
#include "signed_file.h"
#include "tarn/engine/engine.h"
#include "tarn/engine/fault.h"

namespace tarn::boot {
namespace {

constexpr const char* kSetAsideDir = "set-aside";
constexpr const char* kReasonFile = "reason.txt";
// Slots tried when other processes take the next numbers first.
constexpr int kSlotAttempts = 64;

[[noreturn]] void fail(const std::string& what) {
  throw Fault(what + ": " + std::strerror(errno));
}

const char* kind_name(SetAsideKind kind) {
  switch (kind) {
    case SetAsideKind::stale:
      return "stale";
    case SetAsideKind::refused:
      return "refused";
    case SetAsideKind::crashing:
      return "crashing";
    case SetAsideKind::broken:
      return "broken";
  }
  return "refused";
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The numbered slots in `dir`, ascending; other entries are left alone.
std::vector<std::uint64_t> slots_in(int dir) {
  std::vector<std::uint64_t> numbers;
  DirFd copy(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!copy) return numbers;
  DIR* listing = ::fdopendir(copy.get());
  if (listing == nullptr) return numbers;
  (void)copy.release();  // the listing owns it now
  ::rewinddir(listing);
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    std::uint64_t n = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (error == std::errc() && end == name.data() + name.size() && name.front() != '0') {
      numbers.push_back(n);
    }
  }
  ::closedir(listing);
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Removes one old slot: the plain entries in it, then the folder. Nothing is followed; a
// folder someone else put inside keeps the slot (and is left alone).
void remove_slot(int parent, const std::string& name) {
  DirFd dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return;
  DIR* listing = ::fdopendir(dir.get());
  if (listing == nullptr) return;
  const int fd = dir.release();  // the listing owns it now
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
  }
  for (const std::string& entry_name : names) ::unlinkat(fd, entry_name.c_str(), 0);
  ::closedir(listing);
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

// Opens the folder of `relative` (all but its last part) beneath `data`, following no link.
DirFd open_parent_beneath(int data, const std::string& relative) {
  DirFd dir(::fcntl(data, F_DUPFD_CLOEXEC, 0));
  std::size_t start = 0;
  for (std::size_t slash; (slash = relative.find('/', start)) != std::string::npos;
       start = slash + 1) {
    const std::string part = relative.substr(start, slash - start);
    DirFd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) fail("cannot open the folder " + relative.substr(0, slash) + " without a link");
    dir = std::move(next);
  }
  return dir;
}

void move_into(int from, const std::string& name, int to) {
  if (::renameat(from, name.c_str(), to, name.c_str()) != 0 && errno != ENOENT) {
    fail("cannot move " + name);
  }
}

// A file that goes into a slot with another: where it is, and the name it gets there.
struct Companion {
  std::string relative;
  std::string slot_name;
};

std::vector<Companion> companions_of(const std::string& base,
                                     const std::vector<engine::Text>& with) {
  std::vector<Companion> companions;
  std::vector<std::string> taken = {base};
  for (const engine::Text& path : with) {
    const std::optional<std::string> relative = relative_to_data_dir(path);
    if (!relative) continue;  // never anything outside the data directory
    std::string name = relative->substr(relative->rfind('/') + 1);
    // Two files of one name in different folders: the second is named by its whole path.
    if (std::find(taken.begin(), taken.end(), name) != taken.end()) name = as_one_name(*relative);
    if (std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
    taken.push_back(name);
    companions.push_back({*relative, name});
  }
  return companions;
}

void move_as(int from, const std::string& name, int to, const std::string& new_name) {
  if (::renameat(from, name.c_str(), to, new_name.c_str()) != 0 && errno != ENOENT) {
    fail("cannot move " + name);
  }
}

void set_aside_or_raise(const engine::Text& path, SetAsideKind kind, std::string_view reason,
                        const std::vector<engine::Text>& with) {
  const std::optional<std::string> relative = relative_to_data_dir(path);
  if (!relative) throw Fault("it is not beneath the data directory");
  const std::string data_native = data_dir_native();
  DirFd data(::open(data_native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!data) fail("cannot open the data directory " + data_native);
  const DirFd from = open_parent_beneath(data.get(), *relative);
  const std::string base = relative->substr(relative->rfind('/') + 1);

  const std::string shown = data_native + "/" + std::string(kHotUpdateDir);
  const DirFd hot = open_or_make_dir(data.get(), std::string(kHotUpdateDir), shown);
  const DirFd aside = open_or_make_dir(hot.get(), kSetAsideDir, shown + "/" + kSetAsideDir);
  const std::string per_name = as_one_name(*relative);
  const DirFd per =
      open_or_make_dir(aside.get(), per_name, shown + "/" + kSetAsideDir + "/" + per_name);

  // The next number; mkdir is the claim, so two processes never share a slot.
  std::vector<std::uint64_t> slots = slots_in(per.get());
  std::uint64_t number = slots.empty() ? 1 : slots.back() + 1;
  std::string slot_name;
  for (int attempt = 0;; ++attempt, ++number) {
    slot_name = std::to_string(number);
    if (::mkdirat(per.get(), slot_name.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt == kSlotAttempts) fail("cannot make a set-aside folder");
  }
  const DirFd slot(
      ::openat(per.get(), slot_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!slot) fail("cannot open the set-aside folder " + slot_name);

  // The reason first: a crash part-way leaves a folder that still says what it is for.
  const std::vector<Companion> companions = companions_of(base, with);
  std::string record = std::string("kind: ") + kind_name(kind) +
                       "\nreason: " + std::string(reason) + "\nfile: " + *relative + "\n";
  for (const Companion& companion : companions) record += "with: " + companion.relative + "\n";
  record += "set aside at: " + utc_now() + "\n";
  write_durably(slot.get(), kReasonFile, record, shown + "/" + kReasonFile);
  // The file before its signature: a crash between leaves a lone signature, which means
  // nothing, never a file without the signature it came with.
  move_into(from.get(), base, slot.get());
  move_into(from.get(), base + engine::to_utf8(kSignatureSuffix), slot.get());
  // A bundle's entry index goes with it, the index before its signature.
  const std::string index = base + engine::to_utf8(kEntryIndexSuffix);
  move_into(from.get(), index, slot.get());
  move_into(from.get(), index + engine::to_utf8(kSignatureSuffix), slot.get());
  ::fsync(from.get());
  for (const Companion& companion : companions) {
    DirFd companion_from;
    try {
      companion_from = open_parent_beneath(data.get(), companion.relative);
    } catch (const Fault&) {
      continue;  // its folder is not there (or is a link): nothing of it to move
    }
    const std::string name = companion.relative.substr(companion.relative.rfind('/') + 1);
    const std::string sig = engine::to_utf8(kSignatureSuffix);
    move_as(companion_from.get(), name, slot.get(), companion.slot_name);
    move_as(companion_from.get(), name + sig, slot.get(), companion.slot_name + sig);
    ::fsync(companion_from.get());
  }
  ::fsync(slot.get());

  slots = slots_in(per.get());
  if (slots.size() > static_cast<std::size_t>(kSetAsideKept)) {
    for (std::size_t i = 0; i + kSetAsideKept < slots.size(); ++i) {
      remove_slot(per.get(), std::to_string(slots[i]));
    }
    ::fsync(per.get());
  }
}

}  // namespace

bool set_aside(const engine::Text& path, SetAsideKind kind, std::string_view reason,
               const std::vector<engine::Text>& with) {
  try {
    set_aside_or_raise(path, kind, reason, with);
    // What the developer reads first: which file went, of what kind, and why.
    developer_line(engine::to_utf8(path) + " set aside (" + kind_name(kind) +
                   "), the shipped files are used: " + std::string(reason));
    return true;
  } catch (const std::exception& fault) {
    // The line is all that is left of why the copy was not used: it says so too.
    engine::Engine::current().log().error(
        u"hot update: cannot set aside " + path + u" (" + engine::from_utf8(kind_name(kind)) +
        u": " + engine::from_utf8(std::string(reason)) + u"): " + engine::from_utf8(fault.what()));
    return false;
  }
}

}  // namespace tarn::boot
