#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>

#include "boot_aot_res.h"
#include "tarn/engine/manifest_lines.h"
#include "tarn/engine/text.h"
#include "tarn/runtime/check_ahead.h"

namespace tarn::image {
struct ModuleVerdicts;
}

namespace tarn::boot {

class SignedEntries;

// The lines of a module manifest, in order, each with its module's image when that was read
// ahead and handed to the check threads, so that the checks of the next modules run while the
// run time loads this one. Reading ahead is quiet: it logs nothing and explains nothing, and
// only an entry that reads cleanly is kept; any other line, and any line it leaves alone, comes
// without an image and is read in its turn exactly as without reading ahead. So whatever a line
// does (a fault, a refusal, a message) shows at that line and nowhere else. Left alone: a name
// met before in this manifest (its second load fails as it does), an entry whose directory
// record would make the read log a refusal, an empty entry, a module the bundle's verdicts
// speak of (unless the bundle is signed entry by entry, or the entry is deflated: then its read,
// its inflation and the comparison with its signed digest still go ahead, and only its image
// check is spared), and anything past the bounds below. Destroying it drops what was read ahead and
// stops and joins the threads.
class ModuleReadAhead {
 public:
  // Lines read ahead at most (per check thread), and their bytes at most.
  static constexpr std::size_t kLinesPerThread = 8;
  static constexpr std::uint64_t kMostBytes = 64ull << 20;

  struct Line {
    engine::Text name;
    // The module's image, read from the entry of that name; none when it is to be read now. A
    // deflated entry is inflated on the check threads: an image without bytes then
    // (PendingImage::has_bytes) is to be read now too.
    std::optional<runtime::PendingImage> image;
    // What it counts against kMostBytes while it waits: the entry's declared size.
    std::uint64_t declared_bytes = 0;
  };

  // `manifest`, `verdicts` (none when there are none) and `signed_entries` (none unless the
  // bundle is signed entry by entry: each image read ahead is then compared with its signed
  // digest on the check threads) must outlive this.
  ModuleReadAhead(const BundleHandle& bundle, engine::TextView manifest,
                  const image::ModuleVerdicts* verdicts,
                  const SignedEntries* signed_entries = nullptr);
  ModuleReadAhead(const ModuleReadAhead&) = delete;
  ModuleReadAhead& operator=(const ModuleReadAhead&) = delete;

  // The next line, none past the last. The lines after it are read ahead before it returns.
  std::optional<Line> next();

  // The check threads, also for the modules read in their turn (check_ahead.h).
  runtime::ImageCheckAhead& checks() { return checks_; }

 private:
  void read_ahead();
  struct Readable {
    std::uint64_t size = 0;
    bool deflated = false;
  };
  std::optional<runtime::PendingImage> read_quietly(const engine::Text& name, bool deflated);

  const BundleHandle bundle_;
  const image::ModuleVerdicts* const verdicts_;
  const SignedEntries* const signed_entries_;
  runtime::ImageCheckAhead checks_;
  engine::ManifestLines lines_;
  bool lines_done_ = false;
  std::deque<Line> window_;
  std::uint64_t window_bytes_ = 0;
  // Every name taken from the manifest so far.
  std::set<engine::Text> names_seen_;
  // The declared size of each entry that the archive lists once, readably (store or deflate,
  // not encrypted), within the run time's cap for a module and not empty.
  std::map<engine::Text, Readable> readable_;
};

}  // namespace tarn::boot
