// The signature rules walk against the two checks it stands in for: where it passes, the
// signature check is not run and the definition check skips its signature walk, so a pass of
// the walk where either of them refuses would be a check dropped. Where it does not pass, the
// two run as they are; that only costs time.
#include "signature_rules_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <random>
#include <variant>
#include <vector>

#include "definition_rules.h"
#include "fast_paths.h"
#include "image_test_support.h"
#include "metadata_queries.h"
#include "signatures.h"
#include "table_rows.h"
#include "tarn/image/validate_threads.h"

namespace tarn::image::testing {
namespace {

struct Outcome {
  bool ok = true;
  std::string message;
  std::uint64_t offset = 0;
};
Outcome outcome_of(const Status& status) {
  if (status) return {};
  return {false, status.error().message, status.error().offset};
}

// Where a cell of `image` is in its bytes, and writing it.
struct CellAt {
  std::uint64_t at = 0;
  unsigned width = 0;
};
CellAt cell_at(const Tables& tables, std::uint8_t table, std::uint32_t row, std::uint8_t column) {
  const auto& layout = tables.layout.tables[table];
  return {tables.blocks[table].base() + std::uint64_t{row - 1} * layout.row_size +
              layout.offset[column],
          layout.width[column]};
}
std::uint32_t get(const std::vector<std::byte>& bytes, CellAt cell) {
  std::uint32_t value = 0;
  for (unsigned i = cell.width; i-- > 0;) {
    value = value << 8 | std::to_integer<std::uint32_t>(bytes[cell.at + i]);
  }
  return value;
}
void put(std::vector<std::byte>& bytes, CellAt cell, std::uint32_t value) {
  for (unsigned i = 0; i < cell.width; ++i) {
    bytes[cell.at + i] = static_cast<std::byte>(value >> (8 * i));
  }
}

// What the walk says of the image as it now is, against the two checks; empty when the walk
// passes only where both pass (and the definition check with its signature part taken as
// holding says what it says in full), and learns the member kinds the signature check learns.
std::string walk_disagreement(const ImageMetadata& image) {
  MemberKinds walk_kinds(image.tables.layout), check_kinds(image.tables.layout);
  const bool walk = signature_rules_walk_passes(image.tables, *image.heaps, walk_kinds);
  if (!walk) return {};
  const Outcome signatures = outcome_of(check_signatures(image.tables, *image.heaps, check_kinds));
  if (!signatures.ok) return "the walk passes, the signature check refuses: " + signatures.message;
  const Outcome full = outcome_of(check_definitions(image.tables, *image.heaps));
  const Outcome held = outcome_of(check_definitions(image.tables, *image.heaps, true));
  if (full.ok != held.ok || full.message != held.message || full.offset != held.offset) {
    return "the walk passes, the definition check refuses: " + full.message;
  }
  for (const std::uint8_t table : {table::method_def, table::member_ref}) {
    for (std::uint32_t row = 0; row <= image.tables.layout.rows(table); ++row) {
      if (walk_kinds.of(table)[row].load() != check_kinds.of(table)[row].load()) {
        return std::string(table_schema(table).name) + " row " + std::to_string(row) +
               ": the walk learns another member kind";
      }
    }
  }
  return {};
}

// Sound images take the walk (else they would take the slower way every time), and it learns
// the member kinds the signature check learns.
TEST(SignatureRulesWalk, PassesOnSoundImagesAndLearnsTheSameMemberKinds) {
  for (const auto& name : {fixture("ImageShapes.dll"), fixture("IlCounter.dll"),
                           std::filesystem::path("/usr/lib/mono/4.5/mscorlib.dll"),
                           std::filesystem::path("/usr/lib/mono/4.5/System.Core.dll")}) {
    const auto image = read_metadata(read_file(name));
    ASSERT_NE(image, nullptr) << name;
    ASSERT_TRUE(check_rows(image->tables, *image->heaps)) << name;
    MemberKinds kinds(image->tables.layout);
    EXPECT_TRUE(signature_rules_walk_passes(image->tables, *image->heaps, kinds)) << name;
    EXPECT_EQ(walk_disagreement(*image), "") << name;
  }
}

// Mutants of a small generic module: signature blobs rewritten in place with bytes that
// matter to both checks (type references of every TypeDef, type parameter numbers near the
// counts), signature cells pointed at other rows' blobs (a blob then read by types with other
// parameter counts, or as another kind), types made interfaces or given other bases, generic
// parameters given other owners.
TEST(SignatureRulesWalk, PassesOnlyWhereBothChecksPassOnMutants) {
  auto image = read_metadata(read_file(fixture("ImageShapes.dll")));
  ASSERT_NE(image, nullptr);
  const Tables& tables = image->tables;
  const Heaps& heaps = *image->heaps;
  const std::vector<std::byte> original = image->bytes;
  struct Column {
    std::uint8_t table, column;
  };
  const Column columns[] = {{table::field, 2},      {table::method_def, 4},
                            {table::member_ref, 2}, {table::stand_alone_sig, 0},
                            {table::property, 2},   {table::type_spec, 0},
                            {table::method_spec, 1}};
  std::vector<CellAt> signature_cells;
  std::vector<std::uint32_t> blobs;
  for (const auto& c : columns) {
    for (std::uint32_t row = 1; row <= tables.layout.rows(c.table); ++row) {
      signature_cells.push_back(cell_at(tables, c.table, row, c.column));
      blobs.push_back(get(original, signature_cells.back()));
    }
  }
  const std::uint32_t types = tables.layout.rows(table::type_def);
  const std::uint32_t params = tables.layout.rows(table::generic_param);
  ASSERT_GT(params, 0u);
  std::vector<std::uint8_t> bytes = {0x00, 0x01, 0x02, 0x06, 0x07, 0x08, 0x0A, 0x0E,
                                     0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                                     0x18, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x41,
                                     0x45, 0x05, 0x25, 0x30, 0x80, 0xC0, 0x03, 0x04};
  for (std::uint32_t row = 1; row <= types && row < 32; ++row) {
    bytes.push_back(static_cast<std::uint8_t>(row << 2));
  }
  std::mt19937_64 rng(0x51C0DE);
  long walked = 0, refused = 0;
  for (int k = 0; k < 6000; ++k) {
    image->bytes = original;
    std::vector<std::byte>& b = image->bytes;
    for (int change = 0, n = 1 + static_cast<int>(rng() % 3); change < n; ++change) {
      const auto what = rng() % 10;
      if (what < 6) {
        std::span<const std::byte> content;
        if (!heaps.blob_bytes(blobs[rng() % blobs.size()], content) || content.size() >= 0x80) {
          continue;
        }
        const std::uint64_t at = static_cast<std::uint64_t>(content.data() - b.data());
        if (rng() % 4 == 0 && !content.empty()) {
          b[at - 1] = static_cast<std::byte>(rng() % content.size());  // a shorter blob
        }
        for (std::uint64_t i = rng() % (content.size() + 1); i < content.size(); ++i) {
          if (rng() % 3 != 0) {
            b[at + i] =
                static_cast<std::byte>(rng() % 4 != 0 ? bytes[rng() % bytes.size()] : rng() % 256);
          }
        }
      } else if (what < 8) {
        put(b, signature_cells[rng() % signature_cells.size()], blobs[rng() % blobs.size()]);
      } else if (what == 8) {
        const auto row = static_cast<std::uint32_t>(1 + rng() % types);
        if (rng() % 2 != 0) {
          put(b, cell_at(tables, table::type_def, row, column::type_def_extends),
              get(b, cell_at(tables, table::type_def, static_cast<std::uint32_t>(1 + rng() % types),
                             column::type_def_extends)));
        } else {
          const CellAt flags = cell_at(tables, table::type_def, row, column::type_def_flags);
          put(b, flags, get(b, flags) ^ 0x20);  // interface or not
        }
      } else {
        const CellAt owner = cell_at(tables, table::generic_param,
                                     static_cast<std::uint32_t>(1 + rng() % params), 2);
        put(b, owner,
            static_cast<std::uint32_t>(rng() % 2 != 0 ? (1 + rng() % types) << 1
                                                      : get(b, owner) ^ 1));
      }
    }
    if (!check_rows(tables, heaps)) continue;
    const std::string disagreement = walk_disagreement(*image);
    ASSERT_EQ(disagreement, "") << "mutant " << k;
    MemberKinds kinds(tables.layout);
    if (signature_rules_walk_passes(tables, heaps, kinds)) {
      ++walked;
    } else {
      ++refused;
    }
  }
  // The mutants reach both sides of the walk.
  EXPECT_GT(walked, 500);
  EXPECT_GT(refused, 500);
}

// Blobs the signature check passes and the definition walk refuses only because it reads them
// otherwise than the grammar does: from a TypeSpec's second byte, counting a vararg sentinel as
// a parameter, or stopping short past its nesting bound (then reading bounds as types). Each
// is put in an image as its first TypeSpec; the walk must leave it to the two checks, and the
// image is refused with the definition check's message.
TEST(SignatureRulesWalk, LeavesBlobsTheDefinitionWalkReadsOtherwiseToTheChecks) {
  const auto image = read_metadata(read_file("/usr/lib/mono/4.5/System.dll"));
  ASSERT_NE(image, nullptr);
  const Tables& tables = image->tables;
  const Heaps& heaps = *image->heaps;
  ASSERT_GT(tables.layout.rows(table::type_spec), 0u);
  ASSERT_GT(tables.layout.rows(table::type_ref), 0u);  // TypeRef row 1 is coded 0x05
  // A class of this image with a base, named in one byte: a VALUETYPE naming it disagrees.
  const MetadataCells cells(tables);
  TypeDefFacts facts(tables, cells, heaps);
  std::uint8_t a_class = 0;
  for (std::uint32_t row = 2; row < 32 && row <= facts.types() && a_class == 0; ++row) {
    if (facts.arity(row) == 0 && !facts.kind_agrees(0x11, row << 2)) {
      a_class = static_cast<std::uint8_t>(row << 2);
    }
  }
  ASSERT_NE(a_class, 0);
  // A blob the checks do not read, long enough to hold each case: a custom attribute's value.
  std::uint32_t host = 0;
  std::span<const std::byte> room;
  for (std::uint32_t row = 1; row <= tables.layout.rows(table::custom_attribute); ++row) {
    const auto index = read_cell(tables, table::custom_attribute, row, 2);
    ASSERT_TRUE(index);
    if (heaps.blob_bytes(index.value(), room) && room.size() >= 100) {
      host = index.value();
      break;
    }
  }
  ASSERT_NE(host, 0u);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> blob;
  };
  // An instantiation of TypeRef 1 whose second argument, as the definition walk finds it
  // after reading the first one short, is `11 a_class`: the grammar reads those bytes as
  // trailing ones after the I4 argument.
  const std::vector<std::uint8_t> tail = {0x08, 0x01, 0x01, 0x02, 0x00, 0x08, 0x11, a_class};
  std::vector<std::uint8_t> deep = {0x15, 0x12, 0x05, 0x02, 0x14};
  deep.insert(deep.end(), 60, 0x0F);                                  // pointers, nesting 2 to 61
  for (int i = 0; i < 3; ++i) deep.insert(deep.end(), {0x20, 0x05});  // modifiers, 62 to 64
  deep.insert(deep.end(), tail.begin(), tail.end());
  std::vector<std::uint8_t> vararg = {0x15, 0x12, 0x05, 0x02, 0x14, 0x1B, 0x05, 0x01, 0x01, 0x41};
  vararg.insert(vararg.end(), tail.begin(), tail.end());
  const Case cases[] = {
      {"a TypeSpec of I2 followed by a VALUETYPE naming a class", {0x06, 0x11, a_class}},
      {"an array of a vararg function pointer, then a VALUETYPE in the bounds", vararg},
      {"an array nested to the definition walk's bound, then a VALUETYPE in the bounds", deep},
  };
  const CellAt type_spec = cell_at(tables, table::type_spec, 1, 0);
  const std::uint64_t host_at = static_cast<std::uint64_t>(room.data() - image->bytes.data());
  const std::vector<std::byte> original = image->bytes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.blob.size(), room.size());
    std::vector<std::byte> mutant = original;
    for (std::size_t i = 0; i < c.blob.size(); ++i) {
      mutant[host_at + i] = static_cast<std::byte>(c.blob[i]);
    }
    put(mutant, type_spec, host);
    const auto mutated = read_metadata(mutant);
    ASSERT_NE(mutated, nullptr) << "the signature check refuses it";
    ASSERT_TRUE(check_rows(mutated->tables, *mutated->heaps));
    const Outcome definitions = outcome_of(check_definitions(mutated->tables, *mutated->heaps));
    ASSERT_FALSE(definitions.ok) << "the definition check passes it";
    MemberKinds kinds(mutated->tables.layout);
    EXPECT_FALSE(signature_rules_walk_passes(mutated->tables, *mutated->heaps, kinds));
    const auto verdict = validate_image_on_threads(mutant, 1, kRunTimeLoadRules);
    ASSERT_TRUE(std::holds_alternative<ImageError>(verdict));
    EXPECT_EQ(std::get<ImageError>(verdict).message, definitions.message);
    EXPECT_EQ(std::get<ImageError>(verdict).offset, definitions.offset);
  }
}

// The short walk of common shapes is taken first, and the full walk only where it does not
// pass: a pass of the short walk where the full one refuses would be a check dropped. Generated
// blobs (the shapes it knows, the ones it does not, and damage to both) read as each kind with
// type parameter counts 0 to 2 against System.Core's TypeDefs (generic ones, value types), and a
// table of blobs each one rule from passing.
TEST(SignatureRulesWalk, ShortWalkPassesOnlyWhereTheFullWalkDoes) {
  const auto image = read_metadata(read_file("/usr/lib/mono/4.5/System.Core.dll"));
  ASSERT_NE(image, nullptr);
  const Tables& tables = image->tables;
  const Heaps& heaps = *image->heaps;
  const MetadataCells cells(tables);
  TypeDefFacts facts(tables, cells, heaps);
  const std::uint32_t types = facts.types();
  const std::uint32_t refs = tables.layout.rows(table::type_ref);
  ASSERT_GT(refs, 0u);
  // A generic class and a plain class of this image, each coded in one byte.
  std::uint8_t generic_type = 0, a_class = 0;
  for (std::uint32_t row = 2; row < 32 && row <= types; ++row) {
    const auto coded = static_cast<std::uint8_t>(row << 2);
    if (facts.arity(row) != 0) {
      if (generic_type == 0 && facts.kind_agrees(0x12, coded)) generic_type = coded;
    } else if (!facts.kind_agrees(0x11, coded) && a_class == 0) {
      a_class = coded;
    }
  }
  ASSERT_NE(generic_type, 0);
  ASSERT_NE(a_class, 0);

  std::mt19937_64 rng(0x5A0E7);
  const auto coded = [&]() -> std::uint32_t {
    switch (rng() % 6) {
      case 0:
        return static_cast<std::uint32_t>(rng() % 64);  // any tag, rows out of range
      case 1:
        return static_cast<std::uint32_t>(1 + rng() % types) << 2;
      default:
        return rng() % 2 != 0
                   ? static_cast<std::uint32_t>(1 + rng() % 31) << 2
                   : static_cast<std::uint32_t>(1 + rng() % std::min(refs, 31u)) << 2 | 1;
    }
  };
  const auto put_compressed = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
    if (v < 0x80) {
      out.push_back(static_cast<std::uint8_t>(v));
    } else {
      out.push_back(static_cast<std::uint8_t>(0x80 | v >> 8));
      out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
  };
  std::function<void(std::vector<std::uint8_t>&, int)> type = [&](std::vector<std::uint8_t>& out,
                                                                  int depth) {
    static constexpr std::uint8_t simple[] = {0x02, 0x03, 0x08, 0x0A, 0x0D, 0x0E,
                                              0x16, 0x18, 0x19, 0x1C, 0x01, 0x10};
    switch (depth > 40 ? 0 : rng() % 12) {
      case 0:
      case 1:
      case 2:
        out.push_back(simple[rng() % std::size(simple)]);  // void and byref where they may not be
        return;
      case 3:
      case 4:
        out.push_back(rng() % 2 != 0 ? 0x11 : 0x12);
        put_compressed(out, coded());
        return;
      case 5:
        out.push_back(rng() % 2 != 0 ? 0x13 : 0x1E);
        put_compressed(out, static_cast<std::uint32_t>(rng() % 4));
        return;
      case 6:
      case 7:
        out.push_back(0x1D);
        if (rng() % 8 == 0) {
          out.push_back(0x20);
          put_compressed(out, coded());
        }
        type(out, depth + 1);
        return;
      case 8: {
        out.push_back(0x15);
        out.push_back(rng() % 8 != 0 ? (rng() % 2 != 0 ? 0x11 : 0x12) : 0x1C);
        put_compressed(out, coded());
        const auto count = static_cast<std::uint32_t>(rng() % 4);
        put_compressed(out, count);
        for (std::uint32_t i = 0; i < count; ++i) type(out, depth + 1);
        return;
      }
      case 9:
        out.push_back(0x0F);
        type(out, depth + 1);
        return;
      case 10:
        for (int i = 0; i < 40; ++i) out.push_back(0x1D);  // past the short walk's nesting
        type(out, depth + 40);
        return;
      default:
        out.push_back(static_cast<std::uint8_t>(rng() % 256));
        return;
    }
  };
  const auto parameter = [&](std::vector<std::uint8_t>& out) {
    if (rng() % 6 == 0) out.push_back(0x10);
    if (rng() % 10 == 0) out.push_back(0x45);
    type(out, 0);
  };
  constexpr SignatureKind kinds[] = {SignatureKind::field, SignatureKind::method_def,
                                     SignatureKind::member_ref, SignatureKind::stand_alone,
                                     SignatureKind::type_spec};
  long short_passes = 0, full_passes = 0;
  for (int k = 0; k < 60000; ++k) {
    std::vector<std::uint8_t> raw;
    switch (rng() % 4) {
      case 0:
        raw.push_back(0x06);
        type(raw, 0);
        break;
      case 1: {
        static constexpr std::uint8_t conventions[] = {0x00, 0x20, 0x30, 0x10, 0x05, 0x01, 0x60};
        const std::uint8_t convention = conventions[rng() % std::size(conventions)];
        raw.push_back(convention);
        if ((convention & 0x10) != 0) put_compressed(raw, static_cast<std::uint32_t>(rng() % 3));
        const auto count = static_cast<std::uint32_t>(rng() % 5);
        put_compressed(raw, count);
        if (rng() % 3 == 0) {
          raw.push_back(0x01);
        } else {
          parameter(raw);
        }
        for (std::uint32_t i = 0; i < count; ++i) parameter(raw);
        break;
      }
      case 2: {
        raw.push_back(0x07);
        const auto count = static_cast<std::uint32_t>(rng() % 5);
        put_compressed(raw, count);
        for (std::uint32_t i = 0; i < count; ++i) parameter(raw);
        break;
      }
      default:
        type(raw, 0);
        break;
    }
    if (rng() % 4 == 0 && !raw.empty()) raw.resize(rng() % raw.size());  // cut short
    if (rng() % 4 == 0 && !raw.empty()) raw[rng() % raw.size()] = static_cast<std::uint8_t>(rng());
    const std::span<const std::byte> blob(reinterpret_cast<const std::byte*>(raw.data()),
                                          raw.size());
    for (const SignatureKind kind : kinds) {
      const bool members = kind == SignatureKind::field || kind == SignatureKind::method_def;
      for (std::uint32_t arity = 0; arity < (members ? 3u : 1u); ++arity) {
        const std::uint32_t type_arity = members ? arity : 0xFFFFFFFF;
        const std::uint32_t method_arity =
            members ? (kind == SignatureKind::field ? 0 : arity) : 0xFFFFFFFF;
        const auto quick = walk_one_blob(tables, heaps, blob, kind, type_arity, method_arity, true);
        const auto full = walk_one_blob(tables, heaps, blob, kind, type_arity, method_arity, false);
        short_passes += quick.passes;
        full_passes += full.passes;
        if (quick.passes) {
          ASSERT_TRUE(full.passes)
              << kind_name(kind) << " arity " << arity << ": " << hex_bytes(blob);
          ASSERT_EQ(quick.read_var, full.read_var) << kind_name(kind) << ": " << hex_bytes(blob);
        }
      }
    }
  }
  // The short walk takes most of what passes, and gives some to the full walk.
  EXPECT_GT(short_passes, full_passes / 2);
  EXPECT_LT(short_passes, full_passes);

  struct Case {
    const char* what;
    SignatureKind kind;
    std::uint32_t arity;
    std::vector<std::uint8_t> blob;
    bool full_passes;
  };
  std::vector<std::uint8_t> deep = {0x06};
  deep.insert(deep.end(), 40, 0x1D);
  deep.push_back(0x08);
  const Case cases[] = {
      {"a CLASS naming a generic TypeDef",
       SignatureKind::field,
       0,
       {0x06, 0x12, generic_type},
       false},
      {"a VALUETYPE naming a class", SignatureKind::field, 0, {0x06, 0x11, a_class}, false},
      {"a CLASS naming a class", SignatureKind::field, 0, {0x06, 0x12, a_class}, true},
      {"a VAR at the type's count", SignatureKind::field, 2, {0x06, 0x13, 0x02}, false},
      {"a VAR below the type's count", SignatureKind::field, 2, {0x06, 0x13, 0x01}, true},
      {"an MVAR in a field", SignatureKind::field, 2, {0x06, 0x1E, 0x00}, false},
      {"an MVAR at the method's count",
       SignatureKind::method_def,
       1,
       {0x10, 0x01, 0x01, 0x01, 0x1E, 0x01},
       false},
      {"an instantiation of nothing", SignatureKind::type_spec, 0, {0x15, 0x12, 0x05, 0x00}, false},
      {"an instantiation of a generic TypeDef with a class",
       SignatureKind::type_spec,
       0,
       {0x15, 0x12, generic_type, 0x01, 0x12, a_class},
       true},
      {"an instantiation headed by a VALUETYPE naming a class",
       SignatureKind::type_spec,
       0,
       {0x15, 0x11, a_class, 0x01, 0x08},
       false},
      {"an instantiation with an argument missing",
       SignatureKind::type_spec,
       0,
       {0x15, 0x12, 0x05, 0x02, 0x08},
       false},
      {"a byref inside an array", SignatureKind::field, 0, {0x06, 0x1D, 0x10, 0x08}, false},
      {"a void parameter", SignatureKind::method_def, 0, {0x00, 0x01, 0x01, 0x01}, false},
      {"a byref return", SignatureKind::method_def, 0, {0x00, 0x00, 0x10, 0x08}, true},
      {"a pinned byref local", SignatureKind::stand_alone, 0, {0x07, 0x01, 0x45, 0x10, 0x08}, true},
      {"a pinned pinned local",
       SignatureKind::stand_alone,
       0,
       {0x07, 0x01, 0x45, 0x45, 0x08},
       true},
      {"a sentinel in a method",
       SignatureKind::member_ref,
       0,
       {0x05, 0x01, 0x01, 0x41, 0x08},
       false},
      {"a TypeRef past the table", SignatureKind::field, 0, {0x06, 0x12, 0xBF, 0xFD}, false},
      {"arrays nested 40 deep", SignatureKind::field, 0, deep, true},
      {"a method cut after its count",
       SignatureKind::method_def,
       0,
       {0x00, 0x02, 0x01, 0x08},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::span<const std::byte> blob(reinterpret_cast<const std::byte*>(c.blob.data()),
                                          c.blob.size());
    const std::uint32_t method_arity = c.kind == SignatureKind::method_def ? c.arity : 0;
    const std::uint32_t type_arity =
        c.kind == SignatureKind::field || c.kind == SignatureKind::method_def ? c.arity
                                                                              : 0xFFFFFFFF;
    const auto full = walk_one_blob(tables, heaps, blob, c.kind, type_arity,
                                    c.kind == SignatureKind::field ? 0 : method_arity, false);
    EXPECT_EQ(full.passes, c.full_passes);
    const auto quick = walk_one_blob(tables, heaps, blob, c.kind, type_arity,
                                     c.kind == SignatureKind::field ? 0 : method_arity, true);
    if (!full.passes) {
      EXPECT_FALSE(quick.passes);
    }
  }
}

}  // namespace
}  // namespace tarn::image::testing
