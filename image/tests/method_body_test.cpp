// What the tables point at outside the metadata: method bodies with their exception clauses,
// the entry point, embedded resources and field data. Images are made by hand so that each
// case differs from a passing image in one thing. Their bodies are byte patterns, not valid
// IL, so the structural check runs here without the stack walk (refused_images_test.cpp and
// the class library hold that walk).
#include <gtest/gtest.h>

#include <optional>

#include "image_test_support.h"
#include "mini_image.h"
#include "patch_cases.h"
#include "structure_check.h"
#include "table_schema.h"

namespace tarn::image::testing {
namespace {

using Code = ImageError::Code;

// The PE header starts at 0x80; the signature and file header take 24 bytes and the PE32 optional
// header 224, so the section header is at 0x178.
constexpr std::uint32_t section_header = 0x80 + 24 + 224;  // in MiniImage's layout

// Takes plain numbers because std::byte has no implicit conversion from them; each value should be
// 0 to 0xFF.
std::vector<std::byte> blob(std::initializer_list<unsigned> values) {
  std::vector<std::byte> out;
  for (const unsigned v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

// The RVA one past the end of the single section's raw data.
std::uint32_t section_end(const std::vector<std::byte>& image) {
  // Offset 16 of a section header is the size of its raw data. The virtual size is a different
  // field, at offset 8.
  return MiniImage::section_rva + get_u32(image, section_header + 16);
}

// A module whose <Module> type has `methods` static methods, all with their body at `rva`
// (the start of `code` unless given), a TypeRef to System.Exception (row 1) and a local
// signature (StandAloneSig row 1).
MiniImage with_methods(const Bytes& code, std::uint32_t methods = 1,
                       std::optional<std::uint32_t> rva = {}) {
  auto m = MiniImage::minimal();
  m.code = code;
  const auto name = m.string("Run");
  // Default calling convention, no parameters, returns void.
  const auto signature = m.blob(blob({0x00, 0x00, 0x01}));
  auto& method_def = m.tables[table::method_def];
  method_def.rows = methods;
  for (std::uint32_t i = 0; i < methods; ++i) {
    // The columns are RVA, implementation flags, flags, name, signature and parameter list. Flags
    // 0x16 are public (6) and static (0x10), which agrees with a signature without this.
    method_def.data.u32(rva.value_or(MiniImage::code_rva))
        .u16(0)
        .u16(0x16)
        .u16(name)
        .u16(signature)
        .u16(1);
  }
  m.tables[table::type_ref].rows = 1;
  // The resolution scope is left null; the row only has to exist so that token 0x01000001 names a
  // type.
  m.tables[table::type_ref].data.u16(0).u16(m.string("Exception")).u16(m.string("System"));
  m.tables[table::stand_alone_sig].rows = 1;
  // 0x07 marks a local signature; it has one local, an int32 (0x08).
  m.tables[table::stand_alone_sig].data.u16(m.blob(blob({0x07, 0x01, 0x08})));
  return m;
}

// A tiny header is one byte, the code size shifted by 2 with 2 in the low bits: two bytes of code
// give 0x0A. That leaves 6 bits for the size, so `il` can have at most 63 bytes.
Bytes tiny(std::initializer_list<unsigned> il) {
  Bytes b;
  b.u8(static_cast<std::uint32_t>(il.size() << 2 | 2));
  for (const unsigned op : il) b.u8(op);
  return b;
}

// A fat header (size 3 dwords) and `code_size` bytes of nop ... ret.
Bytes fat(std::uint32_t code_size, std::uint32_t locals = 0, bool more = false,
          std::uint32_t header_dwords = 3) {
  Bytes b;
  // The first word holds the header's size in dwords in its top 4 bits, then the flags: 0x08 for
  // extra sections, 0x10 for zeroed locals, 3 for fat. The defaults give 0x3013. Max stack, code
  // size and locals token follow, 12 bytes in all, and `header_dwords` changes only the size that
  // is claimed.
  b.u16(header_dwords << 12 | (more ? 0x08 : 0) | 0x10 | 0x3).u16(8).u32(code_size).u32(locals);
  // Stops one byte early to leave room for ret, which is written in any case, so `code_size` must
  // be at least 1.
  for (std::uint32_t i = 0; i + 1 < code_size; ++i) b.u8(0x00);
  b.u8(0x2A);
  return b;
}

// One clause, used for both the small and the fat encoding. `flags` is 0 for a typed catch, 1 for
// a filter, 2 for finally and 4 for fault. `token` is the caught type, or for a filter the IL
// offset where the filter starts.
struct SmallClause {
  std::uint32_t flags, try_offset, try_length, handler_offset, handler_length, token;
};

// `size` replaces only the size written in the header, not the bytes that follow, so a section can
// claim more or less than it has. Kind 0x01 is an exception table; 0x80 says that another section
// comes after this one.
Bytes small_eh(std::vector<SmallClause> clauses, std::optional<std::uint32_t> size = {},
               std::uint32_t kind = 0x01) {
  Bytes b;
  // The size is a single byte that counts the 4-byte header, so one clause gives 16 and at most 20
  // clauses fit (244).
  b.u8(kind).u8(size.value_or(static_cast<std::uint32_t>(4 + 12 * clauses.size()))).u16(0);
  for (const auto& c : clauses) {
    // Offsets take 2 bytes and lengths 1 in this form, so a clause is 2 + 2 + 1 + 2 + 1 + 4 = 12
    // bytes.
    b.u16(c.flags).u16(c.try_offset).u8(c.try_length).u16(c.handler_offset).u8(c.handler_length);
    b.u32(c.token);
  }
  return b;
}

Bytes fat_eh(std::vector<SmallClause> clauses, std::optional<std::uint32_t> size = {}) {
  Bytes b;
  const std::uint32_t n = size.value_or(static_cast<std::uint32_t>(4 + 24 * clauses.size()));
  // 0x41 is an exception table (0x01) in the fat form (0x40). Its size has three bytes, low byte
  // first, and each clause is six dwords, so one clause gives 4 + 24 = 28.
  b.u8(0x41).u8(n).u8(n >> 8).u8(n >> 16);
  for (const auto& c : clauses) {
    b.u32(c.flags).u32(c.try_offset).u32(c.try_length).u32(c.handler_offset).u32(c.handler_length);
    b.u32(c.token);
  }
  return b;
}

// Extra sections start on a 4-byte boundary: fat(6) is 12 + 6 = 18 bytes, so the section goes at
// 20. The padding counts from the start of the body, which therefore has to be aligned itself. The
// body also needs the `more` flag, or its section is not looked for.
Bytes with_eh(Bytes body, const Bytes& eh) {
  return body.align(4).append(eh.data);
}

// Guards IL bytes 0 and 1, handles in bytes 2 and 3, and catches TypeRef row 1, the
// System.Exception of with_methods.
constexpr SmallClause catch_exception{0, 0, 2, 2, 2, 0x01000001};

// One image and the verdict it should get. The default for `message_part` lets passing cases leave
// it out.
struct Case {
  std::string name;
  MiniImage image;
  std::optional<Code> error;  // none: must pass
  std::string message_part = {};
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Calls the structural check directly, as most bodies here would mean nothing to a stack walk.
    const auto result = validate_image_structure(c.image.build());
    expect_outcome(c.name, result, c.error, c.message_part);
  }
}

// The finally clause lies inside the fault clause's try block: bytes 0 to 3 are guarded by the
// fault handler at 4 to 7. The filter starts at 2 and its handler at 4. In the last case the first
// section is 8 bytes long, 4 of header and 4 of zeros, and holds no clauses; its 0x80 flag leads
// to the exception table behind it.
TEST(MethodBodies, WellFormedBodies) {
  run({
      {"tiny", with_methods(tiny({0x00, 0x2A})), {}},
      {"fat", with_methods(fat(20)), {}},
      {"fat with locals", with_methods(fat(4, 0x11000001)), {}},
      {"two methods sharing a body", with_methods(tiny({0x2A}), 2), {}},
      {"typed catch", with_methods(with_eh(fat(6, 0, true), small_eh({catch_exception}))), {}},
      {"finally and fault",
       with_methods(with_eh(fat(8, 0, true), small_eh({{2, 0, 2, 2, 2, 0}, {4, 0, 4, 4, 4, 0}}))),
       {}},
      {"filter", with_methods(with_eh(fat(8, 0, true), small_eh({{1, 0, 2, 4, 4, 2}}))), {}},
      {"fat clauses", with_methods(with_eh(fat(6, 0, true), fat_eh({catch_exception}))), {}},
      {"two extra sections",
       with_methods(
           with_eh(fat(6, 0, true),
                   Bytes(small_eh({}, 8, 0x80)).zeros(4).append(small_eh({catch_exception}).data))),
       {}},
  });
}

// Each number goes just past one limit. The try block at 4 of length 4 reaches 8 in 6 bytes of
// code, and a header of 2 dwords claims 8 bytes instead of 12. Token 0x11000002 is one row past
// the only StandAloneSig. In the last case 0xC0 is a fat section without clauses but with another
// to follow, and its size of 0xFFFFF0 puts that one far outside.
TEST(MethodBodies, DamagedBodies) {
  run({
      {"RVA outside every section", with_methods(tiny({0x2A}), 1, 0x00F00000), Code::bad_section,
       "method body"},
      {"neither tiny nor fat", with_methods(Bytes().u8(0x00).u8(0x2A)), Code::bad_section,
       "no tiny or fat header"},
      {"fat header of 2 dwords", with_methods(fat(4, 0, false, 2)), Code::bad_section,
       "fat header of size 8"},
      {"fat code past the section", with_methods(Bytes().u16(0x3013).u16(8).u32(0x100000).u32(0)),
       Code::bad_section, "runs past the end of its section"},
      {"locals token of another table", with_methods(fat(4, 0x02000001)), Code::bad_reference,
       "local signature token 0x2000001"},
      {"locals token past the table", with_methods(fat(4, 0x11000002)), Code::bad_reference,
       "StandAloneSig"},
      {"try block past the code",
       with_methods(with_eh(fat(6, 0, true), small_eh({{0, 4, 4, 0, 2, 0x01000001}}))),
       Code::bad_section, "exception clause reaching offset 0x8"},
      {"handler past the code",
       with_methods(with_eh(fat(6, 0, true), small_eh({{2, 0, 2, 2, 200, 0}}))), Code::bad_section,
       "past its 0x6 bytes of code"},
      {"filter past the code",
       with_methods(with_eh(fat(8, 0, true), small_eh({{1, 0, 2, 4, 4, 0x40}}))),
       Code::bad_section},
      {"catch type past the TypeDef table",
       with_methods(with_eh(fat(6, 0, true), small_eh({{0, 0, 2, 2, 2, 0x02000009}}))),
       Code::bad_reference, "names no type"},
      {"catch type that is a member",
       with_methods(with_eh(fat(6, 0, true), small_eh({{0, 0, 2, 2, 2, 0x0A000001}}))),
       Code::bad_reference, "names no type"},
      {"unknown clause kind",
       with_methods(with_eh(fat(6, 0, true), small_eh({{3, 0, 2, 2, 2, 0}}))), Code::bad_section,
       "unknown kind 0x3"},
      {"extra section smaller than its header",
       with_methods(with_eh(fat(6, 0, true), small_eh({}, 2, 0x80))), Code::bad_section,
       "less than its header"},
      {"clauses past the section",
       with_methods(with_eh(fat(6, 0, true), fat_eh({catch_exception}, 0xFFFFFF))),
       Code::bad_section, "exception clauses running past"},
      {"next section past the section",
       with_methods(with_eh(fat(6, 0, true), Bytes().u8(0xC0).u8(0xF0).u8(0xFF).u8(0xFF))),
       Code::bad_section, "extra section running past"},
  });
}

TEST(MethodBodies, BodiesAtTheSectionEnd) {
  // Bodies whose header or code would need bytes past the section's raw data.
  for (const auto& [first, name] : std::vector<std::pair<std::uint32_t, std::string>>{
           {0xFE, "tiny code past the section"}, {0x03, "fat header past the section"}}) {
    // Built only to learn where the section ends. The second image differs from it just in the
    // methods' RVA, so its section ends at the same place.
    auto probe = with_methods(tiny({0x2A}));
    const std::uint32_t last = section_end(probe.build()) - 1;
    auto m = with_methods(tiny({0x2A}), 1, last);
    auto image = m.build();
    // The byte is patched after the build, at its file offset: the section's offset in the file
    // plus the distance into the section. 0xFE is a tiny header that claims 63 bytes of code with
    // none left, and 0x03 is the first byte of a fat header whose other 11 are missing.
    image.at(MiniImage::section_file_offset + (last - MiniImage::section_rva)) =
        static_cast<std::byte>(first);
    const auto result = validate_image_structure(image);
    ASSERT_TRUE(std::holds_alternative<ImageError>(result)) << name;
    EXPECT_EQ(std::get<ImageError>(result).code, Code::bad_section) << name;
  }
}

// A fat header (size 3 dwords) and exactly the code given.
Bytes fat_code(std::initializer_list<unsigned> il, bool more = false) {
  Bytes b;
  // Unlike fat(), the flags leave out 0x10 and there are no locals; the word is 0x3003, or 0x300B
  // when sections follow.
  b.u16(3 << 12 | (more ? 0x08 : 0) | 0x3).u16(8).u32(static_cast<std::uint32_t>(il.size())).u32(0);
  for (const unsigned op : il) b.u8(op);
  return b;
}

// with_methods, plus a #US entry at index 1.
MiniImage with_il(const Bytes& code) {
  auto m = with_methods(code);
  // Length 3: the character 'a' in UTF-16, two bytes, and the closing flag byte that ends each #US
  // string. The token 0x70000001 loads it.
  m.user_strings.u8(3).u8('a').u8(0).u8(0);
  return m;
}

// Branch distances count from the end of the instruction. The long branch takes offsets 1 to 5, so
// -6 leads from 6 back to 0. The switch starts at 1 with two targets and ends at 14, so its
// distances 0 and 1 reach the nop at 14 and the ret at 15. The token case uses a TypeRef, a
// TypeDef and a StandAloneSig row.
TEST(IlCode, WellFormedCode) {
  run({
      {"string, call and short branch",
       with_il(tiny({0x72, 1, 0, 0, 0x70, 0x26, 0x28, 1, 0, 0, 0x06, 0x2B, 0x00, 0x2A})),
       {}},
      {"switch", with_il(tiny({0x16, 0x45, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x2A})), {}},
      {"two-byte opcodes",
       with_il(tiny({0x16, 0x16, 0xFE, 0x01, 0x26, 0xFE, 0x0C, 0, 0, 0x2A})),
       {}},
      {"long backward branch", with_il(tiny({0x00, 0x38, 0xFA, 0xFF, 0xFF, 0xFF, 0x2A})), {}},
      {"tokens of each kind",
       with_il(
           tiny({0xD0, 1, 0, 0, 0x01, 0x26, 0x8C, 1, 0, 0, 0x02, 0x26, 0x29, 1, 0, 0, 0x11, 0x2A})),
       {}},
  });
}

TEST(IlCode, DamagedCode) {
  run({
      {"unknown opcode", with_il(tiny({0x24, 0x2A})), Code::bad_section,
       "unknown opcode at IL offset 0x0"},
      {"unknown two-byte opcode", with_il(tiny({0x00, 0xFE, 0x08, 0x2A})), Code::bad_section,
       "unknown opcode at IL offset 0x1"},
      {"prefix at the end", with_il(tiny({0x00, 0xFE})), Code::truncated, "IL code"},
      {"operand past the code", with_il(tiny({0x20, 1, 2})), Code::bad_section,
       "operand past the end"},
      {"token past the code", with_il(tiny({0x28, 1, 0})), Code::bad_section, "token past the end"},
      {"call of a type", with_il(tiny({0x28, 1, 0, 0, 0x02, 0x2A})), Code::bad_reference,
       "token 0x2000001 at IL offset 0x0 names nothing its opcode can take"},
      {"call past the MethodDef table", with_il(tiny({0x28, 5, 0, 0, 0x06, 0x2A})),
       Code::bad_reference},
      {"field access with a type token", with_il(tiny({0x7E, 1, 0, 0, 0x02, 0x2A})),
       Code::bad_reference},
      {"string past #US", with_il(tiny({0x72, 0x40, 0, 0, 0x70, 0x2A})), Code::bad_reference},
      {"string token of another table", with_il(tiny({0x72, 1, 0, 0, 0x71, 0x2A})),
       Code::bad_reference},
      {"indirect call with a method token", with_il(tiny({0x29, 1, 0, 0, 0x06, 0x2A})),
       Code::bad_reference},
      {"branch before the code", with_il(tiny({0x2B, 0xF0, 0x2A})), Code::bad_section,
       "does not land on an instruction"},
      {"branch past the code", with_il(tiny({0x2B, 0x10, 0x2A})), Code::bad_section},
      {"branch to the end of the code", with_il(tiny({0x2B, 0x01, 0x2A})), Code::bad_section},
      {"branch into an operand", with_il(tiny({0x2B, 0x01, 0x20, 0, 0, 0, 0, 0x2A})),
       Code::bad_section, "the branch at IL offset 0x0"},
      {"switch table past the code", with_il(tiny({0x45, 5, 0, 0, 0, 0, 0, 0, 0})),
       Code::bad_section, "switch table"},
      {"clause starting inside an instruction",
       with_il(
           with_eh(fat_code({0x20, 1, 0, 0, 0, 0x26, 0x2A}, true), small_eh({{2, 1, 4, 5, 1, 0}}))),
       Code::bad_section, "does not start and end on instructions"},
      {"filter inside an instruction",
       with_il(with_eh(fat_code({0x20, 1, 0, 0, 0, 0x26, 0x00, 0x2A}, true),
                       small_eh({{1, 0, 5, 6, 2, 2}}))),
       Code::bad_section, "not on an instruction"},
  });
}

// with_il, plus members of each kind for tokens to name, all sharing the one body:
//   MethodDef 1 static, 2 an instance method, 3 static by its flags though its signature has
//   this; Field 1; MemberRef 1 a field, 2 an instance method, 3 a method without this;
//   MethodSpec 1 of MemberRef 1, 2 of MethodDef 1, 3 of MemberRef 2.
MiniImage with_members(const Bytes& code) {
  auto m = with_il(code);
  const auto name = m.string("Member");
  const auto static_method = m.blob(blob({0x00, 0x00, 0x01}));
  // 0x20 is the bit for a signature with this; otherwise it equals the static one.
  const auto instance_method = m.blob(blob({0x20, 0x00, 0x01}));
  // 0x06 marks a field signature and 0x08 is int32. That first byte is what tells a field
  // MemberRef from a method one.
  const auto int32_field = m.blob(blob({0x06, 0x08}));
  // A method instantiation (0x0A) with one type argument, int32.
  const auto instantiation = m.blob(blob({0x0A, 0x01, 0x08}));
  auto& methods = m.tables[table::method_def];
  // Flags 0x06 are public without static, in agreement with the signature.
  methods.data.u32(MiniImage::code_rva).u16(0).u16(0x06).u16(name).u16(instance_method).u16(1);
  // Static by its flags (0x10) while the signature has this, so the two sources disagree on
  // purpose.
  methods.data.u32(MiniImage::code_rva).u16(0).u16(0x16).u16(name).u16(instance_method).u16(1);
  // Row 1 was already written by with_methods; the two above bring the table to three.
  methods.rows = 3;
  m.tables[table::field].rows = 1;
  m.tables[table::field].data.u16(0x16).u16(name).u16(int32_field);
  const std::uint32_t parent = 1 << 3 | 1;  // MemberRefParent: TypeRef row 1
  auto& refs = m.tables[table::member_ref];
  refs.rows = 3;
  refs.data.u16(parent).u16(name).u16(int32_field);
  refs.data.u16(parent).u16(name).u16(instance_method);
  refs.data.u16(parent).u16(name).u16(static_method);
  auto& method_specs = m.tables[table::method_spec];
  method_specs.rows = 3;
  method_specs.data.u16(1 << 1 | 1).u16(instantiation);  // MethodDefOrRef: MemberRef row 1
  method_specs.data.u16(1 << 1 | 0).u16(instantiation);  // MethodDef row 1
  method_specs.data.u16(2 << 1 | 1).u16(instantiation);  // MemberRef row 2
  return m;
}

// `op` (one byte, or 0xFE and a second) with `token`, then ret.
Bytes member_op(const std::vector<unsigned>& op, std::uint32_t token) {
  Bytes b;
  // A tiny header for the opcode, a 4-byte token and ret: a one-byte opcode makes 6 bytes of code
  // and the header 0x1A. It is written here because tiny() takes a list of single bytes and the
  // token is a dword.
  b.u8(static_cast<std::uint32_t>((op.size() + 5) << 2 | 2));
  for (const unsigned o : op) b.u8(o);
  b.u32(token).u8(0x2A);
  return b;
}

// Covers the three ways a token can name a member: directly (0x06, 0x04), by a MemberRef (0x0A),
// whose signature tells field from method, and by a MethodSpec (0x2B), which has to be followed to
// the method it instantiates. Call takes a static method; newobj and callvirt need one with this.
// Ldtoken takes both fields and methods.
TEST(IlCode, TokensNameTheKindOfMemberTheirOpcodeTakes) {
  struct TokenCase {
    std::string name;
    std::vector<unsigned> op;
    std::uint32_t token;
    // An empty text stands for a case that passes, so each case that should fail has to give one.
    std::string message_part = {};  // none: must pass
  };
  const std::vector<TokenCase> cases = {
      {"call of a static method", {0x28}, 0x06000001},
      {"callvirt of an instance method", {0x6F}, 0x06000002},
      {"newobj of a referenced instance method", {0x73}, 0x0A000002},
      {"call of a referenced static method", {0x28}, 0x0A000003},
      {"ldftn of a referenced method", {0xFE, 0x06}, 0x0A000003},
      {"ldvirtftn of an instance method", {0xFE, 0x07}, 0x06000002},
      {"jmp of a method", {0x27}, 0x06000001},
      {"call of an instantiated method", {0x28}, 0x2B000002},
      {"callvirt of an instantiated instance method", {0x6F}, 0x2B000003},
      {"ldsfld of a field", {0x7E}, 0x04000001},
      {"ldfld of a referenced field", {0x7B}, 0x0A000001},
      {"ldtoken of a method", {0xD0}, 0x06000001},
      {"ldtoken of a referenced field", {0xD0}, 0x0A000001},
      {"call of a referenced field",
       {0x28},
       0x0A000001,
       "the body of MethodDef row 1: call at IL offset 0x0 takes token 0xA000001, MemberRef "
       "row 1, a field, not a method"},
      {"callvirt of a referenced field",
       {0x6F},
       0x0A000001,
       "callvirt at IL offset 0x0 takes "
       "token 0xA000001, MemberRef row 1, a field, not a method"},
      {"newobj of a referenced field", {0x73}, 0x0A000001, "newobj"},
      {"jmp of a referenced field", {0x27}, 0x0A000001, "jmp at IL offset 0x0"},
      {"ldftn of an instantiated field", {0xFE, 0x06}, 0x2B000001, "ldftn at IL offset 0x0"},
      {"ldvirtftn of a referenced field", {0xFE, 0x07}, 0x0A000001, "ldvirtftn"},
      {"call of an instantiated field",
       {0x28},
       0x2B000001,
       "MethodSpec row 1 of MemberRef row 1, a field, not a method"},
      {"ldfld of a referenced method",
       {0x7B},
       0x0A000002,
       "ldfld at IL offset 0x0 takes token "
       "0xA000002, MemberRef row 2, a method, not a field"},
      {"ldflda of a referenced method", {0x7C}, 0x0A000002, "ldflda"},
      {"stfld of a referenced method", {0x7D}, 0x0A000003, "stfld"},
      {"ldsfld of a referenced method", {0x7E}, 0x0A000003, "ldsfld"},
      {"ldsflda of a referenced method", {0x7F}, 0x0A000002, "ldsflda"},
      {"stsfld of a referenced method", {0x80}, 0x0A000002, "stsfld"},
      {"newobj of a static method",
       {0x73},
       0x06000001,
       "newobj at IL offset 0x0 takes token 0x6000001, MethodDef row 1, a static method, not an "
       "instance method"},
      {"callvirt of a method static by its flags",
       {0x6F},
       0x06000003,
       "MethodDef row 3, a static method, not an instance method"},
      {"newobj of a referenced method without this",
       {0x73},
       0x0A000003,
       "MemberRef row 3, a method whose signature has no this, not an instance method"},
      {"callvirt of an instantiated static method",
       {0x6F},
       0x2B000002,
       "MethodSpec row 2 of MethodDef row 1, a static method"},
  };
  for (const auto& c : cases) {
    const auto result = validate_image_structure(with_members(member_op(c.op, c.token)).build());
    // All refusals here have the same code, so the text is what shows that the opcode, the token
    // and the kind of member were reported correctly.
    expect_outcome(c.name, result,
                   c.message_part.empty() ? std::nullopt : std::optional(Code::bad_reference),
                   c.message_part);
  }
}

TEST(IlCode, TokensOfTheFixtureNameTheWrongKindOfMember) {
  // IlCounter's constructor: a tiny header, then ldarg.0, call (MemberRef row 1,
  // Object::.ctor), ret.
  const auto original = read_file(fixture("IlCounter.dll"));
  // 0x1E is a tiny header for 7 bytes of code. The pattern contains NULs, so its length of 8 is
  // passed explicitly. Adding 2 skips the header and ldarg.0 and gives the file offset of the call
  // opcode, which is IL offset 1 in the messages.
  const std::uint64_t call =
      find(original, std::string_view("\x1E\x02\x28\x01\x00\x00\x0A\x2A", 8)) + 2;
  // Changes only the opcode byte. call, ldfld and newobj are all one byte followed by a token, so
  // the instructions after it keep their places.
  const auto opcode = [call](std::vector<std::byte>& image, unsigned op) {
    image.at(call) = static_cast<std::byte>(op);
  };
  expect_errors(
      original,
      {
          {"call of a MemberRef given a field's signature",
           [](std::vector<std::byte>& image, const Landmarks&) {
             // Field row 2 is `count`, an int32.
             const auto field_signature = get_u32(image, cell(image, table::field, 2, 2)) & 0xFFFF;
             // Column 2 is the signature in both Field and MemberRef, so the blob index can be
             // copied across. The & 0xFFFF above keeps the cell's own two bytes.
             put_u16(image, cell(image, table::member_ref, 1, 2), field_signature);
           },
           Code::bad_reference,
           "call at IL offset 0x1 takes token 0xA000001, MemberRef row 1, a field, not a method"},
          {"ldfld of the constructor", [&](auto& image, const Landmarks&) { opcode(image, 0x7B); },
           Code::bad_reference,
           "ldfld at IL offset 0x1 takes token 0xA000001, MemberRef row 1, a "
           "method, not a field"},
          {"newobj of a static method",
           [&](auto& image, const Landmarks&) {
             opcode(image, 0x73);
             // The token comes right after the one-byte opcode.
             put_u32(image, call + 1, 0x06000002);  // SafeDivide
           },
           Code::bad_reference,
           "newobj at IL offset 0x1 takes token 0x6000002, MethodDef row 2, a "
           "static method, not an instance method"},
      });
  // Shows that the unpatched file passes, so the errors above come from the patches.
  expect_pass(original, "IlCounter.dll");
}

// The verdict on an image whose `rows` methods have bodies every `stride` bytes of `code`:
// they overlap, and walking each would read the same bytes again and again.
void expect_overlap_refused(const Bytes& code, std::uint32_t rows, std::uint32_t stride) {
  auto m = MiniImage::minimal();
  m.code = code;
  const auto name = m.string("Run");
  const auto signature = m.blob(blob({0x00, 0x00, 0x01}));
  auto& methods = m.tables[table::method_def];
  methods.rows = rows;
  for (std::uint32_t i = 0; i < methods.rows; ++i) {
    methods.data.u32(MiniImage::code_rva + stride * i)
        .u16(0)
        .u16(0x16)
        .u16(name)
        .u16(signature)
        .u16(1);
  }
  const auto result = validate_image_structure(m.build());
  ASSERT_TRUE(std::holds_alternative<ImageError>(result));
  EXPECT_EQ(std::get<ImageError>(result).code, Code::bad_section);
  // The code is shared with bodies that leave their section, so only the text proves that the
  // overlap was the reason.
  EXPECT_NE(std::get<ImageError>(result).message.find("method bodies overlap"), std::string::npos)
      << std::get<ImageError>(result).message;
}

TEST(IlCode, OverlappingBodiesRunOutOfBudget) {
  // conv.u1 (0xD2) is also a tiny header of 52 bytes of code: a body starts at every byte of
  // this code, and together they would have the validator read each byte 52 times.
  Bytes code;
  code.zeros(0);
  // 0xD2 has 2 in its low bits and 52 above them. The last of the 6900 bodies starts at 6899 and
  // ends before 6952, so 7000 bytes hold them all. Together they ask for 6900 * 52 = 358800 bytes
  // of walking.
  for (int i = 0; i < 7000; ++i) code.u8(0xD2);
  expect_overlap_refused(code, 6900, 1);
}

TEST(IlCode, OverlappingFatBodiesRunOutOfBudget) {
  // A fat header that reads as code too: ldarg.1, bgt.s +0, then no-ops and break; its code
  // size (0x100) and its locals token (none) are made of those bytes. Headers every 12 bytes,
  // a body at each: each body's code is the headers after it, and together they would have
  // the validator read each byte about 21 times.
  constexpr int bodies = 2000;
  Bytes code;
  code.zeros(0);
  // Read as a header, these 12 bytes are the word 0x3003, max stack 0, code size 0x100 and no
  // locals. 256 bytes of code over headers 12 apart is where the factor of about 21 comes from.
  for (int i = 0; i < bodies; ++i) code.u8(0x03).u8(0x30).u16(0).u32(0x100).u32(0);
  // The last header is followed by the full 0x100 bytes it claims, so no body leaves the code.
  for (int i = 0; i < 0x100; ++i) code.u8(0x00);
  expect_overlap_refused(code, bodies, 12);
}

TEST(EntryPoint, Tokens) {
  // Flag 0x10 changes the meaning of the entry point field: without it the field is a token, with
  // it the RVA of native code. That is why the native cases pass 0x11 and an address. Table 0x26
  // is File, which has no rows here.
  const auto with_entry = [](std::uint32_t token, std::uint32_t flags = 1) {
    auto m = with_methods(tiny({0x2A}));
    m.entry_point = token;
    m.cli_flags = flags;
    return m;
  };
  run({
      {"a method", with_entry(0x06000001), {}},
      {"none", with_entry(0), {}},
      {"a method past the table", with_entry(0x06000002), Code::bad_reference, "entry point"},
      {"a type", with_entry(0x02000001), Code::bad_reference, "names no method or file"},
      {"a file that is not there", with_entry(0x26000001), Code::bad_reference},
      {"native code inside the image", with_entry(MiniImage::code_rva, 0x11), {}},
      {"native code outside the image", with_entry(0x00F00000, 0x11), Code::bad_section,
       "native entry point"},
  });
}

// An `implementation` of 0 means the data is in this image, at `offset` in its resources
// directory. Any other value names the file or assembly that has it.
MiniImage with_resource(const Bytes& resources, std::uint32_t offset,
                        std::uint32_t implementation = 0) {
  auto m = MiniImage::minimal();
  m.resources = resources;
  m.tables[table::manifest_resource].rows = 1;
  m.tables[table::manifest_resource]
      .data.u32(offset)
      .u32(1)
      .u16(m.string("greeting.txt"))
      .u16(implementation);
  return m;
}

TEST(Resources, EmbeddedResourcesLieInTheDirectory) {
  const Bytes hello = Bytes().u32(5).text("hello");
  // Each resource is a 4-byte length and its data. The first takes 4 + 5 = 9 bytes and is padded
  // to 12, which is the offset the second is looked up at. It works on a copy, because `hello` is
  // used alone below.
  const Bytes two = Bytes(hello).align(4).u32(3).text("bye");
  auto no_directory = with_resource(Bytes(), 0);
  // The offset is outside any directory here, yet the case passes: a resource in another assembly
  // is not looked up in this image. The two low bits of the implementation are the tag, 1 for
  // AssemblyRef.
  auto elsewhere = with_resource(Bytes(), 0x7FFF, 0x0001 << 2 | 1);  // AssemblyRef row 1
  elsewhere.tables[table::assembly_ref].rows = 1;
  // Four version numbers, the flags as a dword, then public key or token, name, culture and hash
  // value. The name is the only index that is not 0.
  elsewhere.tables[table::assembly_ref]
      .data.u16(4)
      .u16(0)
      .u16(0)
      .u16(0)
      .u32(0)
      .u16(0)
      .u16(elsewhere.string("Other"))
      .u16(0)
      .u16(0);
  // Offset 9 is exactly the directory's size, so not even the length can be read there. 0xFFFFFFFF
  // is the offset at which adding 4 would wrap around in 32 bits. A length of 6 with five bytes of
  // data is one too many.
  run({
      {"one resource", with_resource(hello, 0), {}},
      {"the second of two", with_resource(two, 12), {}},
      {"in another assembly", elsewhere, {}},
      {"length past the directory", with_resource(Bytes().u32(6).text("hello"), 0),
       Code::bad_reference, "runs past the resources"},
      {"offset past the directory", with_resource(hello, 9), Code::bad_reference,
       "ManifestResource row 1"},
      {"offset far past", with_resource(hello, 0xFFFFFFFF), Code::bad_reference},
      {"no resources directory", no_directory, Code::bad_reference, "the image has no resources"},
  });
}

// A module with one static field of signature `signature` and data at `rva`, and a value type
// (TypeDef row 2) of explicit size 64.
MiniImage with_field_data(const std::vector<std::byte>& signature, std::uint32_t rva) {
  auto m = MiniImage::minimal();
  // Gives the field data room in the section: 128 bytes, twice the size of the value type.
  m.code.zeros(128);
  m.tables[table::type_def].rows = 2;
  // The field list starts at 2, one past the only field, so the type has no fields of its own and
  // the static field belongs to <Module>.
  m.tables[table::type_def].data.u32(0x109).u16(m.string("Block")).u16(0).u16(0).u16(2).u16(1);
  m.tables[table::field].rows = 1;
  // Flags 0x113 are static (0x10), assembly access (3) and 0x100, which says that the field has an
  // RVA.
  m.tables[table::field].data.u16(0x113).u16(m.string("data")).u16(m.blob(signature));
  m.tables[table::class_layout].rows = 1;
  // Packing 1, size 64, for TypeDef row 2. With no fields in the type, this row is the only source
  // of its size.
  m.tables[table::class_layout].data.u16(1).u32(64).u16(2);
  m.tables[table::field_rva].rows = 1;
  m.tables[table::field_rva].data.u32(rva).u16(1);
  return m;
}

TEST(FieldData, DataOfTheFieldsTypeLiesInASection) {
  const auto int64 = blob({0x06, 0x0A});
  // 0x11 is a value type, followed by a coded TypeDefOrRef: row 2 shifted by 2 with tag 0,
  // TypeDef.
  const auto block = blob({0x06, 0x11, 2 << 2});
  // The modifier (0x20 and its type) stands before the real type and has to be skipped to find the
  // size of 8.
  const auto modified = blob({0x06, 0x20, 0x04, 0x0A});  // modopt(<Module>) int64
  // The RVA one past the section's data, taken from one image and used for the others, so it
  // relies on their sections having the same length.
  const std::uint32_t end = section_end(with_field_data(int64, MiniImage::code_rva).build());
  // The data has to fit as a whole, not just start inside the section. An int64 at end - 8 uses
  // the last 8 bytes, while at end - 4 half of it is outside. The value type needs 64 bytes, so
  // end - 64 is its last valid start and end - 32 is too late.
  run({
      {"int64 in the code", with_field_data(int64, MiniImage::code_rva), {}},
      {"int64 ending at the section end", with_field_data(int64, end - 8), {}},
      {"int64 across the section end", with_field_data(int64, end - 4), Code::bad_section,
       "field data"},
      {"modified int64 across the section end", with_field_data(modified, end - 4),
       Code::bad_section},
      {"explicit-size value type", with_field_data(block, end - 64), {}},
      {"explicit-size value type across the section end", with_field_data(block, end - 32),
       Code::bad_section},
      {"outside every section", with_field_data(int64, 0x00F00000), Code::bad_section},
  });
}

}  // namespace
}  // namespace tarn::image::testing
