// The row checks' fast paths against plain forms of what they stand in for: the names scan of
// #Strings, which passes over printable and NUL bytes many at a time, against a scan of one
// byte after another; the blob and #US entry tests, read straight from the heap, against a
// bounded reader's reading of the entry; the custom attribute check, which passes over a row
// whose constructor and value passed before, against the same check of every row; the type
// check's test of constructor names and their signatures, read in line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bounded_reader.h"
#include "custom_attributes.h"
#include "fast_paths.h"
#include "heaps.h"
#include "image_test_support.h"
#include "metadata_queries.h"
#include "name_rules.h"
#include "table_rows.h"
#include "type_cycles.h"

namespace tarn::image::testing {
namespace {

// One byte after another: a bad byte is one that starts no valid UTF-8 character (overlong,
// a surrogate, past U+10FFFF, cut short) or a control character; after it the rest of its
// string is passed over.
std::vector<BadName> plain_bad_names(std::span<const std::byte> text) {
  const auto byte = [&](std::size_t i) { return std::to_integer<unsigned>(text[i]); };
  std::vector<BadName> bad;
  std::uint32_t start = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const unsigned c = byte(at);
    if (c == 0) {
      start = static_cast<std::uint32_t>(++at);
      continue;
    }
    if (c >= 0x20 && c < 0x7F) {
      ++at;
      continue;
    }
    std::size_t length = c < 0x80 ? 1 : 0;
    unsigned value = c < 0x80 ? c : 0, min = 0;
    if (c >= 0xC0 && c < 0xE0) length = 2, value = c & 0x1F, min = 0x80;
    if (c >= 0xE0 && c < 0xF0) length = 3, value = c & 0x0F, min = 0x800;
    if (c >= 0xF0 && c < 0xF8) length = 4, value = c & 0x07, min = 0x10000;
    bool valid = length != 0 && at + length <= text.size();
    for (std::size_t i = 1; valid && i < length; ++i) {
      valid = (byte(at + i) & 0xC0) == 0x80;
      value = value << 6 | (byte(at + i) & 0x3F);
    }
    valid = valid && value >= min && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
    if (!valid || c < 0x20 || c == 0x7F) {
      bad.push_back({start, static_cast<std::uint32_t>(at),
                     valid ? "holds a control character" : "is not valid UTF-8"});
      while (at < text.size() && byte(at) != 0) ++at;
      continue;
    }
    at += length;
  }
  return bad;
}

std::string describe(const std::vector<BadName>& names) {
  std::string out;
  for (const BadName& name : names) {
    out +=
        "[" + std::to_string(name.start) + ", " + std::to_string(name.at) + ": " + name.why + "] ";
  }
  return out;
}

void expect_same_bad_names(std::span<const std::byte> text) {
  const auto fast = bad_names(text);
  const auto plain = plain_bad_names(text);
  ASSERT_EQ(describe(fast), describe(plain)) << hex_bytes(text);
}

std::vector<std::byte> bytes_of(const std::string& text) {
  std::vector<std::byte> bytes(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) bytes[i] = static_cast<std::byte>(text[i]);
  return bytes;
}

// Each damage at every place of a heap of a few names, so that it falls at every position of
// a sixteen-byte step and in the bytes after the last whole step.
TEST(FastPathRows, NamesScanFindsEachBadStretchWhereverItFalls) {
  const std::string heap = std::string("\0System\0Object\0get_Count\0", 26) +
                           "Dictionary`2\0\xC3\xA9t\xC3\xA9\0" + std::string("\0", 1);
  const std::vector<std::string> damages = {"\x01",
                                            "\x1F",
                                            "\x7F",
                                            "\x80",
                                            "\xBF",
                                            "\xC0\x80",
                                            "\xC1\xBF",
                                            "\xC3",
                                            "\xC3\x28",
                                            "\xE0\x80\x80",
                                            "\xED\xA0\x80",
                                            "\xE2\x82",
                                            "\xF4\x90\x80\x80",
                                            "\xF8\x80\x80\x80",
                                            "\xFF",
                                            "\xE2\x82\xAC",
                                            "\xF0\x9F\x98\x80",
                                            "\x09\xC3"};
  for (std::size_t at = 0; at <= heap.size(); ++at) {
    for (const std::string& damage : damages) {
      std::string text = heap;
      text.insert(at, damage);
      SCOPED_TRACE("damage at " + std::to_string(at));
      const std::vector<std::byte> bytes = bytes_of(text);
      expect_same_bad_names(bytes);
      // Cut short at every length: the damage is at the end, or past it.
      if (at % 7 == 0) {
        for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
          expect_same_bad_names(std::span(bytes).first(cut));
        }
      }
    }
  }
}

// Heaps of mostly printable names with every kind of other byte among them; one in a few with
// no NUL for a long run, so that one string spans many steps.
TEST(FastPathRows, NamesScanAgreesWithAByteByByteScanOnGeneratedHeaps) {
  std::mt19937 rng(0x5712);
  const auto below = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
  int with_bad = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::size_t size = below(200);
    const unsigned nul_every = 2 + below(round % 4 == 0 ? 300 : 20);
    const unsigned other_every = 4 + below(400);
    std::vector<std::byte> text(size);
    for (auto& b : text) {
      unsigned v = 0x20 + below(0x5F);
      if (below(nul_every) == 0) v = 0;
      if (below(other_every) == 0) v = below(256);
      b = static_cast<std::byte>(v);
    }
    // Valid multi-byte characters, whole and cut, dropped in.
    if (size > 4 && below(2) == 0) {
      const std::size_t at = below(static_cast<unsigned>(size - 4));
      const unsigned char chars[][4] = {{0xC3, 0xA9}, {0xE2, 0x82, 0xAC}, {0xF0, 0x9F, 0x98, 0x80}};
      const auto& c = chars[below(3)];
      for (std::size_t i = 0; i < 4 && c[i] != 0; ++i) text[at + i] = static_cast<std::byte>(c[i]);
    }
    with_bad += plain_bad_names(text).empty() ? 0 : 1;
    expect_same_bad_names(text);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(with_bad, 1000);
  EXPECT_LT(with_bad, 19000);
}

// An entry is good when its compressed length reads inside the heap and that many bytes
// follow it there.
bool plain_entry_ok(std::span<const std::byte> heap, std::uint32_t index) {
  BoundedReader reader(heap, 0, "heap");
  if (index >= heap.size() || !reader.seek(index)) return false;
  const auto length = reader.compressed();
  return length.ok() && length.value() <= reader.remaining();
}

void expect_same_entries(const Heaps& heaps, std::span<const std::byte> blobs,
                         std::span<const std::byte> user_strings, std::uint64_t past) {
  for (std::uint64_t i = 0; i <= std::max(blobs.size(), user_strings.size()) + past; ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    ASSERT_EQ(heaps.blob_ok(index), plain_entry_ok(blobs, index)) << "blob " << index;
    ASSERT_EQ(heaps.user_string_ok(index), plain_entry_ok(user_strings, index)) << "#US " << index;
  }
  EXPECT_FALSE(heaps.blob_ok(0xFFFFFFFF));
  EXPECT_FALSE(heaps.user_string_ok(0xFFFFFFFF));
}

// Every first byte of a length, followed by every count of bytes up to one more than the
// longest length form with its data takes: each form whole, cut short, and one byte short of
// its data, at the start of the heap and after another entry.
TEST(FastPathRows, HeapEntryTestsReadLengthsAsTheBoundedReaderDoes) {
  for (unsigned first = 0; first < 256; ++first) {
    for (const unsigned second : {0x00u, 0x01u, 0x03u, 0xFFu}) {
      for (std::size_t size = 1; size <= 9; ++size) {
        for (const std::size_t before : {std::size_t{0}, std::size_t{2}}) {
          std::vector<std::byte> heap(before + size, std::byte{0});
          if (before != 0) heap[0] = std::byte{1};  // a blob of one byte
          heap[before] = static_cast<std::byte>(first);
          if (size > 1) heap[before + 1] = static_cast<std::byte>(second);
          BoundedReader stream(heap, 0x200, "heap");
          Streams streams{{}, {}, stream, {}, stream};
          const auto heaps = Heaps::read(streams);
          ASSERT_TRUE(heaps.ok());
          SCOPED_TRACE("first byte " + std::to_string(first) + ", " + std::to_string(size) +
                       " bytes after " + std::to_string(before));
          expect_same_entries(heaps.value(), heap, heap, 2);
          if (HasFatalFailure()) return;
        }
      }
    }
  }
}

// At every index of real heaps, and past their ends.
TEST(FastPathRows, HeapEntryTestsAgreeWithTheBoundedReaderOnRealHeaps) {
  for (const auto& name : {fixture("IlCounter.dll"), fixture("ImageShapes.dll"),
                           std::filesystem::path("/usr/lib/mono/4.5/mscorlib.dll")}) {
    const auto image = read_metadata(read_file(name));
    ASSERT_NE(image, nullptr) << name;
    const Heaps& heaps = *image->heaps;
    SCOPED_TRACE(name.string());
    expect_same_entries(heaps, heaps.blobs().bytes(), heaps.user_strings().bytes(), 3);
  }
}

std::string outcome(const Status& status) {
  if (status) return "passes";
  return "refused at " + std::to_string(status.error().offset) + ": " + status.error().message;
}

// Real images with some attributes given another row's constructor or value: many of those
// pairs do not fit (and the first of them is the one to report), others repeat a pair that
// passed, on rows before or after the changed ones.
TEST(FastPathRows, CustomAttributeCheckSkipsOnlyRepeatsOfPassedRows) {
  std::mt19937 rng(0xCA11);
  const auto below = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  int refused = 0, passed = 0;
  for (const auto& name :
       {fixture("ImageShapes.dll"), std::filesystem::path("/usr/lib/mono/4.5/System.dll"),
        std::filesystem::path("/usr/lib/mono/4.5/mscorlib.dll")}) {
    auto image = read_metadata(read_file(name));
    ASSERT_NE(image, nullptr) << name;
    const Tables& tables = image->tables;
    const auto& layout = tables.layout.tables[table::custom_attribute];
    const std::uint32_t rows = layout.rows;
    ASSERT_GT(rows, 3u) << name;
    const std::uint64_t block = tables.blocks[table::custom_attribute].base();
    // The cell `column` (1 the constructor, 2 the value) of `row`, read and written in place.
    const auto cell = [&](std::uint32_t row, std::uint8_t column) {
      return std::uint64_t{row - 1} * layout.row_size + layout.offset[column];
    };
    const auto get = [&](std::uint32_t row, std::uint8_t column) {
      return read_cell(tables, table::custom_attribute, row, column).value();
    };
    const auto put = [&](std::uint32_t row, std::uint8_t column, std::uint32_t value) {
      for (unsigned i = 0; i < layout.width[column]; ++i) {
        image->bytes[block + cell(row, column) + i] = static_cast<std::byte>(value >> (8 * i));
      }
    };
    ASSERT_EQ(outcome(check_custom_attributes(tables, *image->heaps)), "passes") << name;
    for (int round = 0; round < 60; ++round) {
      struct Change {
        std::uint32_t row;
        std::uint8_t column;
        std::uint32_t was;
      };
      std::vector<Change> changes;
      for (unsigned i = 0, n = 1 + below(3); i < n; ++i) {
        const std::uint32_t row = 1 + below(rows);
        const auto column = static_cast<std::uint8_t>(1 + below(2));
        changes.push_back({row, column, get(row, column)});
        put(row, column, get(1 + below(rows), column));
      }
      const auto fast = outcome(check_custom_attributes(tables, *image->heaps));
      const auto each = outcome(check_custom_attributes_row_by_row(tables, *image->heaps));
      ASSERT_EQ(fast, each) << name << " round " << round;
      (fast == "passes" ? passed : refused) += 1;
      for (auto c = changes.rbegin(); c != changes.rend(); ++c) put(c->row, c->column, c->was);
    }
  }
  EXPECT_GT(refused, 20);
  EXPECT_GT(passed, 5);
}

// A constructor's signature may not be generic. One MethodDef row of mscorlib, a constructor
// without generic parameters, is given a generic method's signature and then names of every
// kind: the check refuses it exactly when the name is ".ctor" or ".cctor", wherever in the heap
// that string lies (a name may start inside another string).
TEST(FastPathRows, TypeCheckTellsConstructorNamesAndGenericSignatures) {
  auto image = read_metadata(read_file("/usr/lib/mono/4.5/mscorlib.dll"));
  ASSERT_NE(image, nullptr);
  const Tables& tables = image->tables;
  const Heaps& heaps = *image->heaps;
  constexpr std::uint8_t name_column = 3, signature_column = 4;
  const auto& layout = tables.layout.tables[table::method_def];
  const auto get = [&](std::uint32_t row, std::uint8_t column) {
    return read_cell(tables, table::method_def, row, column).value();
  };
  const auto put = [&](std::uint32_t row, std::uint8_t column, std::uint32_t value) {
    const std::uint64_t at = tables.blocks[table::method_def].base() +
                             std::uint64_t{row - 1} * layout.row_size + layout.offset[column];
    for (unsigned i = 0; i < layout.width[column]; ++i) {
      image->bytes[at + i] = static_cast<std::byte>(value >> (8 * i));
    }
  };
  const std::span<const std::byte> text = heaps.strings().bytes();
  const auto find = [&](std::string_view what) -> std::uint32_t {
    for (std::size_t i = 0; i + what.size() < text.size(); ++i) {
      if (std::memcmp(text.data() + i, what.data(), what.size()) == 0) {
        return static_cast<std::uint32_t>(i);
      }
    }
    return 0;
  };
  // The generic parameters' owners, which the check's first loop looks at instead.
  std::set<std::uint32_t> owners;
  for (std::uint32_t row = 1; row <= tables.layout.rows(table::generic_param); ++row) {
    const auto owner = read_cell(tables, table::generic_param, row, 2).value();
    if ((owner & 1) != 0) owners.insert(owner >> 1);
  }
  std::uint32_t constructor = 0, generic_signature = 0;
  for (std::uint32_t row = 1; row <= layout.rows; ++row) {
    std::span<const std::byte> blob;
    if (!heaps.blob_bytes(get(row, signature_column), blob) || blob.empty()) continue;
    const bool generic = (std::to_integer<unsigned>(blob[0]) & 0x10) != 0;
    if (generic && generic_signature == 0) generic_signature = get(row, signature_column);
    if (!generic && constructor == 0 && owners.count(row) == 0 &&
        string_is(heaps, get(row, name_column), ".ctor")) {
      constructor = row;
    }
  }
  ASSERT_NE(constructor, 0u);
  ASSERT_NE(generic_signature, 0u);
  ASSERT_TRUE(check_type_cycles(tables, heaps));
  const std::uint32_t ctor = find(std::string_view(".ctor\0", 6));
  const std::uint32_t cctor = find(std::string_view(".cctor\0", 7));
  const std::uint32_t dotted = find("System.Collections");
  ASSERT_TRUE(ctor != 0 && cctor != 0 && dotted != 0);
  const struct {
    const char* what;
    std::uint32_t name;
    bool refused;
  } cases[] = {
      {".ctor", ctor, true},
      {".cctor", cctor, true},
      {"ctor", ctor + 1, false},
      {"the tail of .cctor", cctor + 1, false},
      {"a dot in a namespace", dotted + 6, false},  // ".Collections"
      {"the empty name", 0, false},
      {"the heap's last byte", static_cast<std::uint32_t>(text.size() - 1), false},
  };
  const std::uint32_t name_was = get(constructor, name_column);
  const std::uint32_t signature_was = get(constructor, signature_column);
  put(constructor, signature_column, generic_signature);
  for (const auto& c : cases) {
    put(constructor, name_column, c.name);
    const auto status = check_type_cycles(tables, heaps);
    EXPECT_EQ(!status, c.refused) << c.what;
    if (!status) {
      EXPECT_NE(status.error().message.find("MethodDef row " + std::to_string(constructor) +
                                            " column Signature: a constructor or type "
                                            "initializer has a generic signature"),
                std::string::npos)
          << c.what << ": " << status.error().message;
    }
  }
  // With its own signature back, the constructor passes under its own name.
  put(constructor, signature_column, signature_was);
  put(constructor, name_column, name_was);
  EXPECT_TRUE(check_type_cycles(tables, heaps));
}

}  // namespace
}  // namespace tarn::image::testing
