// The bundle reader as the boot uses it: the archive after four lead bytes, every entry
// listed, looked up and read whole, as bytes and as text (and once more under a cap it
// exceeds), then the bundle unloaded with what was loaded from it. Any input opens or says why
// not, and never crashes. The input is held in a memory file, so the reader reads it through a
// descriptor as it reads a real file, and once more in memory, as the boot reads a checked copy:
// both must see the same entries with the same bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tarn/engine/bundle.h"
#include "tarn/engine/fault.h"

namespace {

using namespace tarn::engine;

constexpr std::uint64_t kLeadBytes = 4;

int memory_file() {
  static const int fd = [] {
    const int made = ::memfd_create("fuzz.bundle", MFD_CLOEXEC);
    if (made < 0) std::abort();
    return made;
  }();
  return fd;
}

void hold(const std::uint8_t* data, std::size_t size) {
  const int fd = memory_file();
  if (::ftruncate(fd, 0) != 0) std::abort();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (wrote <= 0) std::abort();
    done += static_cast<std::size_t>(wrote);
  }
}

// What reading every entry of `bundle` gave: each entry's bytes, or none when unreadable.
using Contents = std::vector<std::optional<std::vector<std::byte>>>;

Contents read_every_entry(Bundle& bundle) {
  Contents contents;
  std::vector<std::shared_ptr<TextResource>> loaded;
  std::set<Text> seen;
  for (const BundleEntryInfo& entry : bundle.entries()) {
    if (entry.name.empty()) continue;  // no resource has an empty name
    const bool contained = bundle.contains(entry.name);
    const std::shared_ptr<TextResource> resource = bundle.load_text(entry.name);
    if (contained != (resource != nullptr)) __builtin_trap();
    if (!resource) continue;
    // A name held twice finds its first entry.
    const bool first = seen.insert(entry.name).second;
    const auto& bytes = resource->bytes();
    if (bytes.has_value() == !resource->unreadable_reason().empty()) __builtin_trap();
    if (bytes && first && bytes->size() != entry.size) __builtin_trap();
    (void)resource->text();
    contents.push_back(bytes);
    // Under a cap one byte short of its declared size, an entry is refused unread.
    if (first && entry.size > 0) {
      const auto capped = bundle.load_text(entry.name, entry.size - 1);
      if (capped->bytes() || capped->unreadable_reason().empty()) __builtin_trap();
    }
    loaded.push_back(resource);
  }
  (void)bundle.names();
  if (bundle.load_text(u"\uFFFFnot an entry\u0001") != nullptr) __builtin_trap();

  bundle.unload(true);
  for (const std::shared_ptr<TextResource>& resource : loaded) {
    if (resource->is_loaded()) __builtin_trap();
    try {
      (void)resource->bytes();
      __builtin_trap();
    } catch (const Fault&) {
    }
  }
  return contents;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  hold(data, size);
  std::string why_not;
  const std::shared_ptr<Bundle> from_file =
      Bundle::open_fd(memory_file(), u"fuzz.bundle", kLeadBytes, 0, why_not);
  if (!from_file && why_not.empty()) __builtin_trap();
  // The same bytes held in memory, as the boot holds a checked copy: the same archive.
  const auto* begin = static_cast<const std::byte*>(static_cast<const void*>(data));
  const std::shared_ptr<Bundle> from_memory =
      Bundle::open_bytes(std::make_shared<const std::vector<std::byte>>(begin, begin + size),
                         u"fuzz.bundle", kLeadBytes, 0);
  if ((from_file == nullptr) != (from_memory == nullptr)) __builtin_trap();
  if (!from_file) return 0;
  if (read_every_entry(*from_file) != read_every_entry(*from_memory)) __builtin_trap();
  return 0;
}
