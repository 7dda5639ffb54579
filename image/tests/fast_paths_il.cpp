/*
 * Lets tests run IlWalk's fast and ordered walks, and its token tests, separately, and compares
 * the verdicts of the two walks. It also loads an image's bytes through the PE headers, CLI
 * header, metadata root, tables and heaps, so that there is real metadata to walk against.
 * IlWalkPaths does the private calls and the free functions forward to it. Both walks leave their
 * instruction starts in the same IlWalk, so results must be read before the next walk.
 */
#include <cstring>

#include "cli_header.h"
#include "fast_paths.h"
#include "metadata_root.h"
#include "pe_headers.h"
#include "signatures.h"

namespace tarn::image {

// IlWalk's two walks, each on its own (IlWalk names this its friend).
struct IlWalkPaths {
  static bool fast(IlWalk& walk, std::span<const std::byte> code) { return walk.walk_passes(code); }
  static Status ordered(IlWalk& walk, BoundedReader code, std::uint32_t method) {
    return walk.check_in_order(code, method);
  }
  static bool quick_token(const IlWalk& walk, std::span<const std::byte, 5> code) {
    return walk.quick_token_test(reinterpret_cast<const std::uint8_t*>(code.data()));
  }
  // The names cross over here: whole_token_test is the fallback with its shortcuts, while
  // token_check_test, called below, is the whole check alone.
  static bool fallback_token(IlWalk& walk, std::span<const std::byte, 5> code) {
    return walk.whole_token_test(reinterpret_cast<const std::uint8_t*>(code.data()));
  }
  static bool whole_token(IlWalk& walk, std::span<const std::byte, 5> code) {
    return walk.token_check_test(reinterpret_cast<const std::uint8_t*>(code.data()));
  }
};

}  // namespace tarn::image

namespace tarn::image::testing {

namespace {
// Gives ordered-walk errors a nonzero place: byte 5 of the code is reported from 0x2005. The fast
// walk takes a bare span and reports no place.
constexpr std::uint64_t code_base = 0x2000;
constexpr std::uint32_t method_row = 1;
}  // namespace

std::unique_ptr<ImageMetadata> read_tables_and_heaps(std::vector<std::byte> bytes) {
  auto m = std::make_unique<ImageMetadata>();
  // Moved in before any reader is made, because the tables and heaps go on viewing these bytes
  // after the return. The heap-allocated ImageMetadata keeps them in place.
  m->bytes = std::move(bytes);
  const BoundedReader file(m->bytes, 0, "image");
  auto pe = read_pe_headers(file);
  if (!pe) return nullptr;
  auto cli = read_cli_header(pe.value().sections, pe.value().cli_header);
  if (!cli) return nullptr;
  auto root = pe.value().sections.map(cli.value().metadata.rva, cli.value().metadata.size,
                                      "metadata", cli.value().metadata.offset);
  if (!root) return nullptr;
  auto streams = read_metadata_root(root.value());
  if (!streams) return nullptr;
  auto tables = read_table_stream(streams.value().tables);
  auto heaps = Heaps::read(streams.value());
  if (!tables || !heaps) return nullptr;
  m->tables = std::move(tables).value();
  m->heaps.emplace(std::move(heaps).value());
  return m;
}

std::unique_ptr<ImageMetadata> read_metadata(std::vector<std::byte> bytes) {
  auto m = read_tables_and_heaps(std::move(bytes));
  if (!m) return nullptr;
  // Sized from the layout just read, then filled in by check_signatures below, so a null return
  // also covers signatures that were refused.
  m->kinds = std::make_unique<MemberKinds>(m->tables.layout);
  if (!check_signatures(m->tables, *m->heaps, *m->kinds)) return nullptr;
  return m;
}

bool fast_walk_passes(IlWalk& walk, std::span<const std::byte> code) {
  return IlWalkPaths::fast(walk, code);
}

Status ordered_walk(IlWalk& walk, std::span<const std::byte> code) {
  return IlWalkPaths::ordered(walk, BoundedReader(code, code_base, "IL code"), method_row);
}

bool quick_token_passes(const IlWalk& walk, std::span<const std::byte, 5> code) {
  return IlWalkPaths::quick_token(walk, code);
}

bool fallback_token_check_passes(IlWalk& walk, std::span<const std::byte, 5> code) {
  return IlWalkPaths::fallback_token(walk, code);
}

bool whole_token_check_passes(IlWalk& walk, std::span<const std::byte, 5> code) {
  return IlWalkPaths::whole_token(walk, code);
}

std::string walk_disagreement(IlWalk& walk, std::span<const std::byte> code) {
  const bool fast = fast_walk_passes(walk, code);
  // Copied out now, since the ordered walk below overwrites the marks. The loop includes
  // code.size(), so three bytes of code give four entries, the last for the position just past the
  // end.
  std::vector<bool> fast_starts;
  if (fast) {
    for (std::uint64_t i = 0; i <= code.size(); ++i) {
      fast_starts.push_back(walk.starts_instruction(i));
    }
  }
  auto ordered = ordered_walk(walk, code);
  const std::string what = std::to_string(code.size()) + " bytes [" + hex_bytes(code) + "]: ";
  if (fast != ordered.ok()) {
    return what + "the fast walk " + (fast ? "passes" : "refuses") + ", the ordered walk " +
           (ordered.ok() ? "passes" : "refuses: " + ordered.error().message);
  }
  // Both refused, which counts as agreement; the marks of a refused walk are not compared, and
  // fast_starts is empty here.
  if (!fast) return {};
  for (std::uint64_t i = 0; i <= code.size(); ++i) {
    if (fast_starts[i] != walk.starts_instruction(i)) {
      return what + "an instruction starts at " + std::to_string(i) + " for the " +
             (fast_starts[i] ? "fast" : "ordered") + " walk only";
    }
  }
  return {};
}

}  // namespace tarn::image::testing
