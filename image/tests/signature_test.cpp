// Signatures in #Blob and the rules across tables that the run time asserts on.
#include <gtest/gtest.h>

#include <optional>

#include "image_test_support.h"
#include "mini_image.h"
#include "table_schema.h"

namespace tarn::image::testing {
namespace {

using Code = ImageError::Code;

// Values come in as unsigned so that a case can mix literals with expressions such as 5 << 2 | 3;
// each is cut to its low byte. The result is the signature's content alone, with no length in
// front.
std::vector<std::byte> blob(std::initializer_list<unsigned> values) {
  std::vector<std::byte> out;
  for (const unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// TypeDefOrRef-encoded references of the signatures below.
constexpr unsigned type_ref_1 = 1 << 2 | 1;  // System.Object
// The row number sits above a two-bit tag, 0 for TypeDef and 1 for TypeRef, so the two constants
// are 0x04 and 0x05. Both are below 0x80, so the compressed form is that one byte and they can
// stand directly in a blob list.
constexpr unsigned type_def_1 = 1 << 2 | 0;  // <Module>

// A module holding one row in `table` whose signature column is `signature`, plus the rows
// the others need: TypeRef 1 (System.Object), MethodDef 1 (abstract), MemberRef 1, and the
// type parameters of MethodDef 1 when its signature is generic.
std::vector<std::byte> with_signature(std::uint8_t table, const std::vector<std::byte>& signature) {
  auto m = MiniImage::minimal();
  const auto name = m.string("Item");
  const auto sig = m.blob(signature);
  // Unless the MethodDef signature is what is being tested, the method gets a sound one: instance,
  // no parameters, returning void. That keeps the signature under test the only thing that varies
  // between cases.
  const auto method_sig = table == table::method_def ? sig : m.blob(blob({0x20, 0x00, 0x01}));
  m.tables[table::type_ref].rows = 1;
  m.tables[table::type_ref].data.u16(0).u16(m.string("Object")).u16(m.string("System"));
  m.tables[table::method_def].rows = 1;
  // RVA 0 goes with the abstract flag, since such a method has no body; 0x0446 is public, virtual
  // and abstract (0x0006, 0x0040, 0x0400).
  m.tables[table::method_def].data.u32(0).u16(0).u16(0x0446).u16(name).u16(method_sig).u16(1);
  m.tables[table::member_ref].rows = 1;
  // The parent is coded with a three-bit tag: 1 << 3 | 1 is TypeRef row 1. In a MethodDef case
  // this row carries the tested signature too, because method_sig is then the same blob.
  m.tables[table::member_ref]
      .data.u16(1 << 3 | 1)
      .u16(name)
      .u16(table == table::member_ref ? sig : method_sig);
  // Bit 0x10 of the first byte marks a generic signature, whose next byte is the type parameter
  // count. at() throws on a blob too short to hold them, so a MethodDef case needs at least one
  // byte, and two when generic.
  if (table == table::method_def && (std::to_integer<unsigned>(signature.at(0)) & 0x10) != 0) {
    // A generic method owns its type parameters, one GenericParam row each.
    const unsigned count = std::to_integer<unsigned>(signature.at(1));
    // The count is read as a single byte, which holds for counts below 0x80. A count of 0, as in
    // the case of a generic method without type parameters, leaves the table with no rows.
    m.tables[table::generic_param].rows = count;
    for (unsigned i = 0; i < count; ++i) {
      // Columns are number, flags, owner and name. Numbers run from 0, and the owner 1 << 1 | 1 is
      // MethodDef row 1, tag 1 meaning a method.
      m.tables[table::generic_param].data.u16(i).u16(0).u16(1 << 1 | 1).u16(m.string("T"));
    }
  }
  // MethodDef and MemberRef already have their row from above, so they take the default branch;
  // another row here would shift nothing but would add an untested signature.
  switch (table) {
    case table::field:
      m.tables[table::field].rows = 1;
      // 0x0011 is private and static.
      m.tables[table::field].data.u16(0x0011).u16(name).u16(sig);
      break;
    case table::stand_alone_sig:
      m.tables[table::stand_alone_sig].rows = 1;
      m.tables[table::stand_alone_sig].data.u16(sig);
      break;
    case table::property:
      m.tables[table::property].rows = 1;
      m.tables[table::property].data.u16(0).u16(name).u16(sig);
      break;
    case table::type_spec:
      m.tables[table::type_spec].rows = 1;
      m.tables[table::type_spec].data.u16(sig);
      break;
    case table::method_spec:
      m.tables[table::method_spec].rows = 1;
      // 1 << 1 | 0 names MethodDef row 1, which here has the default, non-generic signature.
      m.tables[table::method_spec].data.u16(1 << 1 | 0).u16(sig);
      break;
    default:
      break;
  }
  return m.build();
}

struct Case {
  std::string name;
  std::uint8_t table;
  std::vector<std::byte> signature;
  std::optional<Code> error;  // none: must pass
  std::string message_part = {};
};

// Each case is built into an image of its own and validated whole, so one case cannot affect the
// next.
void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const auto result = validate_image(with_signature(c.table, c.signature));
    expect_outcome(c.name, result, c.error, c.message_part);
  }
}

TEST(Signatures, WellFormed) {
  namespace t = table;
  // 0x06 opens a field signature and 0x08 (int32) ends the chain, so the blob is complete and only
  // its depth is unusual. Its counterpart in the Damaged test nests 70 deep and is refused, so the
  // accepted depth ends somewhere between.
  std::vector<std::byte> deep(60, std::byte{0x1D});  // nested single-dimension arrays
  deep.insert(deep.begin(), std::byte{0x06});
  deep.push_back(std::byte{0x08});
  // Counts inside the blobs must match what follows. The vararg call site declares 2 parameters
  // and has two int32 ones; the sentinel 0x41 between them is not counted. The two-dimensional
  // array reads as element int32, rank 2, one size (4), one lower bound (0).
  run({
      {"int32 field", t::field, blob({0x06, 0x08}), {}},
      {"field of a class", t::field, blob({0x06, 0x12, type_ref_1}), {}},
      {"field of a modified type", t::field, blob({0x06, 0x1F, type_ref_1, 0x08}), {}},
      {"pointer to void", t::field, blob({0x06, 0x0F, 0x01}), {}},
      {"function pointer", t::field, blob({0x06, 0x1B, 0x00, 0x01, 0x01, 0x08}), {}},
      {"instantiation", t::field, blob({0x06, 0x15, 0x12, type_ref_1, 0x01, 0x0E}), {}},
      {"two-dimensional array",
       t::field,
       blob({0x06, 0x14, 0x08, 0x02, 0x01, 0x04, 0x01, 0x00}),
       {}},
      {"arrays nested 60 deep", t::field, deep, {}},
      {"instance method", t::method_def, blob({0x20, 0x01, 0x01, 0x0E}), {}},
      {"generic method returning by ref",
       t::method_def,
       blob({0x10, 0x01, 0x01, 0x10, 0x1E, 0x00, 0x1E, 0x00}),
       {}},
      {"vararg call site", t::member_ref, blob({0x05, 0x02, 0x01, 0x08, 0x41, 0x08}), {}},
      {"field reference", t::member_ref, blob({0x06, 0x1C}), {}},
      {"locals",
       t::stand_alone_sig,
       blob({0x07, 0x03, 0x45, 0x10, 0x08, 0x16, 0x12, type_def_1}),
       {}},
      {"indirect unmanaged call", t::stand_alone_sig, blob({0x02, 0x01, 0x18, 0x19}), {}},
      {"indexer", t::property, blob({0x28, 0x01, 0x0E, 0x08}), {}},
      {"ref-returning property", t::property, blob({0x28, 0x00, 0x10, 0x08}), {}},
      {"TypeSpec", t::type_spec, blob({0x1D, 0x13, 0x00}), {}},
      {"method instantiation", t::method_spec, blob({0x0A, 0x02, 0x08, 0x0E}), {}},
  });
}

TEST(Signatures, Damaged) {
  namespace t = table;
  std::vector<std::byte> too_deep(70, std::byte{0x1D});
  too_deep.insert(too_deep.begin(), std::byte{0x06});
  too_deep.push_back(std::byte{0x08});
  // Code::truncated is expected where the blob runs out, as with 3 parameters declared and one
  // present; bytes that can be read but break a rule give bad_reference. Some blobs are wrong only
  // for their table: the sentinel case has the same bytes as the vararg call site that passes as a
  // MemberRef.
  run({
      {"field signature of another kind", t::field, blob({0x07, 0x08}), Code::bad_reference,
       "Field row 1 column Signature: signature at offset"},
      {"unknown element type", t::field, blob({0x06, 0xC2}), Code::bad_reference,
       "element type 0xC2 cannot stand here"},
      {"void field", t::field, blob({0x06, 0x01}), Code::bad_reference},
      {"byref field", t::field, blob({0x06, 0x10, 0x08}), Code::bad_reference},
      {"sentinel in a field", t::field, blob({0x06, 0x41}), Code::bad_reference},
      {"type reference with tag 3", t::field, blob({0x06, 0x12, 5 << 2 | 3}), Code::bad_reference,
       "does not name a TypeDef or TypeRef"},
      {"type reference naming a TypeSpec", t::field, blob({0x06, 0x12, 1 << 2 | 2}),
       Code::bad_reference, "does not name a TypeDef or TypeRef"},
      {"type reference past its table", t::field, blob({0x06, 0x11, 9 << 2 | 1}),
       Code::bad_reference, "TypeRef row 9 is out of range"},
      {"type reference to row 0", t::field, blob({0x06, 0x12, 0}), Code::bad_reference},
      {"arrays nested too deep", t::field, too_deep, Code::bad_reference, "nest deeper"},
      {"array of rank 0", t::field, blob({0x06, 0x14, 0x08, 0x00, 0x00, 0x00}), Code::bad_reference,
       "rank 0"},
      {"more sizes than dimensions", t::field, blob({0x06, 0x14, 0x08, 0x02, 0x03, 1, 1, 1, 0}),
       Code::bad_reference, "bounds"},
      {"instantiation without arguments", t::field, blob({0x06, 0x15, 0x12, type_ref_1, 0x00}),
       Code::bad_reference, "no type arguments"},
      {"instantiation of a primitive", t::field, blob({0x06, 0x15, 0x08, type_ref_1, 0x01, 0x08}),
       Code::bad_reference},
      {"signature ending early", t::field, blob({0x06}), Code::truncated},
      {"parameters past the blob", t::method_def, blob({0x00, 0x03, 0x01, 0x08}), Code::truncated},
      {"explicit this without this", t::method_def, blob({0x40, 0x00, 0x01}), Code::bad_reference,
       "calling convention 0x40"},
      {"unmanaged convention on a definition", t::method_def, blob({0x02, 0x00, 0x01}),
       Code::bad_reference, "calling convention"},
      {"generic method without type parameters", t::method_def, blob({0x10, 0x00, 0x00, 0x01}),
       Code::bad_reference},
      {"sentinel in a definition", t::method_def, blob({0x05, 0x02, 0x01, 0x08, 0x41, 0x08}),
       Code::bad_reference, "sentinel"},
      {"void parameter", t::method_def, blob({0x00, 0x01, 0x01, 0x01}), Code::bad_reference},
      {"property signature of another kind", t::property, blob({0x09, 0x00, 0x08}),
       Code::bad_reference, "property signature"},
      {"method instantiation of another kind", t::method_spec, blob({0x0B, 0x01, 0x08}),
       Code::bad_reference},
      {"method instantiation without arguments", t::method_spec, blob({0x0A, 0x00}),
       Code::bad_reference},
      {"TypeSpec of an unknown type", t::type_spec, blob({0x50}), Code::bad_reference},
  });
}

TEST(TableRules, FieldFlagsAndTheRowsTheyPromise) {
  // A static field with the given flags, optionally owning a Constant and a FieldRVA row.
  const auto image = [](std::uint32_t flags, bool constant, bool rva) {
    auto m = MiniImage::minimal();
    // Gives the FieldRVA row bytes to point at; the field is an int32, which takes four.
    m.code.u64(0);
    m.tables[table::field].rows = 1;
    m.tables[table::field].data.u16(flags).u16(m.string("value")).u16(m.blob(blob({0x06, 0x08})));
    if (constant) {
      m.tables[table::constant].rows = 1;
      // The type byte 0x08 matches the field's int32 and is followed by a padding byte. The parent
      // 1 << 2 | 0 is Field row 1, and the value is four little-endian bytes holding 1.
      m.tables[table::constant].data.u8(0x08).u8(0).u16(1 << 2 | 0).u16(m.blob(blob({1, 0, 0, 0})));
    }
    if (rva) {
      m.tables[table::field_rva].rows = 1;
      // The field is a plain row number here, not a coded one as in Constant.
      m.tables[table::field_rva].data.u32(MiniImage::code_rva).u16(1);
    }
    return m.build();
  };
  struct Rule {
    std::string name;
    std::vector<std::byte> image;
    bool passes;
    std::string message_part = {};
  };
  // 0x8000 promises a Constant row and 0x0100 a FieldRVA row; 0x8051 also has literal (0x0040),
  // static and private. The rule runs one way: a flag needs its row, but a row without the flag
  // passes. The last case supplies both rows, so only the combination of flags is left to refuse.
  const std::vector<Rule> rules = {
      {"literal with its constant", image(0x8051, true, false), true},
      {"data with its FieldRVA row", image(0x0111, false, true), true},
      {"a constant row for a field without the flag", image(0x0011, true, false), true},
      {"literal without a constant", image(0x8051, false, false), false,
       "has a default value but no Constant row"},
      {"data without a FieldRVA row", image(0x0111, false, false), false, "no FieldRVA row"},
      {"both a default and data", image(0x8111, true, true), false, "both"},
  };
  for (const auto& r : rules) {
    const auto result = validate_image(r.image);
    const auto* error = std::get_if<ImageError>(&result);
    if (r.passes) {
      // The message is evaluated only when the expectation fails, that is when error is not null,
      // so the dereference is never reached on a pass.
      EXPECT_EQ(error, nullptr) << r.name << ": " << describe(*error);
    } else if (error == nullptr) {
      // Records the failure without leaving the loop, so the remaining rules still run, and keeps
      // a null error out of the branch below.
      ADD_FAILURE() << r.name << ": passed";
    } else {
      EXPECT_EQ(error->code, Code::bad_reference) << r.name;
      EXPECT_NE(error->message.find(r.message_part), std::string::npos) << error->message;
    }
  }
}

}  // namespace
}  // namespace tarn::image::testing
