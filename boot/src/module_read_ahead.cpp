#include "module_read_ahead.h"

#include <exception>
#include <memory>
#include <utility>

#include "signed_entries.h"
#include "tarn/engine/bundle.h"
#include "tarn/engine/limits.h"
#include "tarn/image/module_verdicts.h"

namespace tarn::boot {

namespace {

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

}  // namespace

ModuleReadAhead::ModuleReadAhead(const BundleHandle& bundle, engine::TextView manifest,
                                 const image::ModuleVerdicts* verdicts,
                                 const SignedEntries* signed_entries)
    : bundle_(bundle),
      verdicts_(verdicts),
      signed_entries_(signed_entries),
      // Signed entry by entry, every module read ahead has a digest to compare.
      checks_(signed_entries != nullptr ? runtime::ImageCheckAhead::threads_for_gates()
                                        : runtime::ImageCheckAhead::threads_for_machine()),
      lines_(manifest) {
  if (checks_.most_threads() == 0) return;
  // Only what the archive lists once can be told apart from what the read would find.
  std::set<engine::Text> twice;
  for (engine::BundleEntryInfo& info : bundle_->entries()) {
    if (twice.contains(info.name)) continue;
    if (readable_.erase(info.name) != 0) {
      twice.insert(std::move(info.name));
      continue;
    }
    const bool readable = !info.encrypted && (info.method == kStored || info.method == kDeflated);
    if (readable && info.size > 0 && info.size <= engine::limits::kModuleImage) {
      readable_.emplace(std::move(info.name), Readable{info.size, info.method == kDeflated});
    } else {
      // Listed, so a second listing must still count as one.
      readable_.emplace(std::move(info.name), Readable{});
    }
  }
  std::erase_if(readable_, [](const auto& entry) { return entry.second.size == 0; });
}

std::optional<ModuleReadAhead::Line> ModuleReadAhead::next() {
  std::optional<Line> line;
  if (!window_.empty()) {
    line.emplace(std::move(window_.front()));
    window_.pop_front();
    window_bytes_ -= line->declared_bytes;
  } else if (!lines_done_) {
    if (std::optional<engine::Text> name = lines_.next()) {
      names_seen_.insert(*name);
      line.emplace(Line{std::move(*name), std::nullopt});
    } else {
      lines_done_ = true;
    }
  }
  if (line) read_ahead();
  return line;
}

void ModuleReadAhead::read_ahead() {
  const std::size_t most_lines = kLinesPerThread * checks_.most_threads();
  while (!lines_done_ && window_.size() < most_lines) {
    engine::ManifestLines after = lines_;
    std::optional<engine::Text> name = after.next();
    if (!name) {
      lines_done_ = true;
      return;
    }
    const bool first_time = !names_seen_.contains(*name);
    const auto entry = first_time ? readable_.find(*name) : readable_.end();
    // A module the verdicts speak of is read in its turn: its check is theirs to spare. Signed
    // entry by entry, its digest is still to compare, and deflated, it is still to inflate:
    // that goes ahead too.
    const bool wanted =
        entry != readable_.end() &&
        (verdicts_ == nullptr || signed_entries_ != nullptr || entry->second.deflated ||
         !verdicts_->passed.contains(engine::to_utf8(*name)));
    // A line over the bytes left waits for its turn, and so do the lines after it.
    if (wanted && window_bytes_ + entry->second.size > kMostBytes) return;
    lines_ = after;
    names_seen_.insert(*name);
    std::optional<runtime::PendingImage> image;
    if (wanted) image = read_quietly(*name, entry->second.deflated);
    const std::uint64_t declared = image ? entry->second.size : 0;
    window_bytes_ += declared;
    window_.push_back(Line{std::move(*name), std::move(image), declared});
  }
}

std::optional<runtime::PendingImage> ModuleReadAhead::read_quietly(const engine::Text& name,
                                                                   bool deflated) {
  try {
    runtime::BytesGate gate = signed_entries_ ? signed_entries_->gate(name) : runtime::BytesGate{};
    if (deflated) {
      // Read as it lies here, inflated (and its CRC-32 checked) on a check thread.
      if (std::optional<engine::DeflatedEntry> raw =
              bundle_->read_deflated(name, engine::limits::kModuleImage)) {
        // The verdict holds for the bytes of this size and CRC-32, which are all the
        // inflation gives.
        const bool vouched =
            verdicts_ != nullptr &&
            verdicts_->vouches_for(engine::to_utf8(name), raw->size(), raw->crc32());
        auto held = std::make_shared<const engine::DeflatedEntry>(std::move(*raw));
        return checks_.submit_to_make([held] { return held->inflate(); }, std::move(gate), vouched);
      }
    }
    const std::shared_ptr<engine::TextResource> module =
        bundle_->load_text(name, engine::limits::kModuleImage);
    if (!module || !module->bytes() || module->bytes()->empty()) return std::nullopt;
    // The verdict holds for these very bytes, as LoadOneDll decides it.
    const bool vouched = verdicts_ != nullptr && module->verified_crc32() &&
                         verdicts_->vouches_for(engine::to_utf8(name), module->bytes()->size(),
                                                *module->verified_crc32());
    return checks_.submit(std::move(*module->take_bytes()), std::move(gate), vouched);
  } catch (const std::exception&) {
    // Whatever went wrong happens again, and shows, when the line is read in its turn.
    return std::nullopt;
  }
}

}  // namespace tarn::boot
