#include "set_aside.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <exception>
#include <span>
#include <vector>

#include "boot_aot_path.h"
#include "boot_fault.h"
#include "developer_line.h"
#include "hot_update_dir.h"
#include "signed_file.h"
#include "tarn/engine/engine.h"
#include "tarn/engine/fault.h"
#include "tarn/files/file_error.h"
#include "tarn/files/file_tree.h"
#include "write_root.h"

namespace tarn::boot {
namespace {

constexpr const char* kSetAsideDir = "set-aside";
constexpr const char* kReasonFile = "reason.txt";
// Slots tried when other processes take the next numbers first.
constexpr int kSlotAttempts = 64;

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

// The numbered slots in the folder `per` (relative to the data directory), ascending; other
// entries are left alone.
std::vector<std::uint64_t> slots_in(const files::FileTree& data, const std::string& per) {
  std::vector<std::uint64_t> numbers;
  const files::FileTree::Listing listing = data.list(per);
  for (const std::vector<std::string>* names : {&listing.files, &listing.directories}) {
    for (const std::string_view name : *names) {
      std::uint64_t n = 0;
      const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), n);
      if (error == std::errc() && end == name.data() + name.size() && name.front() != '0') {
        numbers.push_back(n);
      }
    }
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

// Removes one old slot: the plain entries in it, then the folder. Nothing is followed; a
// folder someone else put inside keeps the slot (and is left alone).
void remove_slot(const files::FileTree& data, const std::string& slot) {
  try {
    for (const std::string& name : data.list(slot).files) data.remove_entry(slot + "/" + name);
    if (data.list(slot).directories.empty()) data.delete_directory(slot);
  } catch (const files::FileError&) {
    // Gone meanwhile, or no longer a folder of ours: nothing more to remove.
  }
}

// Moves `from` to `to`, both under the data directory; a file that is not there is no fault.
void move_if_there(const files::FileTree& data, const std::string& from, const std::string& to) {
  try {
    data.rename(from, to);
  } catch (const files::FileError& error) {
    if (error.error() != ENOENT) throw Fault(error.what());
  }
}

// A file that goes into a slot with another: where it is, and the name it gets there.
struct Companion {
  std::string relative;
  std::string slot_name;
};

std::vector<Companion> companions_of(const WriteRoot& root, const std::string& base,
                                     const std::vector<engine::Text>& with) {
  std::vector<Companion> companions;
  std::vector<std::string> taken = {base};
  for (const engine::Text& file : with) {
    const std::optional<std::string> relative = root.relative(file);
    if (!relative) continue;  // never anything outside the write root
    std::string name = relative->substr(relative->rfind('/') + 1);
    // Two files of one name in different folders: the second is named by its whole path.
    if (std::find(taken.begin(), taken.end(), name) != taken.end()) name = as_one_name(*relative);
    if (std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
    taken.push_back(name);
    companions.push_back({*relative, name});
  }
  return companions;
}

void set_aside_or_raise(const engine::Text& file, SetAsideKind kind, std::string_view reason,
                        const std::vector<engine::Text>& with) {
  const WriteRoot root = BootAotPath::Root();
  const std::optional<std::string> relative = root.relative(file);
  if (!relative) throw Fault("it is not a file beneath the write root");
  const files::FileTree& data = root.data();
  const std::string base = relative->substr(relative->rfind('/') + 1);
  // The folder the file is in, reached without a link, or nothing is moved.
  const std::string from_folder = relative->substr(0, relative->size() - base.size());
  (void)data.open_directory(from_folder);

  const std::string per =
      std::string(kHotUpdateDir) + "/" + kSetAsideDir + "/" + as_one_name(*relative);
  data.create_directories(per, 0700);

  // The next number; mkdir is the claim, so two processes never share a slot.
  std::vector<std::uint64_t> slots = slots_in(data, per);
  std::uint64_t number = slots.empty() ? 1 : slots.back() + 1;
  std::string slot;
  for (int attempt = 0;; ++attempt, ++number) {
    slot = per + "/" + std::to_string(number);
    if (data.make_directory(slot, 0700)) break;
    if (attempt == kSlotAttempts) throw Fault("cannot make a set-aside folder in " + per);
  }

  // The reason first: a crash part-way leaves a folder that still says what it is for.
  const std::vector<Companion> companions = companions_of(root, base, with);
  std::string record = std::string("kind: ") + kind_name(kind) +
                       "\nreason: " + std::string(reason) + "\nfile: " + *relative + "\n";
  for (const Companion& companion : companions) record += "with: " + companion.relative + "\n";
  record += "set aside at: " + utc_now() + "\n";
  data.write_atomic(slot + "/" + kReasonFile,
                    std::as_bytes(std::span(record.data(), record.size())),
                    {.mode = 0600, .mode_rule = files::ModeRule::exact});
  // The file before its signature: a crash between leaves a lone signature, which means
  // nothing, never a file without the signature it came with.
  const std::string sig = engine::to_utf8(kSignatureSuffix);
  const std::string index = engine::to_utf8(kEntryIndexSuffix);
  // A bundle's entry index goes with it, the index before its signature.
  for (const std::string& suffix : {std::string(), sig, index, index + sig}) {
    move_if_there(data, *relative + suffix, slot + "/" + base + suffix);
  }
  for (const Companion& companion : companions) {
    const std::string name = companion.relative.substr(companion.relative.rfind('/') + 1);
    try {
      (void)data.open_directory(
          companion.relative.substr(0, companion.relative.size() - name.size()));
    } catch (const files::FileError&) {
      continue;  // its folder is not there (or is a link): nothing of it to move
    }
    move_if_there(data, companion.relative, slot + "/" + companion.slot_name);
    move_if_there(data, companion.relative + sig, slot + "/" + companion.slot_name + sig);
  }

  slots = slots_in(data, per);
  if (slots.size() > static_cast<std::size_t>(kSetAsideKept)) {
    for (std::size_t i = 0; i + kSetAsideKept < slots.size(); ++i) {
      remove_slot(data, per + "/" + std::to_string(slots[i]));
    }
  }
}

}  // namespace

bool set_aside(const engine::Text& file, SetAsideKind kind, std::string_view reason,
               const std::vector<engine::Text>& with) {
  const engine::Text path = BootAotPath::GetWritePath(file);
  try {
    try {
      set_aside_or_raise(file, kind, reason, with);
    } catch (const files::FileError& error) {
      throw Fault(error.what());
    }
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
