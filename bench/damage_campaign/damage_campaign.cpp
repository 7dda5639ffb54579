// runtime_damage_campaign: damaged copies of real module images, each run in a child process
// through the module loader and then used the way a game uses a module; every death (signal,
// abort, hang) is classified by Mono's last message and by the part of the image the damage
// hit. A tool run on request, like a benchmark: it reports, it asserts nothing.
//
//   runtime_damage_campaign run --image M.dll [--image ...] [--dep D.dll]... [--managed DIR]
//       [--seed N] [--copies N] [--kinds K,K...] [--stage load|all] [--jobs N] [--timeout S]
//       [--verify LEVEL] [--keep DIR]
//   runtime_damage_campaign copy --image M.dll --seed N --copy I --out F
//   runtime_damage_campaign time MANAGED_DIR M.dll
//
// Copy I of image M is a function of (seed, M's file name, I) alone: `copy` writes it again
// for a reproducer. Kinds of damage (all by default):
//   bytes        1-3 bytes anywhere in the image changed
//   bodies       1-3 bytes inside method bodies changed
//   cut          the image cut at a section or stream boundary (or a few bytes around it)
//   heap-index   a string, GUID or blob column of a row pointed at another place in its heap
//   coded-index  a table or coded index column of a row given another tag or row
//   blob         a blob's length prefix or one of its bytes changed
//   name         one byte of a name in #Strings changed (control characters, invalid UTF-8)
// Copies that the image check refuses are counted without a child. The others run in a child
// ("check" mode): dependencies and the copy load through Host::load_module (initializer
// included); with --stage all (the default) every method that is not generic is then
// compiled, every type's layout, vtable and static initializer are made, and with --verify
// every body is first given to Mono's IL verifier at LEVEL (32 is NON_STRICT).

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "cli_header.h"
#include "managed_call.h"
#include "metadata_root.h"
#include "mono_api.h"
#include "pe_headers.h"
#include "table_layout.h"
#include "table_schema.h"
#include "tarn/files/atomic_file.h"
#include "tarn/files/read.h"
#include "tarn/image/image.h"
#include "tarn/runtime/fault.h"
#include "tarn/runtime/host.h"

// Makes reproducibly damaged copies of .NET module images and finds out which of them kill a Mono
// process instead of ending in an ordinary error. map_image turns an undamaged image into an
// ImageMap of file offsets, and make_copy seeds a Random from which damage() draws its changes to
// one copy. run() spreads the copies over worker threads, drops those that validate_image refuses,
// and gives the rest to run_child, which starts this same program in its check mode. There check()
// prints a stage line as it enters each phase, and run_child judges the child by the last such
// line, the exit status and Mono's messages. The argument order and the line prefixes must
// therefore match on both sides.
extern char** environ;

// mono/metadata/verify.h includes glib.h, which Mono's development package does not install:
// its declarations, and eglib's list cell, as Mono publishes them.
extern "C" {
// The cells are allocated by Mono and only read here, so the order and types of the fields must
// stay those of eglib's list.
struct VerifierList {
  void* data;
  VerifierList* next;
};
// Reached by casting a list cell's data pointer, so the layout has to agree with Mono's own
// structure; only status and message are read.
struct VerifierInfo {
  char* message;
  int status;  // MONO_VERIFY_ERROR = 1, MONO_VERIFY_NOT_VERIFIABLE = 8
  std::int8_t exception_type;
};
// The returned list belongs to the caller, who gives it back with mono_free_verify_list; check()
// does so on both of its ways out.
VerifierList* mono_method_verify(MonoMethod* method, int level);
void mono_free_verify_list(VerifierList* list);
}

namespace {

namespace fs = std::filesystem;
namespace img = tarn::image;
using tarn::runtime::Host;

// Only this status ends a child as refused; code that is merely not verifiable (8) goes on to be
// compiled.
constexpr int kVerifyError = 1;

// Copies the bytes into chars, the type in which the damage code edits an image and read_le and
// write_le address it.
std::vector<char> read_file(const fs::path& path) {
  const std::vector<std::byte> bytes = tarn::files::read_file(path);
  const auto* chars = reinterpret_cast<const char*>(bytes.data());
  return std::vector<char>(chars, chars + bytes.size());
}

// The span only points into the vector. A temporary passed here lives to the end of the full
// expression, which is long enough for a call such as load_module(as_bytes(read_file(path))), but
// the span must not be stored.
std::span<const std::byte> as_bytes(const std::vector<char>& data) {
  return std::as_bytes(std::span<const char>(data));
}

void write_file(const fs::path& path, const std::vector<char>& data) {
  tarn::files::write_atomic(path, as_bytes(data), {});
}

// Flushes after every line because standard output is a pipe in the child: text still in the
// buffer when a signal kills the process would be lost, and the parent would blame an earlier
// stage.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------------------------
// Where things are in an undamaged image, found with the image check's own readers.

struct Region {
  // Offsets count from the start of the image file, not from a section or heap; the region covers
  // offset up to, but not including, offset + length.
  std::uint64_t offset;
  std::uint64_t length;
  std::string name;
};

// One column of one row, with its place in the file already worked out, so that damage() can
// rewrite it without knowing the table layout.
struct Cell {
  std::uint64_t offset;
  std::uint8_t width;
  std::uint8_t table;
  std::uint8_t column;
  img::ColumnKind kind;
  // The meaning depends on kind: for a coded column it selects the coded index kind, for a table
  // or list column it is the number of the table pointed at.
  std::uint8_t target;
};

// Everything damage() needs to know about an image. It describes the undamaged bytes, is built
// once for each image, and is only read afterwards, so the worker threads share it without a lock.
struct ImageMap {
  // Regions overlap, since a heap or a body also lies inside a section; what_is() copes by
  // choosing the smallest match, so it does not depend on the order.
  std::vector<Region> regions;  // headers, heaps, table blocks, bodies; sorted by offset
  // Starts and ends of sections and streams, the places where a cut is made. A value can occur
  // twice where one part ends and the next begins, which makes it a likelier choice.
  std::vector<std::uint64_t> boundaries;
  std::vector<Cell> cells;
  std::vector<Region> bodies;
  Region strings{}, blobs{}, guids{};
  img::TableLayout layout;
  // File offset of each table's first row, indexed by table number.
  std::array<std::uint64_t, img::table::count> table_base{};

  // What the byte at `offset` belongs to: "TypeDef.Name", "#Blob", "method body".
  std::string what_is(std::uint64_t offset) const {
    // Tables are searched first because a column name says more than the name of the stream around
    // it; only a byte outside every row falls through to the regions.
    for (std::uint8_t t = 0; t < img::table::count; ++t) {
      const auto& table = layout.tables[t];
      if (table.rows == 0 || offset < table_base[t] ||
          offset >= table_base[t] + std::uint64_t{table.rows} * table.row_size) {
        continue;
      }
      // The remainder gives the place within the row: with rows of 14 bytes, the byte 30 past the
      // table's base is byte 2 of the third row.
      const auto in_row = (offset - table_base[t]) % table.row_size;
      const img::TableSchema& schema = img::table_schema(t);
      for (std::uint8_t c = 0; c < schema.column_count; ++c) {
        if (in_row >= table.offset[c] && in_row < table.offset[c] + table.width[c]) {
          return std::string(schema.name) + "." + schema.columns[c].name;
        }
      }
    }
    // The shortest region around the byte wins, so a byte in the blob heap is reported as #Blob
    // and not as the larger section that holds it. A byte in no region stays "other".
    std::string best = "other";
    std::uint64_t best_length = UINT64_MAX;
    for (const Region& r : regions) {
      if (offset >= r.offset && offset < r.offset + r.length && r.length < best_length) {
        best = r.name;
        best_length = r.length;
      }
    }
    return best;
  }
};

// Turns a failed read into an exception: an original that its own readers refuse cannot be mapped,
// so there is nothing to damage. run() catches it for each image, and for a single copy main does.
template <class T>
T must(img::Result<T> result) {
  if (!result)
    throw std::runtime_error("the original image does not pass: " + result.error().message);
  return std::move(result).value();
}

// Walks the image from the outside in: sections, CLI header, metadata root, streams, tables, then
// method bodies. Each step needs the one before it, and the base of each reader is used as an
// offset in the file.
ImageMap map_image(const std::vector<char>& bytes) {
  ImageMap map;
  const img::BoundedReader file(as_bytes(bytes), 0, "image");
  const auto pe = must(img::read_pe_headers(file));
  for (const img::Section& s : pe.sections.sections()) {
    map.regions.push_back({s.raw.base(), s.raw.size(), "section " + s.name});
    map.boundaries.push_back(s.raw.base());
    map.boundaries.push_back(s.raw.base() + s.raw.size());
  }
  // The headers reach from the start of the file to the first section's raw data. Without sections
  // the length is 0, and such a region matches no byte.
  map.regions.push_back(
      {0, pe.sections.sections().empty() ? 0 : pe.sections.sections()[0].raw.base(), "PE headers"});
  const auto cli = must(img::read_cli_header(pe.sections, pe.cli_header));
  const auto root =
      must(pe.sections.map(cli.metadata.rva, cli.metadata.size, "metadata", cli.metadata.offset));
  // Only the first 32 bytes of the metadata are labelled as its root; the streams get regions of
  // their own below.
  map.regions.push_back({root.base(), 0x20, "metadata root"});
  const auto streams = must(img::read_metadata_root(root));
  const std::pair<const img::BoundedReader*, const char*> named[] = {{&streams.tables, "#~"},
                                                                     {&streams.strings, "#Strings"},
                                                                     {&streams.user_strings, "#US"},
                                                                     {&streams.guids, "#GUID"},
                                                                     {&streams.blobs, "#Blob"}};
  for (const auto& [reader, name] : named) {
    map.regions.push_back({reader->base(), reader->size(), name});
    map.boundaries.push_back(reader->base());
    map.boundaries.push_back(reader->base() + reader->size());
  }
  // The three heaps are kept apart from the regions because damage() needs their base and length
  // to turn an index into a file offset and to bound new indexes.
  map.strings = {streams.strings.base(), streams.strings.size(), "#Strings"};
  map.blobs = {streams.blobs.base(), streams.blobs.size(), "#Blob"};
  map.guids = {streams.guids.base(), streams.guids.size(), "#GUID"};
  const auto tables = must(img::read_table_stream(streams.tables));
  map.layout = tables.layout;
  // Every column of every row becomes one cell. A uniform draw from the cells therefore favours
  // tables with many rows and columns.
  for (std::uint8_t t = 0; t < img::table::count; ++t) {
    map.table_base[t] = tables.blocks[t].base();
    const auto& table = tables.layout.tables[t];
    const img::TableSchema& schema = img::table_schema(t);
    for (std::uint32_t row = 0; row < table.rows; ++row) {
      for (std::uint8_t c = 0; c < schema.column_count; ++c) {
        map.cells.push_back(
            {tables.blocks[t].base() + std::uint64_t{row} * table.row_size + table.offset[c],
             table.width[c], t, c, schema.columns[c].kind, schema.columns[c].target});
      }
    }
  }
  // Method bodies: the header and the code, read from the undamaged image.
  const auto& methods = tables.layout.tables[img::table::method_def];
  for (std::uint32_t row = 0; row < methods.rows; ++row) {
    const std::uint64_t at = tables.blocks[img::table::method_def].base() +
                             std::uint64_t{row} * methods.row_size + methods.offset[0];
    std::uint32_t rva = 0;
    // Column 0 of a MethodDef row is the RVA of the body, four bytes wide. It is copied with
    // memcpy because a row need not be aligned for a 32-bit read.
    std::memcpy(&rva, bytes.data() + at, 4);
    // A zero RVA marks a method without a body, such as an abstract one.
    if (rva == 0) continue;
    auto body = pe.sections.map_to_end(rva, "body", at);
    if (!body) continue;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + body.value().base());
    // A tiny header is one byte: the low two bits are 2 and the upper six hold the code size. The
    // byte 0x2A gives 0x2A >> 2 = 10 bytes of code, so a length of 11 with the header.
    std::uint64_t length = 1 + (b[0] >> 2);
    if ((b[0] & 3) != 2)
      length = (b[1] >> 4) * 4u + (b[4] | b[5] << 8 | b[6] << 16 | std::uint32_t{b[7]} << 24);
    // A body that would run past the end of its mapped range is left out, so damage aimed at
    // bodies stays inside the file.
    if (length <= body.value().size())
      map.bodies.push_back({body.value().base(), length, "method body"});
  }
  // The bodies are regions too, so that what_is() can name a byte that was hit by chance or where
  // a cut ended.
  for (const Region& r : map.bodies) map.regions.push_back(r);
  return map;
}

// ---------------------------------------------------------------------------------------------
// Damage.

// 32-bit draws, whatever the engine's result type.
class Random {
 public:
  explicit Random(std::seed_seq& sequence) : engine_(sequence) {}
  // std::mt19937 returns uint_fast32_t, which may be 64 bits wide. The cast keeps sums such as old
  // + draw - 16 in 32-bit arithmetic, where they wrap in the same way on each platform.
  std::uint32_t operator()() { return static_cast<std::uint32_t>(engine_()); }

 private:
  std::mt19937 engine_;
};

// make_copy picks a kind by its position in the list in use. Adding or reordering entries changes
// what every seed and index stands for, so earlier reproducers no longer give the same copy.
const std::vector<std::string> kAllKinds = {"bytes",       "bodies", "cut", "heap-index",
                                            "coded-index", "blob",   "name"};

// kind is the damage really done: where the requested kind finds no target and "bytes" is used
// instead, it says "bytes".
struct Damaged {
  std::vector<char> bytes;
  std::string kind;
  std::string origin;  // what the damage hit: "TypeDef.Name", "#Blob (CustomAttribute.Value)"
};

// The width is at most 4, the size of the result. Bytes 34 12 (hex) read with width 2 give 0x1234.
std::uint32_t read_le(const std::vector<char>& bytes, std::uint64_t at, unsigned width) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i)
    value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return value;
}

// Writes only the low width bytes and drops the rest: 0x12345 written with width 2 leaves 45 23
// (hex), which reads back as 0x2345.
void write_le(std::vector<char>& bytes, std::uint64_t at, unsigned width, std::uint32_t value) {
  for (unsigned i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

std::string cell_name(const Cell& cell) {
  const img::TableSchema& schema = img::table_schema(cell.table);
  return std::string(schema.name) + "." + schema.columns[cell.column].name;
}

// A random cell of one of `kinds`, or null.
const Cell* pick_cell(const ImageMap& map, Random& random,
                      std::initializer_list<img::ColumnKind> kinds) {
  // Draws cells at random and keeps the first of a wanted kind, which needs no index by kind.
  // After 64 misses, or in an image without cells, it gives up, and the callers turn to "bytes".
  // The pointer leads into map.cells and is valid only as long as the map.
  for (int tries = 0; tries < 64 && !map.cells.empty(); ++tries) {
    const Cell& cell = map.cells[random() % map.cells.size()];
    if (std::find(kinds.begin(), kinds.end(), cell.kind) != kinds.end()) return &cell;
  }
  return nullptr;
}

// The blob a blob cell points at: its offset in the image and the length prefix's size.
bool blob_of(const std::vector<char>& bytes, const ImageMap& map, const Cell& cell,
             std::uint64_t& at, unsigned& prefix, std::uint32_t& length) {
  const std::uint32_t index = read_le(bytes, cell.offset, cell.width);
  // Index 0 is the empty blob at the start of the heap, which many rows share, and an index past
  // the heap has no bytes to damage. On false the out parameters must not be used.
  if (index == 0 || index >= map.blobs.length) return false;
  at = map.blobs.offset + index;
  const auto b0 = static_cast<unsigned char>(bytes[at]);
  // The top bits of the first byte give the size of the length prefix: 0 means one byte, 10 two
  // bytes, anything else is read as four. The length is stored with its high byte first, unlike
  // the table columns.
  if ((b0 & 0x80) == 0) {
    prefix = 1;
    length = b0;
  } else if ((b0 & 0xC0) == 0x80) {
    prefix = 2;
    // Bytes 81 02 (hex) give 1 << 8 | 2 = 258.
    length = (b0 & 0x3Fu) << 8 | static_cast<unsigned char>(bytes[at + 1]);
  } else {
    prefix = 4;
    length = (b0 & 0x1Fu) << 24 | read_le(bytes, at + 1, 1) << 16 | read_le(bytes, at + 2, 1) << 8 |
             read_le(bytes, at + 3, 1);
  }
  // Accepts the blob only if all of it lies inside the heap, so that a later write to any of its
  // bytes stays there too.
  return at + prefix + length <= map.blobs.offset + map.blobs.length;
}

std::uint32_t random_row(const ImageMap& map, Random& random, std::uint8_t table) {
  // Rows are numbered from 1 and 0 means no row. For a table of 5 rows the draw is 0 to 5, so the
  // result never points past the end.
  const std::uint32_t rows = map.layout.rows(table);
  return static_cast<std::uint32_t>(random() % (rows + 1));  // 0..rows: null included
}

// Changes a fresh copy of the image and reports what was hit. A kind without a usable target calls
// damage() again with "bytes", which has no fallback of its own, so the recursion is one level
// deep. The same Random continues through it, which keeps the copy reproducible. The order and
// number of draws are part of the recipe: one extra draw changes every later choice.
Damaged damage(const std::vector<char>& original, const ImageMap& map, const std::string& kind,
               Random& random) {
  Damaged out{original, kind, ""};
  auto& bytes = out.bytes;
  const auto flip = [&](std::uint64_t at) {
    // XOR with 1 to 255 is never XOR with 0, so a single flip always alters the byte. A second
    // flip that lands on the same byte can undo the first.
    bytes[at] = static_cast<char>(bytes[at] ^ static_cast<char>(1 + random() % 255));
  };
  if (kind == "bytes") {
    const std::uint64_t first = random() % bytes.size();
    // Only the first byte names the origin; up to two more may land elsewhere and are not
    // recorded.
    out.origin = map.what_is(first);
    flip(first);
    for (auto more = random() % 3; more > 0; --more) flip(random() % bytes.size());
  } else if (kind == "bodies") {
    if (map.bodies.empty()) return damage(original, map, "bytes", random);
    for (auto flips = 1 + random() % 3; flips > 0; --flips) {
      // The body is chosen first and the byte second, so a short method is hit as often as a long
      // one.
      const Region& body = map.bodies[random() % map.bodies.size()];
      flip(body.offset + random() % body.length);
    }
    out.origin = "method body";
  } else if (kind == "cut") {
    const std::uint64_t boundary = map.boundaries[random() % map.boundaries.size()];
    // The shift is -4 to +4, so cuts fall on both sides of a boundary as well as exactly on it.
    const std::int64_t shift = static_cast<std::int64_t>(random() % 9) - 4;
    // At least one byte is kept and the file never grows. A boundary at the end of the file with a
    // shift of 0 or more leaves the copy whole.
    const auto at = std::clamp<std::int64_t>(static_cast<std::int64_t>(boundary) + shift, 1,
                                             static_cast<std::int64_t>(bytes.size()));
    // Names the last byte that is kept. A boundary of 1024 with shift -3 keeps 1021 bytes, so the
    // byte asked about is 1020.
    out.origin = "cut in " + map.what_is(static_cast<std::uint64_t>(at) - 1);
    bytes.resize(static_cast<std::size_t>(at));
  } else if (kind == "heap-index") {
    const Cell* cell = pick_cell(
        map, random, {img::ColumnKind::string, img::ColumnKind::blob, img::ColumnKind::guid});
    if (cell == nullptr) return damage(original, map, "bytes", random);
    // String and blob columns hold byte offsets, while a GUID column holds the number of a 16-byte
    // entry, counted from 1. A GUID heap of 32 bytes gives 32 / 16 + 1 = 3, so the draw is 0, 1 or
    // 2.
    const std::uint64_t size = cell->kind == img::ColumnKind::string ? map.strings.length
                               : cell->kind == img::ColumnKind::blob ? map.blobs.length
                                                                     : map.guids.length / 16 + 1;
    const std::uint32_t old = read_le(bytes, cell->offset, cell->width);
    // Mostly a small move (another entry nearby), sometimes anywhere in the heap.
    std::uint32_t value =
        random() % 2 == 0 ? static_cast<std::uint32_t>(old + (random() % 33) - 16)
                          : static_cast<std::uint32_t>(random() % std::max<std::uint64_t>(size, 1));
    if (cell->width == 2) value &= 0xFFFF;
    write_le(bytes, cell->offset, cell->width, value);
    out.origin = cell_name(*cell);
  } else if (kind == "coded-index") {
    const Cell* cell = pick_cell(
        map, random, {img::ColumnKind::coded, img::ColumnKind::table, img::ColumnKind::list});
    if (cell == nullptr) return damage(original, map, "bytes", random);
    std::uint32_t value = 0;
    if (cell->kind == img::ColumnKind::coded) {
      const img::CodedIndexKind& coded = img::coded_kind(cell->target);
      // The tag is drawn from all values its bits can hold, including those that stand for no
      // table. Such a tag gets row 1, so that the index is not null and the loader has to look at
      // the tag.
      const std::uint32_t tag = random() % (1u << coded.tag_bits);
      const std::uint8_t target = tag < coded.tag_count ? coded.target[tag] : img::no_table;
      const std::uint32_t row = target == img::no_table ? 1 : random_row(map, random, target);
      // The tag sits in the low bits below the row: with 2 tag bits, row 5 and tag 3 give 5 << 2 |
      // 3 = 23.
      value = row << coded.tag_bits | tag;
    } else {
      // A list column names the first row of a run, and one past the last row is a legal value for
      // an empty run. Adding 1 moves the range from 0..rows to 1..rows + 1.
      value = random_row(map, random, cell->target) + (cell->kind == img::ColumnKind::list ? 1 : 0);
    }
    if (cell->width == 2) value &= 0xFFFF;
    write_le(bytes, cell->offset, cell->width, value);
    out.origin = cell_name(*cell);
  } else if (kind == "blob") {
    const Cell* cell = pick_cell(map, random, {img::ColumnKind::blob});
    std::uint64_t at = 0;
    unsigned prefix = 0;
    std::uint32_t length = 0;
    if (cell == nullptr || !blob_of(bytes, map, *cell, at, prefix, length)) {
      return damage(original, map, "bytes", random);
    }
    // An empty blob has no content byte to change, so its length is always the target; otherwise
    // the length is chosen one time in three.
    if (random() % 3 == 0 || length == 0) {
      // The length prefix: one more or fewer, or any other one-byte length.
      const std::uint32_t next = random() % 2 == 0 ? length + (random() % 2 == 0 ? 1 : -1)
                                                   : static_cast<std::uint32_t>(random() % 0x80);
      // A one-byte prefix stays one byte because the mask keeps its top bit clear. In a longer
      // prefix only the last byte, the low eight bits of the length, is flipped, so the prefix
      // keeps its size.
      if (prefix == 1)
        bytes[at] = static_cast<char>(next & 0x7F);
      else
        flip(at + prefix - 1);
      out.origin = cell_name(*cell) + " blob length";
    } else {
      const std::uint64_t byte = at + prefix + random() % length;
      // Half of the changes are a step of one up or down, which tends to give a neighbouring
      // element type or count; the other half are any value, the old one included.
      bytes[byte] = random() % 2 == 0
                        ? static_cast<char>(random())
                        : static_cast<char>(bytes[byte] + (random() % 2 == 0 ? 1 : -1));
      out.origin = cell_name(*cell) + " blob";
    }
  } else if (kind == "name") {
    const Cell* cell = pick_cell(map, random, {img::ColumnKind::string});
    const std::uint32_t index = cell == nullptr ? 0 : read_le(bytes, cell->offset, cell->width);
    // Index 0 and an index at a zero byte are empty names. Leaving them out here guarantees at
    // least one byte to choose from in the modulo further down.
    if (cell == nullptr || index == 0 || index >= map.strings.length ||
        bytes[map.strings.offset + index] == 0) {
      return damage(original, map, "bytes", random);
    }
    std::uint64_t end = map.strings.offset + index;
    while (end < map.strings.offset + map.strings.length && bytes[end] != 0) ++end;
    // Any byte of the name up to its terminator. Heap strings can be shared, so every row that
    // points at this string sees the change, while the origin names only the cell that led here.
    const std::uint64_t at =
        map.strings.offset + index + random() % (end - map.strings.offset - index);
    static constexpr unsigned char kNasty[] = {0x01, 0x0A, 0x1F, 0x7F, 0x80, 0xC0,
                                               0xE2, 0xFF, 0x2E, 0x2F, 0x3C, 0x60};
    // Neither choice yields a zero byte, so the name keeps its length and does not run into the
    // next string or end early.
    bytes[at] = random() % 2 == 0 ? static_cast<char>(kNasty[random() % sizeof kNasty])
                                  : static_cast<char>(1 + random() % 255);
    out.origin = cell_name(*cell) + " name";
  }
  return out;
}

// Copy `index` of an image: a function of the seed, the image's file name and the index.
Damaged make_copy(const std::vector<char>& original, const ImageMap& map, const fs::path& image,
                  unsigned seed, std::uint64_t index, const std::vector<std::string>& kinds) {
  // Each copy has its own generator, so the result does not depend on which thread makes it or
  // when. The hash covers the file name without its directory, and its value belongs to the
  // standard library in use. The index is split in two because a seed_seq keeps 32 bits of each
  // number.
  std::seed_seq sequence{seed, static_cast<unsigned>(std::hash<std::string>{}(image.filename())),
                         static_cast<unsigned>(index), static_cast<unsigned>(index >> 32)};
  Random random(sequence);
  // The kind comes from the first draw and the position in kinds, so a run with --kinds can be
  // reproduced only with the same list in the same order.
  return damage(original, map, kinds[random() % kinds.size()], random);
}

// ---------------------------------------------------------------------------------------------
// The child: one copy through the loader, then used.

bool runs_il(MonoMethod* method) {
  // True only for methods with code of their own in the image. Abstract methods, platform calls,
  // internal calls and methods supplied by the run time have no IL for the verifier or the
  // compiler.
  std::uint32_t implementation = 0;
  const std::uint32_t flags = mono_method_get_flags(method, &implementation);
  return (flags & (MONO_METHOD_ATTR_ABSTRACT | MONO_METHOD_ATTR_PINVOKE_IMPL)) == 0 &&
         (implementation & (MONO_METHOD_IMPL_ATTR_INTERNAL_CALL | MONO_METHOD_IMPL_ATTR_RUNTIME)) ==
             0;
}

// Finds a module that is already loaded, by assembly name, and returns null if there is none. The
// name object serves only the lookup and is freed before the result is used.
MonoImage* loaded_image(const std::string& name) {
  MonoAssemblyName* wanted = mono_assembly_name_new(name.c_str());
  MonoAssembly* assembly = wanted != nullptr ? mono_assembly_loaded(wanted) : nullptr;
  if (wanted != nullptr) mono_assembly_name_free(wanted);
  return assembly != nullptr ? mono_assembly_get_image(assembly) : nullptr;
}

// The body of the child process. A Fault at load and a refusal by the verifier are expected
// results and return 0 after a line that says so; the parent counts a signal, another exit status
// or a missing final stage as a death.
int check(const fs::path& managed, const std::vector<fs::path>& deps, const fs::path& target,
          int verify_level, bool all) {
  tarn::runtime::HostOptions options;
  options.managed_dir = managed;
  Host& host = Host::start(options);
  // Dependencies load in the order of the command line. One that throws is not caught here and
  // ends the child before the first stage line, which the parent shows as stage "start".
  for (const fs::path& dep : deps) host.load_module(as_bytes(read_file(dep)));
  say("stage load");
  std::string name;
  try {
    name = host.load_module(as_bytes(read_file(target))).name;
  } catch (const tarn::runtime::Fault& e) {
    // The parent takes the text after the prefix up to the end of the line as the outcome's
    // message.
    say(std::string("load-fault ") + e.what());
    return 0;
  }
  if (!all) {
    say("stage done");
    return 0;
  }
  const tarn::runtime::RunTimeScope scope;
  MonoImage* image = loaded_image(name);
  if (image == nullptr) {
    say("load-fault the loaded module is not found");
    return 0;
  }
  const MonoTableInfo* methods = mono_image_get_table_info(image, MONO_TABLE_METHOD);
  const int rows = mono_table_info_get_rows(methods);
  if (verify_level >= 0) {
    say("stage verify");
    for (int row = 0; row < rows; ++row) {
      // Table rows are read here from 0, while tokens count from 1: row 0 is token 0x06000001. A
      // method without an RVA has no body to look at.
      if (mono_metadata_decode_row_col(methods, row, MONO_METHOD_RVA) == 0) continue;
      MonoMethod* method = mono_get_method(image, 0x06000000u | (row + 1), nullptr);
      if (method == nullptr || !runs_il(method)) continue;
      VerifierList* found = mono_method_verify(method, verify_level);
      for (VerifierList* at = found; at != nullptr; at = at->next) {
        const auto* info = static_cast<const VerifierInfo*>(at->data);
        if (info->status == kVerifyError) {
          // The message belongs to the list, so it is printed before the list is freed. The first
          // error ends the child, and nothing of this module is compiled.
          say(std::string("refused ") + info->message);
          mono_free_verify_list(found);
          return 0;
        }
      }
      mono_free_verify_list(found);
    }
  }
  // Generic definitions are compiled only for their instantiations.
  std::set<std::uint32_t> generic_types;
  std::set<std::uint32_t> generic_methods;
  const MonoTableInfo* params = mono_image_get_table_info(image, MONO_TABLE_GENERICPARAM);
  for (int row = 0; row < mono_table_info_get_rows(params); ++row) {
    // The owner is a coded index whose lowest bit tells a method (1) from a type (0). Owner 7 is
    // method row 3, token 0x06000003; owner 6 is type row 3, token 0x02000003.
    const std::uint32_t owner = mono_metadata_decode_row_col(params, row, MONO_GENERICPARAM_OWNER);
    ((owner & 1) != 0 ? generic_methods : generic_types)
        .insert(((owner & 1) != 0 ? 0x06000000u : 0x02000000u) | (owner >> 1));
  }
  say("stage compile");
  // Skips generic methods and also plain methods of generic types, which need type arguments as
  // well. Compiling does not run the method, so a death here lies with the compiler or with what
  // it loads on the way.
  for (int row = 0; row < rows; ++row) {
    if (mono_metadata_decode_row_col(methods, row, MONO_METHOD_RVA) == 0) continue;
    const std::uint32_t token = 0x06000000u | (row + 1);
    MonoMethod* method = mono_get_method(image, token, nullptr);
    if (method == nullptr || !runs_il(method) || generic_methods.contains(token) ||
        generic_types.contains(mono_class_get_type_token(mono_method_get_class(method)))) {
      continue;
    }
    mono_compile_method(method);
  }
  // Every type: its layout, its vtable, its static initializer (run as managed code does, so
  // that a failing initializer is an exception here too).
  say("stage types");
  // The managed helpers are looked up by name and argument count. Any of them may be null, and
  // each use below tests for that and leaves out its step.
  MonoClass* helpers =
      mono_class_from_name(mono_get_corlib(), "System.Runtime.CompilerServices", "RuntimeHelpers");
  MonoMethod* run_initializer =
      helpers != nullptr ? mono_class_get_method_from_name(helpers, "RunClassConstructor", 1)
                         : nullptr;
  // Custom attributes are read by reflection, as a game's code reads them.
  MonoClass* member_info =
      mono_class_from_name(mono_get_corlib(), "System.Reflection", "MemberInfo");
  MonoMethod* member_attributes =
      member_info != nullptr
          ? mono_class_get_method_from_name(member_info, "GetCustomAttributes", 1)
          : nullptr;
  MonoClass* assembly_class =
      mono_class_from_name(mono_get_corlib(), "System.Reflection", "Assembly");
  MonoMethod* assembly_attributes =
      assembly_class != nullptr
          ? mono_class_get_method_from_name(assembly_class, "GetCustomAttributes", 1)
          : nullptr;
  mono_bool inherit = 1;
  // mono_runtime_invoke takes a value-type argument as a pointer to the value, hence the address
  // of the flag.
  void* inherit_args[] = {&inherit};
  const auto attributes_of = [&](MonoObject* owner, MonoMethod* method) {
    if (owner == nullptr || method == nullptr) return;
    // mono_runtime_invoke does no virtual dispatch, and these methods are declared on base
    // classes, so the override of the object's real class is looked up first.
    MonoMethod* actual = mono_object_get_virtual_method(owner, method);
    MonoObject* exception = nullptr;
    // The exception is received and dropped: damaged attribute data may well raise a managed
    // exception, and only the death of the process counts.
    mono_runtime_invoke(actual != nullptr ? actual : method, owner, inherit_args, &exception);
  };
  attributes_of(reinterpret_cast<MonoObject*>(
                    mono_assembly_get_object(mono_domain_get(), mono_image_get_assembly(image))),
                assembly_attributes);
  // Types are resolved as reflection resolves them: the embedding API's own lookup asserts
  // on a type that fails to load, which a game's code never calls.
  MonoClass* module_class = mono_class_from_name(mono_get_corlib(), "System.Reflection", "Module");
  MonoMethod* resolve_type = module_class != nullptr
                                 ? mono_class_get_method_from_name(module_class, "ResolveType", 1)
                                 : nullptr;
  MonoObject* module =
      reinterpret_cast<MonoObject*>(mono_module_get_object(mono_domain_get(), image));
  if (resolve_type != nullptr && module != nullptr) {
    // The module object is of a class derived from Module, so the method to invoke is found in the
    // same way as for the attributes. Once is enough, because the same object is used for every
    // type.
    MonoMethod* actual = mono_object_get_virtual_method(module, resolve_type);
    if (actual != nullptr) resolve_type = actual;
  }
  const MonoTableInfo* types = mono_image_get_table_info(image, MONO_TABLE_TYPEDEF);
  // Starts at the second row, token 0x02000002, because row 0 is the pseudo type <Module>, which
  // holds the module's global members.
  for (int row = 1; row < mono_table_info_get_rows(types); ++row) {
    std::int32_t token = 0x02000000 | (row + 1);
    if (generic_types.contains(static_cast<std::uint32_t>(token)) || resolve_type == nullptr ||
        module == nullptr) {
      continue;
    }
    void* token_args[] = {&token};
    MonoObject* exception = nullptr;
    MonoObject* type_object = mono_runtime_invoke(resolve_type, module, token_args, &exception);
    // A type that fails to resolve with an exception is a proper answer to damage, so the loop
    // goes on to the next type.
    if (exception != nullptr || type_object == nullptr) continue;
    MonoType* type =
        mono_reflection_type_get_type(reinterpret_cast<MonoReflectionType*>(type_object));
    MonoClass* klass = type != nullptr ? mono_class_from_mono_type(type) : nullptr;
    if (klass == nullptr || !mono_class_init(klass)) continue;
    // Asked for its effect and not for its value: the size is known only once the layout has been
    // made.
    mono_class_instance_size(klass);
    attributes_of(type_object, member_attributes);
    // The static initializer, which makes the vtable first.
    if (run_initializer == nullptr) continue;
    // RunClassConstructor takes a RuntimeTypeHandle, a structure that holds just the type pointer,
    // so the address of that pointer serves as the argument.
    void* args[] = {&type};
    mono_runtime_invoke(run_initializer, nullptr, args, &exception);
  }
  // The parent counts a copy as used to the end only if this line arrives; status 0 without it is
  // taken for a death.
  say("stage done");
  return 0;
}

// "time": how long the image check takes next to the whole load of the module (check, Mono's
// open and load, the initializer), in this process.
int time_load(const fs::path& managed, const fs::path& target) {
  using clock = std::chrono::steady_clock;
  const std::vector<char> bytes = read_file(target);
  std::vector<double> checks;
  for (int i = 0; i < 7; ++i) {
    const auto start = clock::now();
    const auto result = img::validate_image(as_bytes(bytes), {.platform_calls_marshal = true});
    // The time is taken before the result is looked at, so that only the check itself is measured.
    checks.push_back(std::chrono::duration<double, std::micro>(clock::now() - start).count());
    if (std::holds_alternative<img::ImageError>(result)) {
      std::fprintf(stderr, "%s: %s\n", target.c_str(),
                   std::get<img::ImageError>(result).message.c_str());
      return 2;
    }
  }
  std::sort(checks.begin(), checks.end());
  tarn::runtime::HostOptions options;
  options.managed_dir = managed;
  // The run time starts before the clock does, so its start-up is not counted as part of the load.
  Host& host = Host::start(options);
  const auto start = clock::now();
  host.load_module(as_bytes(bytes));
  const double load = std::chrono::duration<double, std::micro>(clock::now() - start).count();
  // Seven sorted samples put the median at index 3, which keeps one slow run, such as the first
  // with cold caches, out of the figure.
  std::printf("%s: image check %.0f us (median of 7), whole load %.0f us: the check is %.0f%%\n",
              target.filename().c_str(), checks[3], load, 100.0 * checks[3] / load);
  return 0;
}

// ---------------------------------------------------------------------------------------------
// The parent.

struct Outcome {
  // run() adds one more value, "image-check", for copies that never get a child.
  std::string kind;   // done, load-fault, refused, death
  std::string stage;  // the child's last stage
  std::string how;    // "signal 6", "exit 1", "hang"
  std::string message;
};

// Mono's last word: its last log line or assertion, else the crash reporter's first line (where
// the reporter runs at all: the run time's crash handler comes first and says the signal in one
// line), else the last line. Numbers and names that differ from copy to copy are blanked.
std::string last_message(const std::string& err) {
  std::vector<std::string> lines;
  // Splits at line breaks and leaves out empty lines; a last line without a line break is kept
  // too.
  for (std::size_t at = 0; at < err.size();) {
    const auto end = std::min(err.find('\n', at), err.size());
    if (end > at) lines.push_back(err.substr(at, end - at));
    at = end + 1;
  }
  std::string found;
  // Searches from the end, because the last message before the death is the one that explains it.
  // Banner lines of the crash report carry the same prefix and would hide it, so they are passed
  // over.
  for (auto it = lines.rbegin(); it != lines.rend() && found.empty(); ++it) {
    if (it->rfind("mono: ", 0) == 0 &&
        it->find("fatal error in the run time") == std::string::npos &&
        it->find("Native Crash") == std::string::npos && it->find("=====") == std::string::npos) {
      found = it->substr(6);
    } else if (it->find("* Assertion") != std::string::npos) {
      found = *it;
    }
  }
  // This search runs forward, since the crash reporter states the signal at its start and details
  // follow.
  for (auto it = lines.begin(); it != lines.end() && found.empty(); ++it) {
    if (it->find("Got a SIG") != std::string::npos) found = *it;
  }
  if (found.empty() && !lines.empty()) found = lines.back();
  // The patterns are built once and then shared by the worker threads, which only read them.
  static const std::regex file_path(R"([./\w-]*/(\w[\w-]*\.c:\d+))");
  static const std::regex hex_number(R"(0x[0-9a-fA-F]+)");
  static const std::regex quoted(R"('[^']*'|"[^"]*"|\[[^\]]*\])");
  static const std::regex of_name(R"(( of| type| class| method| field| for) [^\s:,]+)");
  found = std::regex_replace(found, file_path, "$1");
  // An assertion is its place and condition; what follows names this copy's types.
  static const std::regex assertion(R"(.*Assertion at (\S+:\d+), condition `([^']*)'.*)");
  static const std::regex unreached(R"(.*Assertion: should not be reached at (\S+:\d+).*)");
  // Runs before the quoted text is blanked, because the quote that closes the condition could
  // otherwise pair with a later one. "* Assertion at /b/mono/class.c:120, condition `k != NULL'
  // not met" ends as "assertion at class.c:120: k != NULL".
  found = std::regex_replace(found, assertion, "assertion at $1: $2");
  found = std::regex_replace(found, unreached, "not reached at $1");
  found = std::regex_replace(found, hex_number, "0x?");
  found = std::regex_replace(found, quoted, "'?'");
  found = std::regex_replace(found, of_name, "$1 ?");
  // Cut only after the blanking, so that a long name does not push the telling part of the message
  // out of the key.
  if (found.size() > 110) found.resize(110);
  return found;
}

// Runs this program again with args, collects both outputs until they close or time runs out, and
// turns what it saw into an Outcome. It blocks its worker thread for as long as the child lives,
// and it reaps the child before it returns the result.
Outcome run_child(const std::vector<std::string>& args, int timeout_seconds) {
  int out[2];
  int err[2];
  // Other workers start children at the same time. Without O_CLOEXEC those would inherit the write
  // ends, and this pipe would not report its end until they too had finished. The dup2 actions
  // give this child its own copies without the flag.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return {"death", "", "spawn", std::strerror(errno)};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // /proc/self/exe is the running program itself, wherever it was started from, so args[0] is only
  // a label. posix_spawn returns its error as a number, which is why spawned and not errno is
  // turned into text.
  const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own write ends, or the pipes would never come to an end even after
  // the child is gone.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    return {"death", "", "spawn", std::strerror(spawned)};
  }
  std::string text;
  std::string error_text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  bool hung = false;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_pipes = 2;
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // The deadline covers the whole life of the child and is not renewed by output, so a child
    // that prints without end is stopped as well.
    if (left <= 0) {
      hung = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(std::min<long>(left, 1000))) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe has fd -1, which poll ignores. A hang-up counts as readable because data may
      // still wait in the pipe; the end shows as a read of 0.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        std::string& into = i == 0 ? text : error_text;
        into.append(buffer, static_cast<std::size_t>(n));
        // Above 1 MiB only the last 512 KiB are kept, which bounds the memory for a noisy child
        // and saves its last words.
        if (into.size() > (1u << 20)) into.erase(0, into.size() - (1u << 19));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  // Pipes are still open here only if the loop was left early; the normal way closes each at its
  // end.
  for (const pollfd& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::string stage = "start";
  // Each match overwrites the one before, so the last stage announced remains. A child that died
  // before its first line keeps "start".
  for (std::size_t at = 0; (at = text.find("stage ", at)) != std::string::npos; at += 6) {
    stage = text.substr(at + 6, text.find('\n', at) - at - 6);
  }
  // Expects the prefix to be present; the callers test for it first. The text ends at the line
  // break that say() adds.
  const auto after = [&](const char* prefix) {
    const auto at = text.find(prefix);
    return text.substr(at + std::strlen(prefix), text.find('\n', at) - at - std::strlen(prefix));
  };
  // Tested before the exit status, since the SIGKILL sent above would otherwise be reported as a
  // crash with signal 9.
  if (hung) return {"death", stage, "hang", last_message(error_text + "\n" + text)};
  if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) {
    const std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                : "exit " + std::to_string(WEXITSTATUS(status));
    return {"death", stage, how, last_message(error_text + "\n" + text)};
  }
  if (text.find("load-fault ") != std::string::npos)
    return {"load-fault", stage, "", after("load-fault ")};
  if (text.find("refused ") != std::string::npos) return {"refused", stage, "", after("refused ")};
  if (stage == "done") return {"done", stage, "", ""};
  // The child ended with status 0 but never announced the end, as when code in the module ends the
  // process itself.
  return {"death", stage, "no outcome", last_message(error_text + "\n" + text)};
}

struct Options {
  std::vector<fs::path> images;
  std::vector<fs::path> deps;
  fs::path managed;
  fs::path keep;
  unsigned seed = 1;
  std::uint64_t copies = 200;
  std::uint64_t copy = 0;
  fs::path out;
  std::vector<std::string> kinds = kAllKinds;
  bool all_stages = true;
  // A negative level turns the verifier off; the value travels to the child as text.
  int verify_level = -1;
  int jobs = 4;
  int timeout = 60;
};

// One death inside a class of equal deaths: how to make the copy again and what its damage hit.
struct Death {
  std::string copy;  // "image seed index"
  std::string origin;
};

// Runs the campaign for each image in turn, with options.jobs threads sharing the copies of one
// image. Deaths do not affect the result: it returns 2 if an image cannot be mapped and 0
// otherwise.
int run(const Options& options) {
  // Mono's crash report in a child would otherwise run a debugger on it, for seconds.
  setenv("MONO_DEBUG", "no-gdb-backtrace", 1);
  // The process id keeps two campaigns that run at once out of each other's files.
  const fs::path work = fs::temp_directory_path() / ("damage-campaign-" + std::to_string(getpid()));
  fs::create_directories(work);
  if (!options.keep.empty()) fs::create_directories(options.keep);
  std::map<std::string, std::uint64_t> totals;    // outcome -> count
  std::map<std::string, std::uint64_t> refusals;  // image-check reasons by damage kind
  // class (stage, how, message) -> deaths, and what the damage hit in each
  std::map<std::string, std::vector<Death>> classes;
  // Guards the counters, the classes and the printed death lines, all of which the workers share.
  std::mutex mutex;
  const auto started = std::chrono::steady_clock::now();
  std::uint64_t total_copies = 0;
  for (const fs::path& image : options.images) {
    const std::vector<char> original = read_file(image);
    ImageMap map;
    try {
      map = map_image(original);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", image.c_str(), e.what());
      return 2;
    }
    std::atomic<std::uint64_t> next{0};
    const auto worker = [&](int slot) {
      // Each worker has one file of its own and overwrites it for every copy, which is possible
      // because run_child returns only after its child has ended.
      const fs::path copy_path = work / (std::to_string(slot) + "-" + image.filename().string());
      // Taking the next index is atomic, so each copy is made exactly once whatever the number of
      // jobs. The counter ends above copies, since each worker draws one index too many before it
      // stops.
      for (std::uint64_t i; (i = next++) < options.copies;) {
        const Damaged copy = make_copy(original, map, image, options.seed, i, options.kinds);
        Outcome outcome;
        // The loader's own check, in this process: what it refuses needs no child.
        const auto checked =
            img::validate_image(as_bytes(copy.bytes), {.platform_calls_marshal = true});
        if (std::holds_alternative<img::ImageError>(checked)) {
          outcome = {"image-check", "", "", ""};
        } else {
          write_file(copy_path, copy.bytes);
          // The order must match what main takes apart for "check": managed directory, verify
          // level, stage, image, then any number of dependencies.
          std::vector<std::string> args{"runtime_damage_campaign",
                                        "check",
                                        options.managed.string(),
                                        std::to_string(options.verify_level),
                                        options.all_stages ? "all" : "load",
                                        copy_path.string()};
          for (const fs::path& dep : options.deps) args.push_back(dep.string());
          outcome = run_child(args, options.timeout);
        }
        // Taken only after the child has ended, so that the slow part runs in parallel and just
        // the bookkeeping waits.
        const std::lock_guard lock(mutex);
        ++totals[outcome.kind == "image-check"  ? "refused by the image check"
                 : outcome.kind == "load-fault" ? "Fault at load"
                 : outcome.kind == "refused"    ? "refused by Mono's verifier"
                 : outcome.kind == "done"       ? "used to the end"
                                                : "death"];
        if (outcome.kind == "load-fault")
          ++refusals[copy.kind + ": " + outcome.message.substr(0, 60)];
        if (outcome.kind != "death") continue;
        // Deaths with the same stage, manner and blanked message fall into one class, whichever
        // image or copy they came from.
        const std::string key = outcome.stage + " | " + outcome.how + " | " + outcome.message;
        const std::string id = image.filename().string() + " " + std::to_string(options.seed) +
                               " " + std::to_string(i);
        classes[key].push_back({id, copy.kind + " " + copy.origin});
        std::printf("death: %s [%s %s] %s\n", id.c_str(), copy.kind.c_str(), copy.origin.c_str(),
                    key.c_str());
        std::fflush(stdout);
        if (!options.keep.empty()) {
          write_file(options.keep / (image.stem().string() + "-" + std::to_string(options.seed) +
                                     "-" + std::to_string(i) + ".dll"),
                     copy.bytes);
        }
      }
      std::error_code ignored;
      fs::remove(copy_path, ignored);
    };
    std::vector<std::thread> workers;
    for (int n = 0; n < options.jobs; ++n) workers.emplace_back(worker, n);
    for (std::thread& t : workers) t.join();
    total_copies += options.copies;
  }
  fs::remove_all(work);
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
          .count();
  std::printf(
      "\n%llu damaged copies (seed %u, %s) in %llds\n",
      static_cast<unsigned long long>(total_copies), options.seed,
      options.all_stages ? "loaded, then every method compiled and every type made" : "loaded",
      static_cast<long long>(seconds));
  for (const auto& [kind, count] : totals)
    std::printf("  %-30s %llu\n", kind.c_str(), static_cast<unsigned long long>(count));
  std::printf("\ndeaths by class (stage | how | Mono's last message), with what the damage hit:\n");
  std::vector<std::pair<std::string, std::vector<Death>>> sorted(classes.begin(), classes.end());
  // Largest class first; classes of equal size come in no fixed order.
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
  for (const auto& [key, deaths] : sorted) {
    std::printf("%5zu  %s\n", deaths.size(), key.c_str());
    std::map<std::string, int> origins;
    for (const Death& death : deaths) ++origins[death.origin];
    for (const auto& [origin, count] : origins)
      std::printf("         %4d  %s\n", count, origin.c_str());
    // A class exists only once a death was added to it, so front() is there. It is the death
    // recorded first, not necessarily the one with the lowest index.
    std::printf("         e.g. %s\n", deaths.front().copy.c_str());
  }
  return 0;
}

// Makes a single copy through the same make_copy as a run does, without checking or loading it.
// Only the first image is used; main has made sure that there is one.
int write_copy(const Options& options) {
  const fs::path& image = options.images.front();
  const std::vector<char> original = read_file(image);
  const Damaged copy =
      make_copy(original, map_image(original), image, options.seed, options.copy, options.kinds);
  write_file(options.out, copy.bytes);
  std::printf("%s: %s %s\n", options.out.c_str(), copy.kind.c_str(), copy.origin.c_str());
  return 0;
}

int usage(FILE* to) {
  std::fprintf(
      to,
      "usage: runtime_damage_campaign run --image M.dll [--image M.dll]... [--dep D.dll]...\n"
      "         [--managed DIR] [--seed N] [--copies N per image] [--kinds K,K...]\n"
      "         [--stage load|all] [--jobs N] [--timeout SECONDS] [--verify LEVEL]\n"
      "         [--keep DIR]\n"
      "       runtime_damage_campaign copy --image M.dll --seed N --copy I --out FILE\n"
      "         [--kinds K,K...]\n"
      "       runtime_damage_campaign time MANAGED_DIR M.dll\n"
      "kinds: bytes bodies cut heap-index coded-index blob name (all by default)\n");
  // Help that was asked for is a success; the same text after a wrong command line goes to stderr
  // with status 2.
  return to == stdout ? 0 : 2;
}

// Empty parts are dropped: "a,,b" gives a and b, and an empty text gives an empty list, which main
// answers with the usage text.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= text.size();) {
    const auto end = std::min(text.find(',', at), text.size());
    if (end > at) parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The mode that run_child starts; it is not in the usage text. Five arguments are needed with
  // the mode's name, and whatever follows them is a dependency.
  if (args.size() >= 5 && args[0] == "check") {
    return check(args[1], std::vector<fs::path>(args.begin() + 5, args.end()), args[4],
                 std::atoi(args[2].c_str()), args[3] == "all");
  }
  if (args.size() == 3 && args[0] == "time") return time_load(args[1], args[2]);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) return usage(stdout);
  if (!args.empty() && args[0] == "--version") {
    std::puts("runtime_damage_campaign 1");
    return 0;
  }
  if (args.empty() || (args[0] != "run" && args[0] != "copy")) return usage(stderr);
  Options options;
  // Options come in pairs of key and value. The loop stops before a last key that has no value,
  // and the parity test after it refuses such a command line.
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    const std::string& key = args[i];
    const std::string& value = args[i + 1];
    if (key == "--image") {
      options.images.emplace_back(value);
    } else if (key == "--dep") {
      options.deps.emplace_back(value);
    } else if (key == "--managed") {
      options.managed = value;
    } else if (key == "--keep") {
      options.keep = value;
    } else if (key == "--out") {
      options.out = value;
    } else if (key == "--seed") {
      options.seed = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (key == "--copies") {
      options.copies = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "--copy") {
      options.copy = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "--kinds") {
      options.kinds = split(value);
      // Checked here because damage() would return an unknown kind as an unchanged copy, without
      // an error.
      for (const std::string& kind : options.kinds) {
        if (std::find(kAllKinds.begin(), kAllKinds.end(), kind) == kAllKinds.end()) {
          std::fprintf(stderr, "unknown kind of damage: %s\n", kind.c_str());
          return 2;
        }
      }
    } else if (key == "--stage") {
      if (value != "load" && value != "all") return usage(stderr);
      options.all_stages = value == "all";
    } else if (key == "--verify") {
      options.verify_level = std::atoi(value.c_str());
    } else if (key == "--jobs") {
      // Text that is no number reads as 0 and becomes 1, so there is always at least one worker.
      options.jobs = std::clamp(std::atoi(value.c_str()), 1, 64);
    } else if (key == "--timeout") {
      options.timeout = std::max(1, std::atoi(value.c_str()));
    } else {
      return usage(stderr);
    }
  }
  if (options.images.empty() || (args.size() - 1) % 2 != 0 || options.kinds.empty()) {
    return usage(stderr);
  }
  // Finds an unreadable or empty image before any work starts, and not after the images in front
  // of it have been run.
  for (const fs::path& image : options.images) {
    if (read_file(image).empty()) {
      std::fprintf(stderr, "cannot read %s\n", image.c_str());
      return 2;
    }
  }
  // Catches what is thrown on this thread, such as must() on a bad original in copy mode or a
  // failure to create the work directory.
  try {
    if (args[0] == "copy") {
      if (options.out.empty()) return usage(stderr);
      return write_copy(options);
    }
    return run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "runtime_damage_campaign: %s\n", e.what());
    return 2;
  }
}
