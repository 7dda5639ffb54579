#include "il_token_uses.h"

#include <array>

#include "table_rows.h"

namespace tarn::image {

namespace {

constexpr std::uint8_t method_rva = 0;
constexpr std::uint32_t stand_alone_sig_token = 0x11000000;

// Operand of an opcode: its size in bytes, whether it is a metadata token, or a switch table.
struct Operand {
  std::uint8_t size = 0;
  bool token = false;
  bool switch_table = false;
};

constexpr Operand i8{1}, i16{2}, i32{4}, i64{8}, tok{4, true}, sw{4, false, true};

// Operands of the one-byte opcodes (ECMA-335 III); unknown ones decode as none and end the
// walk through the validator's earlier refusal, never here.
constexpr std::array<Operand, 256> one_byte_operands() {
  std::array<Operand, 256> o{};
  for (int c = 0x0E; c <= 0x13; ++c) o[c] = i8;  // ldarg.s .. stloc.s
  o[0x1F] = i8;                                  // ldc.i4.s
  o[0x20] = i32;
  o[0x21] = i64;
  o[0x22] = i32;
  o[0x23] = i64;
  o[0x27] = tok;                                  // jmp
  o[0x28] = tok;                                  // call
  o[0x29] = tok;                                  // calli: a StandAloneSig, never a member
  for (int c = 0x2B; c <= 0x37; ++c) o[c] = i8;   // short branches
  for (int c = 0x38; c <= 0x44; ++c) o[c] = i32;  // branches
  o[0x45] = sw;
  for (int c : {0x6F, 0x70, 0x71, 0x73, 0x74, 0x75, 0x79, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F,
                0x80, 0x81, 0x8C, 0x8D, 0x8F, 0xA3, 0xA4, 0xA5, 0xC2, 0xC6, 0xD0}) {
    o[c] = tok;
  }
  o[0x72] = i32;  // ldstr: a user string
  o[0xDD] = i32;  // leave
  o[0xDE] = i8;   // leave.s
  return o;
}

// Operands of the opcodes after the 0xFE prefix.
constexpr std::array<Operand, 256> two_byte_operands() {
  std::array<Operand, 256> o{};
  o[0x06] = tok;                                  // ldftn
  o[0x07] = tok;                                  // ldvirtftn
  for (int c = 0x09; c <= 0x0E; ++c) o[c] = i16;  // ldarg .. stloc
  o[0x12] = i8;                                   // unaligned.
  o[0x15] = tok;                                  // initobj
  o[0x16] = tok;                                  // constrained.
  o[0x19] = i8;                                   // no.
  o[0x1C] = tok;                                  // sizeof
  return o;
}

constexpr auto one_byte = one_byte_operands();
constexpr auto two_byte = two_byte_operands();

// The code of the body at `rva`, or an empty block when it does not decode; `locals` gets the
// token of its locals' signature (0 for none, and always for a tiny header).
BoundedReader code_of(const SectionMap& sections, std::uint32_t rva, std::uint32_t& locals) {
  locals = 0;
  auto body = sections.map_to_end(rva, "method body", 0);
  if (!body) return {};
  BoundedReader reader = std::move(body).value();
  const auto first = reader.u8();
  if (!first) return {};
  std::uint64_t header = 1;
  std::uint32_t size = first.value() >> 2;
  if ((first.value() & 3) == 3) {
    if (!reader.seek(4)) return {};
    const auto fat_size = reader.u32();
    const auto locals_token = reader.u32();
    if (!fat_size || !locals_token) return {};
    header = 12;
    size = fat_size.value();
    locals = locals_token.value();
  } else if ((first.value() & 3) != 2) {
    return {};
  }
  auto code = reader.slice(header, size, "method code");
  return code ? std::move(code).value() : BoundedReader{};
}

}  // namespace

void for_each_token_use(const Tables& tables, const SectionMap& sections,
                        const std::function<void(std::uint32_t, std::uint32_t)>& use) {
  const std::uint32_t methods = tables.layout.rows(table::method_def);
  for (std::uint32_t method = 1; method <= methods; ++method) {
    const auto rva = read_cell(tables, table::method_def, method, method_rva);
    if (!rva || rva.value() == 0) continue;
    std::uint32_t locals = 0;
    BoundedReader code = code_of(sections, rva.value(), locals);
    if ((locals & 0xFF000000) == stand_alone_sig_token) use(method, locals);
    while (code.remaining() > 0) {
      const auto opcode = code.u8();
      if (!opcode) break;
      Operand operand = one_byte[opcode.value()];
      if (opcode.value() == 0xFE) {
        const auto second = code.u8();
        if (!second) break;
        operand = two_byte[second.value()];
      }
      if (operand.switch_table) {
        const auto count = code.u32();
        if (!count || count.value() > code.remaining() / 4 || !code.skip(4ull * count.value())) {
          break;
        }
        continue;
      }
      if (!operand.token) {
        if (!code.skip(operand.size)) break;
        continue;
      }
      const auto token = code.u32();
      if (!token) break;
      use(method, token.value());
    }
  }
}

}  // namespace tarn::image
