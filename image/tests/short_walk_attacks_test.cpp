// Attacks on the signature rules walk and its short walk of the common blob shapes. Where the
// walk passes, the signature check does not run and the definition check keeps only its bases
// rule, so a pass of the walk on an image either check refuses would let bytes through. Each
// case is a hostile signature (or a blob shared by rows that read it differently) written into
// System.Core: large enough that on four threads the ordered checks run as jobs of their own.
// For each, the walk passes only where both checks pass, and one thread and four give the same
// verdict, code, offset and message.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bounded_reader.h"
#include "cli_header.h"
#include "definition_rules.h"
#include "fast_paths.h"
#include "heaps.h"
#include "image_test_support.h"
#include "member_kinds.h"
#include "metadata_queries.h"
#include "metadata_root.h"
#include "pe_headers.h"
#include "signature_rules_walk.h"
#include "signatures.h"
#include "structure_check.h"
#include "table_rows.h"
#include "tarn/image/validate_threads.h"

namespace tarn::image::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

using tarn::image::testing::outcome;  // of a whole check; the one below is of one layer
std::string outcome(const Status& status) {
  return status ? std::string("passes") : describe(status.error());
}

// Empty when the walk passes only where the signature check and the whole definition check
// pass (and learns the member kinds the signature check learns); else what it let through.
std::string walk_lets_through(const ImageMetadata& m) {
  const Tables& tables = m.tables;
  const Heaps& heaps = *m.heaps;
  if (!check_rows(tables, heaps)) return {};
  MemberKinds walk_kinds(tables.layout), check_kinds(tables.layout);
  if (!signature_rules_walk_passes(tables, heaps, walk_kinds)) return {};
  const Status signatures = check_signatures(tables, heaps, check_kinds);
  if (!signatures) return "the signature check refuses: " + outcome(signatures);
  const std::string full = outcome(check_definitions(tables, heaps));
  const std::string held = outcome(check_definitions(tables, heaps, true));
  if (full != held) return "the definition check refuses: " + full;
  for (const std::uint8_t table : {table::method_def, table::member_ref}) {
    for (std::uint32_t row = 0; row <= tables.layout.rows(table); ++row) {
      if (walk_kinds.of(table)[row].load() != check_kinds.of(table)[row].load()) {
        return std::string(table_schema(table).name) + " row " + std::to_string(row) +
               ": another member kind";
      }
    }
  }
  return {};
}

std::uint32_t get(const Tables& tables, std::uint8_t table, std::uint32_t row,
                  std::uint8_t column) {
  const auto value = read_cell(tables, table, row, column);
  return value ? value.value() : 0;
}
void set(std::vector<std::byte>& bytes, const Tables& tables, std::uint8_t table, std::uint32_t row,
         std::uint8_t column, std::uint32_t value) {
  const std::uint64_t at = cell_offset(tables, table, row, column);
  for (unsigned i = 0; i < tables.layout.tables[table].width[column]; ++i) {
    bytes[at + i] = static_cast<std::byte>(value >> (8 * i));
  }
}

void put_compressed(Bytes& out, std::uint32_t v) {
  if (v < 0x80) {
    out.push_back(static_cast<std::uint8_t>(v));
  } else if (v < 0x4000) {
    out.push_back(static_cast<std::uint8_t>(0x80 | v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  } else {
    out.push_back(static_cast<std::uint8_t>(0xC0 | v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
}
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes coded(std::uint32_t value) {
  Bytes out;
  put_compressed(out, value);
  return out;
}
Bytes repeat(const Bytes& part, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The rows of System.Core the cases aim at, found by the definition check's own facts.
struct Targets {
  std::uint32_t generic_class = 0;       // a generic TypeDef that is a class, with a field
  std::uint32_t generic_value = 0;       // a generic value type
  std::uint32_t plain_class = 0;         // a non-generic class
  std::uint32_t value_type = 0;          // a non-generic value type
  std::uint32_t generic_field = 0;       // a field of a generic type
  std::uint32_t later_plain_field = 0;   // a field of a non-generic type after it
  std::uint32_t generic_method = 0;      // a method of a generic type, itself not generic
  std::uint32_t later_plain_method = 0;  // a non-generic method of a non-generic type after it
  std::uint32_t types = 0, refs = 0;
};
Targets find_targets(const ImageMetadata& m) {
  const Tables& tables = m.tables;
  const MetadataCells cells(tables);
  TypeDefFacts facts(tables, cells, *m.heaps);
  const MethodParameterCounts parameters(tables, cells);
  Targets t;
  t.types = facts.types();
  t.refs = tables.layout.rows(table::type_ref);
  for (std::uint32_t row = 2; row <= t.types; ++row) {
    const bool value = facts.kind_agrees(0x11, row << 2) && !facts.kind_agrees(0x12, row << 2);
    const bool klass = facts.kind_agrees(0x12, row << 2) && !facts.kind_agrees(0x11, row << 2);
    const RowRun fields = owned_rows(cells, row, column::type_def_field_list, table::field);
    const RowRun methods = owned_rows(cells, row, column::type_def_method_list, table::method_def);
    if (facts.arity(row) != 0) {
      if (klass && t.generic_class == 0) t.generic_class = row;
      if (value && t.generic_value == 0) t.generic_value = row;
      if (t.generic_field == 0 && fields.first < fields.end) t.generic_field = fields.first;
      for (std::uint32_t mth = methods.first; t.generic_method == 0 && mth < methods.end; ++mth) {
        if (parameters.owned(mth) == 0) t.generic_method = mth;
      }
    } else {
      if (klass && t.plain_class == 0) t.plain_class = row;
      if (value && t.value_type == 0) t.value_type = row;
      if (t.generic_field != 0 && t.later_plain_field == 0 && fields.first < fields.end) {
        t.later_plain_field = fields.first;
      }
      for (std::uint32_t mth = methods.first;
           t.generic_method != 0 && t.later_plain_method == 0 && mth < methods.end; ++mth) {
        if (parameters.owned(mth) == 0) t.later_plain_method = mth;
      }
    }
  }
  return t;
}

// One signature cell pointed at a crafted blob.
struct Edit {
  std::uint8_t table;
  std::function<std::uint32_t(const Targets&)> row;
  std::uint8_t column;
  int blob;  // which of the case's blobs
};
struct Case {
  const char* what;
  std::function<std::vector<Bytes>(const Targets&)> blobs;
  std::vector<Edit> edits;
  bool refused;  // what both ways must say
};

std::uint32_t first_row(const Targets&) {
  return 1;
}
std::uint32_t generic_field(const Targets& t) {
  return t.generic_field;
}
std::uint32_t later_plain_field(const Targets& t) {
  return t.later_plain_field;
}
std::uint32_t generic_method(const Targets& t) {
  return t.generic_method;
}
std::uint32_t later_plain_method(const Targets& t) {
  return t.later_plain_method;
}

constexpr std::uint8_t field_sig = column::field_signature, method_sig = column::method_signature,
                       ref_sig = column::member_ref_signature;

TEST(ShortWalkAttacks, TheWalkPassesOnlyWhereTheOrderedChecksDoAndThreadsAgree) {
  const std::vector<std::byte> system_core = read_file("/usr/lib/mono/4.5/System.Core.dll");
  const auto base = read_tables_and_heaps(system_core);
  ASSERT_NE(base, nullptr);
  const Targets t = find_targets(*base);
  ASSERT_NE(t.generic_class, 0u);
  ASSERT_NE(t.generic_value, 0u);
  ASSERT_NE(t.plain_class, 0u);
  ASSERT_NE(t.value_type, 0u);
  ASSERT_NE(t.later_plain_field, 0u);
  ASSERT_NE(t.later_plain_method, 0u);
  ASSERT_GT(t.refs, 0u);
  ASSERT_GT(base->tables.layout.rows(table::type_spec), 0u);
  ASSERT_GT(base->tables.layout.rows(table::stand_alone_sig), 0u);
  ASSERT_GT(base->tables.layout.rows(table::member_ref), 0u);
  // The crafted blobs go into a custom attribute's value that no row reads any more: the rows
  // that had it take the value of another row with the same constructor.
  std::vector<std::byte> original = system_core;
  std::uint32_t host = 0;
  std::span<const std::byte> room;
  {
    const Tables& tables = base->tables;
    const std::uint32_t attributes = tables.layout.rows(table::custom_attribute);
    for (std::uint32_t row = 1; row <= attributes && host == 0; ++row) {
      const std::uint32_t value = get(tables, table::custom_attribute, row, 2);
      if (!base->heaps->blob_bytes(value, room) || room.size() < 120) {
        continue;
      }
      const std::uint32_t ctor = get(tables, table::custom_attribute, row, 1);
      std::uint32_t other = 0;
      for (std::uint32_t r = 1; r <= attributes && other == 0; ++r) {
        if (get(tables, table::custom_attribute, r, 1) == ctor &&
            get(tables, table::custom_attribute, r, 2) != value) {
          other = get(tables, table::custom_attribute, r, 2);
        }
      }
      if (other == 0) continue;
      host = value;
      for (std::uint32_t r = 1; r <= attributes; ++r) {
        if (get(tables, table::custom_attribute, r, 2) == value) {
          set(original, tables, table::custom_attribute, r, 2, other);
        }
      }
    }
  }
  ASSERT_NE(host, 0u);
  const auto host_at = static_cast<std::uint64_t>(room.data() - base->bytes.data());
  const std::uint32_t host_header = room.size() < 0x80 ? 1 : room.size() < 0x4000 ? 2 : 4;
  ASSERT_EQ(outcome(validate_image_on_threads(original, 1)), "passes as System.Core");

  const auto gc = [](const Targets& x) { return coded(x.generic_class << 2); };
  const auto gv = [](const Targets& x) { return coded(x.generic_value << 2); };
  const auto pc = [](const Targets& x) { return coded(x.plain_class << 2); };
  const auto vt = [](const Targets& x) { return coded(x.value_type << 2); };
  const Edit on_generic_field{table::field, generic_field, field_sig, 0};
  const Edit on_plain_field{table::field, later_plain_field, field_sig, 0};
  const std::vector<Case> cases = {
      // A blob shared by rows whose types have different parameter counts: walked with a VAR
      // for the first owner, it must be walked again for the second.
      {"VAR 0 shared by a field of a generic type and a later field of a plain type",
       [](const Targets&) {
         return std::vector<Bytes>{{0x06, 0x13, 0x00}};
       },
       {on_generic_field, on_plain_field},
       true},
      {"an instantiation with VAR 0 shared the same way",
       [&](const Targets& x) {
         return std::vector<Bytes>{concat({{0x06, 0x15, 0x12}, gc(x), {0x01, 0x13, 0x00}})};
       },
       {on_generic_field, on_plain_field},
       true},
      {"a method returning VAR 0 shared by a method of a generic type and one of a plain type",
       [](const Targets&) {
         return std::vector<Bytes>{{0x00, 0x00, 0x13, 0x00}};
       },
       {{table::method_def, generic_method, method_sig, 0},
        {table::method_def, later_plain_method, method_sig, 0}},
       true},
      {"a method with MVAR 0 shared by a MemberRef and a non-generic MethodDef",
       [](const Targets&) {
         return std::vector<Bytes>{{0x20, 0x01, 0x01, 0x1E, 0x00}};
       },
       {{table::member_ref, first_row, ref_sig, 0},
        {table::method_def, later_plain_method, method_sig, 0}},
       true},
      {"a field's blob shared by a TypeSpec (read from its second byte there)",
       [&](const Targets& x) {
         return std::vector<Bytes>{concat({{0x06, 0x12}, pc(x)})};
       },
       {on_generic_field, {table::type_spec, first_row, 0, 0}},
       false},
      {"a field's blob naming a class as a value type, shared by a TypeSpec",
       [&](const Targets& x) {
         return std::vector<Bytes>{concat({{0x06, 0x11}, pc(x)})};
       },
       {{table::type_spec, first_row, 0, 0}},
       true},
      {"VAR numbered as the type's count in a four-byte integer",
       [](const Targets&) {
         return std::vector<Bytes>{{0x06, 0x13, 0xC0, 0x00, 0x00, 0x01}};
       },
       {on_plain_field},
       true},
      {"VAR in a type with no parameters",
       [](const Targets&) {
         return std::vector<Bytes>{{0x06, 0x13, 0x00}};
       },
       {on_plain_field},
       true},
      {"MVAR in a field",
       [](const Targets&) {
         return std::vector<Bytes>{{0x06, 0x1E, 0x00}};
       },
       {on_generic_field},
       true},
      // Instantiations.
      {"an instantiation with no arguments",
       [&](const Targets& x) {
         return std::vector<Bytes>{concat({{0x06, 0x15, 0x12}, gc(x), {0x00, 0x08}})};
       },
       {on_plain_field},
       true},
      {"an instantiation declaring far more arguments than bytes",
       [&](const Targets& x) {
         return std::vector<Bytes>{
             concat({{0x06, 0x15, 0x12}, gc(x), {0xDF, 0xFF, 0xFF, 0xFF, 0x08}})};
       },
       {on_plain_field},
       true},
      {"an instantiation of a class as a value type",
       [&](const Targets& x) {
         return std::vector<Bytes>{concat({{0x06, 0x15, 0x11}, gc(x), {0x01, 0x08}})};
       },
       {on_plain_field},
       true},
      {"an instantiation whose argument is a generic type without arguments",
       [&](const Targets& x) {
         return std::vector<Bytes>{concat({{0x06, 0x15, 0x12}, gc(x), {0x01, 0x11}, gv(x)})};
       },
       {on_plain_field},
       true},
      {"an instantiation of OBJECT",
       [](const Targets&) {
         return std::vector<Bytes>{{0x06, 0x15, 0x1C, 0x05, 0x01, 0x08}};
       },
       {on_plain_field},
       true},
      {"instantiations nested 33 deep, past the short walk's bound",
       [&](const Targets& x) {
         return std::vector<Bytes>{
             concat({{0x06}, repeat(concat({{0x15, 0x12}, gc(x), {0x01}}), 33), {0x11}, pc(x)})};
       },
       {on_plain_field},
       true},
      {"arrays nested 33 deep",
       [](const Targets&) {
         return std::vector<Bytes>{concat({{0x06}, repeat({0x1D}, 33), {0x08}})};
       },
       {on_plain_field},
       false},
      {"arrays nested past both walks' bound",
       [](const Targets&) {
         return std::vector<Bytes>{concat({{0x06}, repeat({0x1D}, 70), {0x08}})};
       },
       {on_plain_field},
       true},
      // Type references.
      {"CLASS naming a TypeSpec (tag 2)",
       [](const Targets&) {
         return std::vector<Bytes>{{0x06, 0x12, 0x06}};
       },
       {on_plain_field},
       true},
      {"CLASS with tag 3",
       [](const Targets&) {
         return std::vector<Bytes>{{0x06, 0x12, 0x07}};
       },
       {on_plain_field},
       true},
      {"CLASS naming TypeDef row 0",
       [](const Targets&) {
         return std::vector<Bytes>{{0x06, 0x12, 0x00}};
       },
       {on_plain_field},
       true},
      {"CLASS naming the TypeDef past the table",
       [](const Targets& x) {
         return std::vector<Bytes>{concat({{0x06, 0x12}, coded((x.types + 1) << 2)})};
       },
       {on_plain_field},
       true},
      {"VALUETYPE naming the TypeRef past the table",
       [](const Targets& x) {
         return std::vector<Bytes>{concat({{0x06, 0x11}, coded((x.refs + 1) << 2 | 1)})};
       },
       {on_plain_field},
       true},
      {"CLASS naming a value type",
       [&](const Targets& x) {
         return std::vector<Bytes>{concat({{0x06, 0x12}, vt(x)})};
       },
       {on_plain_field},
       true},
      {"VALUETYPE naming a generic value type without its arguments",
       [&](const Targets& x) {
         return std::vector<Bytes>{concat({{0x06, 0x11}, gv(x)})};
       },
       {on_plain_field},
       true},
      {"an array of a class named as a value type behind a modifier",
       [&](const Targets& x) {
         return std::vector<Bytes>{concat({{0x06, 0x1D, 0x20, 0x05, 0x11}, pc(x)})};
       },
       {on_plain_field},
       true},
      {"a modifier naming a TypeSpec",
       [](const Targets&) {
         return std::vector<Bytes>{{0x06, 0x1F, 0x06, 0x08}};
       },
       {on_plain_field},
       true},
      // Heads and prefixes where they may not stand.
      {"a method signature in a field's column",
       [](const Targets&) {
         return std::vector<Bytes>{{0x00, 0x00, 0x01}};
       },
       {on_plain_field},
       true},
      {"a field signature in a method's column",
       [](const Targets&) {
         return std::vector<Bytes>{{0x06, 0x08}};
       },
       {{table::method_def, later_plain_method, method_sig, 0}},
       true},
      {"a property signature in a MemberRef's column",
       [](const Targets&) {
         return std::vector<Bytes>{{0x28, 0x00, 0x08}};
       },
       {{table::member_ref, first_row, ref_sig, 0}},
       true},
      {"locals in a method's column",
       [](const Targets&) {
         return std::vector<Bytes>{{0x07, 0x01, 0x08}};
       },
       {{table::method_def, later_plain_method, method_sig, 0}},
       true},
      {"a byref field",
       [](const Targets&) {
         return std::vector<Bytes>{{0x06, 0x10, 0x08}};
       },
       {on_plain_field},
       true},
      {"a pinned field",
       [](const Targets&) {
         return std::vector<Bytes>{{0x06, 0x45, 0x08}};
       },
       {on_plain_field},
       true},
      {"a void parameter",
       [](const Targets&) {
         return std::vector<Bytes>{{0x00, 0x01, 0x01, 0x01}};
       },
       {{table::method_def, later_plain_method, method_sig, 0}},
       true},
      {"a sentinel in a method definition",
       [](const Targets&) {
         return std::vector<Bytes>{{0x05, 0x02, 0x01, 0x08, 0x41, 0x08}};
       },
       {{table::method_def, later_plain_method, method_sig, 0}},
       true},
      {"a method declaring more parameters than bytes",
       [](const Targets&) {
         return std::vector<Bytes>{{0x00, 0x7F, 0x01, 0x08}};
       },
       {{table::method_def, later_plain_method, method_sig, 0}},
       true},
      {"a generic method head on a method with no GenericParam rows",
       [](const Targets&) {
         return std::vector<Bytes>{{0x10, 0x01, 0x00, 0x01}};
       },
       {{table::method_def, later_plain_method, method_sig, 0}},
       true},
      {"locals with two pins",
       [](const Targets&) {
         return std::vector<Bytes>{{0x07, 0x01, 0x45, 0x45, 0x08}};
       },
       {{table::stand_alone_sig, first_row, 0, 0}},
       false},
      {"a local pinned behind a byref",
       [](const Targets&) {
         return std::vector<Bytes>{{0x07, 0x01, 0x10, 0x45, 0x08}};
       },
       {{table::stand_alone_sig, first_row, 0, 0}},
       true},
      {"locals declaring more than bytes",
       [](const Targets&) {
         return std::vector<Bytes>{{0x07, 0x40, 0x08}};
       },
       {{table::stand_alone_sig, first_row, 0, 0}},
       true},
      {"a local naming a class as a value type",
       [&](const Targets& x) {
         return std::vector<Bytes>{concat({{0x07, 0x01, 0x45, 0x11}, pc(x)})};
       },
       {{table::stand_alone_sig, first_row, 0, 0}},
       true},
      {"a blob of length 0",
       [](const Targets&) { return std::vector<Bytes>{{}}; },
       {on_plain_field},
       true},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::byte> mutant = original;
    const std::vector<Bytes> blobs = c.blobs(t);
    // Each blob written length first into the host, one after another.
    std::vector<std::uint32_t> indexes;
    std::uint64_t used = 0;
    for (const Bytes& blob : blobs) {
      const Bytes written = concat({coded(static_cast<std::uint32_t>(blob.size())), blob});
      ASSERT_LE(used + written.size(), room.size());
      indexes.push_back(static_cast<std::uint32_t>(host + host_header + used));
      for (std::size_t i = 0; i < written.size(); ++i) {
        mutant[host_at + used + i] = static_cast<std::byte>(written[i]);
      }
      used += written.size();
    }
    for (const Edit& e : c.edits) {
      const std::uint32_t row = e.row(t);
      ASSERT_NE(row, 0u);
      set(mutant, base->tables, e.table, row, e.column, indexes[static_cast<std::size_t>(e.blob)]);
    }
    const auto m = read_tables_and_heaps(mutant);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(walk_lets_through(*m), "");
    // A mutant's new signature may no longer fit the IL that uses it: the structural check.
    const std::string alone = outcome(validate_image_structure(mutant, 1));
    EXPECT_EQ(outcome(validate_image_structure(mutant, 4)), alone);
    EXPECT_EQ(alone.rfind("passes", 0) != 0, c.refused) << alone;
  }
}

// The definition walk reads a TypeSpec that starts as a field signature (06, I2 to the signature
// check) from its second byte, where an instantiation or a function pointer may declare 2^29
// types with no bytes behind them, or stand past the walk's depth bound, where each of its types
// reads as agreeing without a byte read. Walked one by one they cost about a second per blob,
// so a few hundred such TypeSpecs held the check for minutes (this test then ran out of its
// time). Every TypeSpec of System.Core is pointed at a blob of its own like that, packed into
// custom attribute values, which their own check refuses after the definition check.
TEST(ShortWalkAttacks, TypesDeclaredPastTheBlobOrTheDepthBoundEndTheDefinitionWalk) {
  std::vector<std::byte> mutant = read_file("/usr/lib/mono/4.5/System.Core.dll");
  const auto base = read_tables_and_heaps(mutant);
  ASSERT_NE(base, nullptr);
  const Tables& tables = base->tables;
  ASSERT_GT(tables.layout.rows(table::type_ref), 0u);  // TypeRef row 1 is coded 05
  const Bytes many = {0xDF, 0xFF, 0xFF, 0xFF};         // 2^29 - 1
  const Bytes deep = repeat({0x1D}, 64);               // arrays down to the depth bound
  const std::vector<Bytes> hostile = {
      concat({{0x06, 0x15, 0x12, 0x05}, many}),
      concat({{0x06}, deep, {0x15, 0x12, 0x05}, many, {0x08}}),
      concat({{0x06}, deep, {0x1B, 0x00}, many, {0x08}}),
  };
  const std::uint32_t type_specs = tables.layout.rows(table::type_spec);
  std::uint32_t made = 0;
  for (std::uint32_t row = 1;
       row <= tables.layout.rows(table::custom_attribute) && made < type_specs; ++row) {
    const std::uint32_t value = get(tables, table::custom_attribute, row, 2);
    std::span<const std::byte> room;
    if (!base->heaps->blob_bytes(value, room)) continue;
    const std::uint32_t header = room.size() < 0x80 ? 1 : room.size() < 0x4000 ? 2 : 4;
    const auto at = static_cast<std::uint64_t>(room.data() - base->bytes.data());
    std::uint64_t used = 0;
    while (made < type_specs) {
      // The room's first blob takes the place of its length too.
      const std::uint64_t start = used == 0 ? at - header : at + used;
      const std::uint64_t end = at + room.size();
      // The next kind in turn that fits.
      const Bytes* fits = nullptr;
      for (std::size_t k = 0; k < hostile.size() && fits == nullptr; ++k) {
        const Bytes& next = hostile[(made + k) % hostile.size()];
        if (start + 1 + next.size() <= end) fits = &next;
      }
      if (fits == nullptr) break;
      const Bytes& blob = *fits;
      mutant[start] = static_cast<std::byte>(blob.size());
      for (std::size_t i = 0; i < blob.size(); ++i) {
        mutant[start + 1 + i] = static_cast<std::byte>(blob[i]);
      }
      const std::uint64_t index = value + (start - (at - header));
      set(mutant, tables, table::type_spec, ++made, 0, static_cast<std::uint32_t>(index));
      used = start + 1 + blob.size() - at;
    }
  }
  ASSERT_GT(made, 200u);
  const auto m = read_tables_and_heaps(mutant);
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(check_rows(m->tables, *m->heaps));
  std::span<const std::byte> last;
  ASSERT_TRUE(m->heaps->blob_bytes(get(m->tables, table::type_spec, made, 0), last));
  ASSERT_EQ(std::to_integer<int>(last[0]), 0x06);
  EXPECT_EQ(outcome(check_definitions(m->tables, *m->heaps)), "passes");
  EXPECT_EQ(walk_lets_through(*m), "");
  const std::string alone = outcome(validate_image_on_threads(mutant, 1));
  EXPECT_NE(alone.find("CustomAttribute row"), std::string::npos) << alone;
  EXPECT_EQ(outcome(validate_image_on_threads(mutant, 4)), alone);
}

}  // namespace
}  // namespace tarn::image::testing
